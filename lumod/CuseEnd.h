#pragma once
// The application's end of a port as a serial port in every respect: a character device served
// here through CUSE (a CuseChannel), answering every tty call a serial program
// makes. There is no tty layer under it: its line discipline is a LineDiscipline, and what a
// serial driver does is done here: the line settings as the program set them (data bits,
// parity, stop bits, any rate), the modem lines, break, flow control toward the device, the
// counters, exclusive opens.

#include "lumod/AppEnd.h"
#include "lumod/CuseChannel.h"
#include "lumod/LineDiscipline.h"
#include "lumod/PortLinkFile.h"

#include <array>
#include <asm/termbits.h>
#include <deque>
#include <map>
#include <sys/ioctl.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lumo {

class SavedFields;

class CuseEnd final : public AppEnd, private CuseHandler {
public:
    // One major for every port, a minor each: dynamic majors run out near 141 devices. From
    // the range Linux leaves to local use.
    static constexpr unsigned kMajor = 240;
    // What a program may have written and not yet had taken, as a UART's transmit buffer
    // holds it: a blocking write returns once its bytes fit in it.
    static constexpr std::size_t kOutputRoom = 16 * 1024;

    // The node for a port: its name derives from the COM number alone.
    static std::string NodeName(int com);
    // Whether this process can serve devices at all; the reason when not.
    static bool Available(std::string& why);

    explicit CuseEnd(AppEndListener& listener) : m_listener(listener) {}
    ~CuseEnd() override;
    CuseEnd(const CuseEnd&) = delete;
    CuseEnd& operator=(const CuseEnd&) = delete;

    // Makes the device for `com` and its link at `linkPath`; `group` may open it too (0660).
    // False with the reason, also when a node of that name exists already.
    bool Open(int com, const std::string& linkPath, std::optional<gid_t> group, std::string& error);
    // Goes on serving a device a predecessor handed over (`fd`, owned from now on), its link
    // made at `linkPath`. False with the reason.
    bool Adopt(int fd, const std::string& state, int com, const std::string& linkPath, std::string& error);

    PortKind Kind() const override { return PortKind::Device; }
    int Fd() const override { return m_channel.Fd(); }
    std::uint32_t WantedEvents(bool wantsBytes, bool) override;
    const std::string& NodePath() const override { return m_nodePath; }
    bool WatchOpens(OpenWatcher&, std::string&) override { return true; }
    void ForgetOpens(OpenWatcher&) override {}
    std::uint32_t OnEvents(std::uint32_t events) override;

    bool ApplicationHasOpen() const override { return m_opens > 0; }
    std::optional<LineSettings> CurrentSettings() override;
    std::optional<ModemOutputs> Outputs() const override { return ModemOutputs{m_dtr, m_rts, m_breakOn}; }
    void DeviceLines(std::uint8_t modemState, std::uint8_t lineState, bool linkUp) override;

    Read ReadPacket(std::string& data, Control& control) override;
    bool MoreWaiting() const override { return m_flowChar || (!m_output.empty() && !m_line.OutputStopped()); }
    long Write(const char* bytes, std::size_t length) override;
    void DiscardToApplication() override;
    std::size_t DiscardFromApplication() override;

    bool AwaitsDelivery() const override;
    void Delivered() override;
    // The connection to the kernel and all a successor needs to go on as this end would have:
    // the programs' settings, lines and bytes, and the calls they wait in.
    int HandOver(std::string& state) override;

    std::optional<Clock::time_point> Deadline() const override;
    void OnTime(Clock::time_point now) override;

private:
    void OnOpen(CuseRequest req, uid_t uid, int flags) override;
    void OnRelease(CuseRequest req, std::uint64_t file) override;
    void OnRead(CuseRequest req, std::uint64_t file, std::size_t size, int flags) override;
    void OnWrite(CuseRequest req, std::uint64_t file, const char* bytes, std::size_t size, int flags) override;
    void OnPoll(CuseRequest req, std::uint64_t file, std::uint64_t kernelHandle) override;
    void OnIoctl(CuseRequest req, std::uint64_t file, uid_t uid, unsigned command, std::uint64_t arg, unsigned flags, const void* in,
                 std::size_t inSize, std::size_t outSize) override;
    void OnInterrupt(CuseRequest req) override;

    struct QueuedRead {
        CuseRequest req;
        PendingRead read;
        std::uint64_t file;
    };
    // An open that waits for carrier, as a tty's without CLOCAL and O_NONBLOCK does.
    struct WaitingOpen {
        CuseRequest req;
        std::uint64_t file;
    };
    // A blocking write, answered once its last byte is within kOutputRoom of being taken.
    struct PendingWrite {
        CuseRequest req;
        std::size_t size;
        std::uint64_t end;  // its last byte's place in everything the program wrote
    };
    // A call answered later: a break's end, a drain, a wait for the modem lines.
    struct PendingCall {
        enum class What { BreakEnds, Drain, ModemChange } what;
        CuseRequest req;
        Clock::time_point until{};  // BreakEnds
        int mask = 0;               // ModemChange: the TIOCM_ lines waited for
        std::array<int, 4> counts{};  // ModemChange: cts, dsr, rng, dcd when the wait began
        std::optional<Termios> then;  // Drain: TCSETSW's settings, applied once drained
        bool flushInput = false;      // Drain: TCSETSF's flush with them
    };

    // The end's own part of a saved state (the discipline's is apart). False when not whole.
    bool Restore(const SavedFields& fields);
    void SetTermios(Termios wanted, bool flushInput);
    void SetTermiosWhen(CuseRequest req, bool drainFirst, const Termios& wanted, bool flushInput);
    // What the line discipline did, carried out: the reads it can answer answered, its events
    // acted on, its bytes queued for the device.
    void Settle(Clock::time_point now);
    void ServeReads(Clock::time_point now);
    void Act(LineEvent event);
    void SendFlowChar(std::uint8_t c);
    // Throws away what waits for the device: the bytes thrown away.
    std::size_t DropOutput();
    void AnswerWrites();
    void AnswerCalls(Clock::time_point now);
    unsigned PollMask() const;
    void TellPollers();
    void ModemOutputsChanged();
    int ModemBits() const;
    void SetLines(bool dtr, bool rts);
    void Opening();
    void Closing(std::uint64_t file);
    bool HasCarrier() const;
    void AnswerOpens();
    // Carrier lost without CLOCAL: every file open now is hung up, as a tty's are.
    void HangUpFiles();
    bool HungUpFile(std::uint64_t file) const { return file <= m_hungUpThrough; }
    bool HungUp() const { return (m_line.Settings().c_cflag & CBAUD) == B0; }

    AppEndListener& m_listener;
    int m_com = 0;
    CuseChannel m_channel;
    bool m_bHandedOver = false;  // the successor answers from now on
    std::string m_nodePath;
    PortLinkFile m_link;

    int m_opens = 0;
    std::uint64_t m_nextHandle = 0;
    std::uint64_t m_hungUpThrough = 0;
    bool m_bSetByProgram = false;  // the settings are a program's, not the port's first ones  // files opened before the last hang-up: handles up to this
    std::vector<WaitingOpen> m_waitingOpens;
    bool m_exclusive = false;
    LineDiscipline m_line;
    winsize m_winsize{};

    std::string m_output;  // the program's output and the echoes, processed, not yet taken
    std::uint64_t m_written = 0;  // bytes put in m_output, all told
    std::uint64_t m_taken = 0;    // of them, taken for the device or thrown away
    // A START or STOP to send, as a UART's x_char: ahead of the output, even while it is stopped.
    std::optional<char> m_flowChar;
    std::deque<QueuedRead> m_reads;
    std::deque<PendingWrite> m_writes;
    std::vector<PendingCall> m_calls;
    std::map<std::uint64_t, std::uint64_t> m_pollers;  // each open file's latest kernel poll handle
    unsigned m_polledMask = 0;  // what the pollers were last told was ready
    // What the bridge is yet to hear, as epoll events: bytes or a control for it (EPOLLIN), room
    // for its bytes (EPOLLOUT). Told by OnEvents; what arose elsewhere makes Deadline() due.
    std::uint32_t m_happened = 0;
    // The bridge can take the program's bytes, as it last said: while some wait, Deadline() is
    // due, since no request may come to tell of them (the program may be in a blocking write).
    bool m_bBridgeWants = false;

    bool m_dtr = false, m_rts = false, m_breakOn = false;
    std::uint8_t m_modemIn = 0;  // CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80, as RFC 2217 has them
    std::uint8_t m_lineState = 0;
    // What TIOCGICOUNT reports.
    struct Counts {
        int cts = 0, dsr = 0, rng = 0, dcd = 0, rx = 0, tx = 0, frame = 0, overrun = 0, parity = 0, brk = 0,
            bufOverrun = 0;
    } m_counts;
    std::array<int*, 11> CountList()
    {
        auto& c = m_counts;
        return {&c.cts, &c.dsr, &c.rng, &c.dcd, &c.rx, &c.tx, &c.frame, &c.overrun, &c.parity, &c.brk, &c.bufOverrun};
    }
    bool m_controlWaiting = false;  // settings, flushes or lines changed since the bridge last asked
    AppEnd::Control m_control;
};

}  // namespace lumo
