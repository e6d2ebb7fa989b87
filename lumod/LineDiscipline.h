#pragma once
// The line discipline a program expects between itself and a serial port: what Linux's N_TTY
// and a UART driver do together, for a port the service serves as its own character device,
// which gets none from the kernel. Input processing, canonical line editing, echo, output
// processing, software flow control, break and parity marks, VMIN/VTIME and the bounded input
// queue. Bytes and times only: no descriptors and no clock; the service passes the times in,
// carries the bytes, and acts on what it is told.

#include <array>
#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo {

class SavedFields;

// Linux's struct termios2 byte for byte: TCGETS2/TCSETS2 carry all of it, TCGETS/TCSETS its
// first 36 bytes (no speeds).
struct Termios {
    std::uint32_t c_iflag = 0;
    std::uint32_t c_oflag = 0;
    std::uint32_t c_cflag = 0;
    std::uint32_t c_lflag = 0;
    std::uint8_t c_line = 0;
    std::array<std::uint8_t, 19> c_cc{};
    std::uint32_t c_ispeed = 0;
    std::uint32_t c_ospeed = 0;
    bool operator==(const Termios&) const = default;
};
static_assert(sizeof(Termios) == 44, "the kernel's termios2 layout");

// Linux's values (asm-generic/termbits.h), named so as not to meet <termios.h>'s macros.
namespace tio {
// c_iflag
constexpr std::uint32_t kIGNBRK = 0000001, kBRKINT = 0000002, kIGNPAR = 0000004, kPARMRK = 0000010,
                        kINPCK = 0000020, kISTRIP = 0000040, kINLCR = 0000100, kIGNCR = 0000200,
                        kICRNL = 0000400, kIXON = 0002000, kIXANY = 0004000, kIXOFF = 0010000,
                        kIUTF8 = 0040000;
// c_oflag
constexpr std::uint32_t kOPOST = 0000001, kONLCR = 0000004, kOCRNL = 0000010, kONOCR = 0000020,
                        kONLRET = 0000040, kTABDLY = 0014000, kXTABS = 0014000;
// c_cflag
constexpr std::uint32_t kCBAUD = 0010017, kB9600 = 0000015, kCSIZE = 0000060, kCS5 = 0000000, kCS6 = 0000020,
                        kCS7 = 0000040, kCS8 = 0000060, kCSTOPB = 0000100, kCREAD = 0000200, kPARENB = 0000400,
                        kPARODD = 0001000, kHUPCL = 0002000, kCLOCAL = 0004000, kCRTSCTS = 020000000000;
// c_lflag
constexpr std::uint32_t kISIG = 0000001, kICANON = 0000002, kECHO = 0000010, kECHOE = 0000020, kECHOK = 0000040,
                        kECHONL = 0000100, kNOFLSH = 0000200, kECHOCTL = 0001000, kECHOPRT = 0002000,
                        kECHOKE = 0004000, kIEXTEN = 0100000;
// c_cc
constexpr std::size_t kVINTR = 0, kVQUIT = 1, kVERASE = 2, kVKILL = 3, kVEOF = 4, kVTIME = 5, kVMIN = 6,
                      kVSTART = 8, kVSTOP = 9, kVSUSP = 10, kVEOL = 11, kVREPRINT = 12, kVWERASE = 14,
                      kVLNEXT = 15, kVEOL2 = 16;
}  // namespace tio

// What the program would have been sent or told. There are no signals to send here: the
// service may report them or let them be.
enum class LineEvent : std::uint8_t {
    Interrupt,       // INTR with ISIG: SIGINT
    Quit,            // QUIT with ISIG: SIGQUIT
    Suspend,         // SUSP with ISIG: SIGTSTP
    BreakInterrupt,  // a break with BRKINT: SIGINT
    Flush,           // the input was flushed, and the service drops what it holds toward the device
    OutputStopped,   // by STOP with IXON, or TCOOFF: the service holds the program's output
    OutputStarted,
    Throttle,        // the input queue is nearly full: STOP toward the device with IXOFF, RTS off with CRTSCTS
    Unthrottle,
};

enum class LineError : std::uint8_t { Parity, Framing };

// TCFLSH's and TCXONC's arguments, with the kernel's numbers.
enum class FlushQueue : std::uint8_t { Input = 0, Output = 1, Both = 2 };
enum class FlowAction : std::uint8_t { SuspendOutput = 0, ResumeOutput = 1, SendStop = 2, SendStart = 3 };

// A read() the program is in.
struct PendingRead {
    std::size_t requested = 0;
    std::chrono::steady_clock::time_point startedAt{};
    bool nonBlocking = false;
};

// What to do with it now: complete it (Read() gives the bytes, maybe none), fail it with
// EAGAIN, or wait for input and, if a deadline is set, decide again then.
struct ReadDecision {
    enum class Action : std::uint8_t { Complete, WouldBlock, Wait };
    Action action = Action::Wait;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    bool operator==(const ReadDecision&) const = default;
};

class LineDiscipline {
public:
    using Clock = std::chrono::steady_clock;

    // N_TTY's read buffer. A non-canonical program sees at most one byte less; a canonical
    // line is cut at 4095 bytes and its end.
    static constexpr std::size_t kQueueSize = 4096;
    // What waits while the queue is full, as the kernel's flip buffers hold it; past that
    // received bytes are lost.
    static constexpr std::size_t kBacklogLimit = 65536;
    // Throttle when less room than this is left; unthrottle when no more than this is queued.
    static constexpr std::size_t kThrottleRoom = 128;
    static constexpr std::size_t kUnthrottleLevel = 128;

    // A port opens with these: 9600 8N1 with CREAD HUPCL CLOCAL, and the kernel's standard
    // input, output, local flags and control characters.
    static Termios DeviceDefaults();

    explicit LineDiscipline(const Termios& settings = DeviceDefaults());

    const Termios& Settings() const { return m_settings; }
    // TCSETS and its kin (the service waits for output or flushes input first, as asked).
    void SetSettings(const Termios& settings);

    // Bytes from the device, received at `now`. They are masked to the data size, then
    // processed into the input queue as far as it has room; the rest waits in the backlog
    // until the program reads. Answers how many did not fit there either and are lost.
    std::size_t Receive(std::string_view bytes, Clock::time_point now);
    // A break, or a byte with a parity or framing error, as a UART reports it; mapped as
    // IGNBRK, BRKINT, IGNPAR, INPCK and PARMRK say. Answers 1 if it was lost.
    std::size_t ReceiveBreak(Clock::time_point now);
    std::size_t ReceiveError(LineError error, std::uint8_t byte, Clock::time_point now);

    // What a read could have now, FIONREAD's count: complete lines in canonical mode (without
    // their EOF characters), else every queued byte.
    std::size_t Available() const;
    // What poll() reports as readable, as the kernel does: in canonical mode a line (or an
    // EOF); else VMIN bytes where VMIN is set and VTIME is not, otherwise any.
    bool Readable() const;
    // Received bytes still waiting for room in the queue: while there are any, the program's
    // input is full, and the service may stop reading from the device.
    std::size_t Backlog() const { return m_backlog.size(); }
    bool InputFull() const { return !m_backlog.empty(); }

    ReadDecision DecideRead(const PendingRead& read, Clock::time_point now) const;
    // Takes up to `max` bytes for a read: in canonical mode at most one line; an empty line
    // ended by EOF is an empty read.
    std::string Read(std::size_t max);

    // The program's bytes for the device, through output processing.
    void Write(std::string_view bytes);
    // Bytes for the device, in order: echoes and the program's output. While output is
    // stopped the service keeps them back.
    std::string TakeOutput();
    std::vector<LineEvent> TakeEvents();

    bool OutputStopped() const { return m_bStopped; }
    bool Throttled() const { return m_bThrottled; }

    void Flush(FlushQueue queue);
    // TCXONC. For SendStop and SendStart, the character to send ahead of any other output,
    // unless it is disabled.
    std::optional<std::uint8_t> FlowControl(FlowAction action);

    // Everything it holds and where it stands, for a successor: input, a line half edited, the
    // output not yet taken, flow control. Events are taken before.
    void Save(SavedFields& fields) const;
    // A discipline as one was saved; none when the fields are not whole.
    static std::optional<LineDiscipline> Restore(const SavedFields& fields);

private:
    enum class Flag : std::uint8_t { Normal, Break, Parity, Framing };
    struct Received {
        std::uint8_t byte;
        Flag flag;
    };

    bool Iflag(std::uint32_t flag) const { return (m_settings.c_iflag & flag) != 0; }
    bool Oflag(std::uint32_t flag) const { return (m_settings.c_oflag & flag) != 0; }
    bool Lflag(std::uint32_t flag) const { return (m_settings.c_lflag & flag) != 0; }
    std::uint8_t Cc(std::size_t index) const { return m_settings.c_cc[index]; }

    void UpdateSpecialChars();
    std::size_t Enqueue(Received received);
    void Drain(std::optional<Clock::time_point> arrival);
    void ProcessBacklog();
    void LookAhead();
    void Process(Received received, bool flowDone);
    void ProcessFlagged(Received received);
    void ProcessSpecial(std::uint8_t c, bool flowDone);
    bool ProcessCanonical(std::uint8_t c);
    void ProcessPlain(std::uint8_t c);
    void Signal(LineEvent event, std::uint8_t c);
    void Interrupt(LineEvent event);
    void Erase(std::uint8_t c);
    void EndLine(std::uint8_t c);
    void Put(std::uint8_t c);
    void PutData(std::uint8_t c);
    void EchoTyped(std::uint8_t c);
    void ResetQueue();

    void Stop();
    void Start();
    void RestartOnAnyChar();
    void CheckThrottle();
    void CheckUnthrottle();

    void Echo(std::uint8_t c);
    void EchoRaw(std::uint8_t c);
    void EchoEraseTab(std::size_t tabAt);
    void ApplyCanonicalChange();
    void FinishErasing();
    void Emit(std::uint8_t c);

    std::uint8_t At(std::size_t index) const { return m_ring[index % kQueueSize]; }
    bool IsContinuation(std::uint8_t c) const;

    Termios m_settings;
    std::bitset<256> m_special;  // the characters that need more than queueing
    bool m_bCanonical = false;
    bool m_bRaw = false;

    // The queue, as positions counted since the last flush: [m_tail, m_head) is queued and, in
    // canonical mode, [m_tail, m_canonHead) are complete lines, each last byte marked as an end.
    std::array<std::uint8_t, kQueueSize> m_ring{};
    std::bitset<kQueueSize> m_lineEnd;
    std::size_t m_head = 0;
    std::size_t m_tail = 0;
    std::size_t m_canonHead = 0;
    bool m_bLiteralNext = false;
    bool m_bErasing = false;  // inside an ECHOPRT "\...": closed with '/'
    bool m_bQueued = false;   // a byte was queued since the last Drain
    std::optional<Clock::time_point> m_lastInputAt;

    std::deque<Received> m_backlog;
    std::size_t m_lookedAhead = 0;  // how many of the backlog's first entries had their START/STOP acted on

    std::string m_output;
    std::vector<LineEvent> m_events;
    unsigned m_column = 0;
    unsigned m_canonColumn = 0;  // where the line being edited began on the screen
    bool m_bStopped = false;
    bool m_bStoppedByCommand = false;  // TCOOFF: only TCOON ends it
    bool m_bThrottled = false;
};

}  // namespace lumo
