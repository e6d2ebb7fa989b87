#pragma once
// The device side of a port: one TCP connection, TLS over it when the port asks for it, the
// link session spoken over that, and the bytes queued for the wire. A TLS link counts as
// connected only once the device is verified: until then the session does not exist, so
// nothing of the application's, not even a line setting, can reach the device. It reports what
// happened (connected, failed and why); the bridge decides what follows (reconnect pacing, the
// hold on the application's bytes). The port's settings are read where the bridge keeps them.

#include "lumo/ServiceProtocol.h"
#include "lumod/DeviceSocket.h"
#include "lumod/LinkSession.h"
#include "lumod/PortSettings.h"
#include "lumod/TlsLayer.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace lumo {

class DeviceLink {
public:
    // Encoded bytes queued for the device before the application's side has to wait.
    static constexpr std::size_t kWireLimit = 64 * 1024;
    // Telnet answers owed to the device may pass that limit by this much: reading from the
    // device never waits on the application's bytes, only on the device taking its answers.
    static constexpr std::size_t kAnswerRoom = 64 * 1024;
    // After our last byte is acknowledged and our side is shut, how long the device has to
    // close its own before the connection is let go anyway.
    static constexpr auto kFinishTime = std::chrono::seconds(2);
    // How long a device must have sent nothing, every byte of ours acknowledged, before a TLS
    // link ends for a hand-over. The answer to a request the device server has just taken
    // starts within it: a request of a few bytes takes some ms on a 9600 baud line, a Modbus
    // device's turnaround is a few to a few tens of ms, and ser2net passes on each byte the
    // line gives at once. An answer that starts later is lost whole (its asker asks again);
    // one on its way is never cut, for each of its parts starts the quiet anew.
    static constexpr auto kQuietTime = std::chrono::milliseconds(50);

    // Finished: the device closed its side after ours (Finish), or did not in time.
    enum class Outcome { Nothing, Connected, Failed, Finished };

    // `settings` outlives the link.
    DeviceLink(const PortSettings& settings, std::function<void(const std::string&)> log)
        : m_settings(settings), m_log(std::move(log))
    {
    }

    // Starts connecting; Failed with `error` set when it failed at once.
    Outcome Open(std::uint32_t address, std::uint16_t port, Clock::time_point now, std::string& error);
    // Lets the connection go: what is queued for the wire dies with it.
    void Close();
    // Whether every byte for the device is out and acknowledged by it.
    bool Drained() const { return Unsent() == 0; }
    // Bytes for the device not yet acknowledged by it: queued here, in the TLS layer and in
    // the kernel.
    std::size_t Unsent() const
    {
        return m_wire.size() + (m_tls ? m_tls->Unsent() : 0) + m_socket.Unacknowledged();
    }
    // Ends a drained connection in order: our side shut, theirs read to its end, so that
    // nothing the device was sent is thrown away by a reset. Reported as Finished.
    void Finish(Clock::time_point now);
    bool Finishing() const { return m_finishBy.has_value(); }
    // Lets the connection go at once, throwing away what the kernel still holds for it.
    void Abort();
    // For a successor: a copy of the connection's socket, and where its conversation stands
    // with the bytes queued for the device. -1 when this link cannot be handed over (being made
    // or ended, or TLS, whose keys stay with this process).
    int HandOver(SavedFields& state);
    // Goes on with the connection a predecessor handed over: `fd` owned from now on, `state`
    // what its HandOver said. Failed with the reason when either is not one.
    Outcome Adopt(int fd, std::uint32_t address, std::uint16_t port, const SavedFields& state, Clock::time_point now,
                  std::string& error);
    // The service is about to hand its ports over, and sends the application's bytes no more.
    // A link that goes with the port is left as it is; a TLS link carrying data, which cannot
    // go, ends at a quiet moment: once every byte for the device is acknowledged and the
    // device has sent nothing for kQuietTime, as Finish does, so that what the application
    // gets of it is whole.
    void PrepareHandOver(Clock::time_point now);
    bool EndingForHandOver() const { return m_quietEnd.has_value(); }
    // What the application wrote that a TLS link has not yet put on its connection, as it was
    // written: for the next link, when this one ends before it could.
    std::string Unwritten() const;
    // Lets a link go that did not end in order: what the device sent and was not read is
    // thrown away first, so that no reset loses the bytes still on their way to the device.
    void Cut();

    bool IsOpen() const { return m_socket.IsOpen(); }
    // Connecting, or the TLS handshake under way.
    bool Connecting() const { return m_bConnecting || m_bHandshaking; }
    // Whether the application's bytes may go out: connected, and the protocol decided.
    bool Carrying() const { return m_session && m_session->CarriesData(); }
    bool WireFull() const { return m_wire.size() >= kWireLimit; }
    bool AnswersFull() const { return m_wire.size() >= kWireLimit + kAnswerRoom; }
    bool WireEmpty() const { return m_wire.empty(); }
    // The state of an open link (Connecting, Negotiating, Telnet, Rfc2217 or Raw).
    LinkState State() const;
    int Fd() const { return m_socket.Fd(); }
    std::uint8_t LineState() const { return m_session ? m_session->LineState() : 0; }
    std::uint8_t ModemState() const { return m_session ? m_session->ModemState() : 0; }
    std::string Unconfirmed() const { return m_session ? m_session->Unconfirmed() : std::string(); }
    // What the TLS link agreed, while one carries the session.
    std::optional<TlsStatus> Tls() const;
    // Decrypted bytes wait inside the TLS layer and could be read now: the socket will not
    // announce them.
    bool HasPending() const { return m_session && m_tls && !m_finishBy && !AnswersFull() && m_tls->HasPending(); }

    // The socket's events: serial data for the application is appended to `toApp` while it
    // holds less than `appLimit`, at most a bounded share a call.
    Outcome OnEvents(std::uint32_t events, Clock::time_point now, std::string& toApp, std::size_t appLimit,
                     std::string& error);
    // Bytes the device sent after our side was shut, read and thrown away since the last call.
    std::size_t TakeDiscarded() { return std::exchange(m_discarded, 0); }
    // The epoll events wanted, given whether the application's side has room.
    std::optional<std::uint32_t> WantedEvents(bool appHasRoom) const;

    // The application's side: its bytes (only while Carrying), and purges.
    void Send(const char* bytes, std::size_t length);
    void Purge(bool output);
    // What changed in the port's settings: the application's line; the notify mode or the
    // keep-alive.
    void LineChanged();
    void ModemChanged();
    void NotifyChanged(Clock::time_point now);
    // Puts what is queued on the wire; Failed when the connection broke.
    Outcome Flush(std::string& error);

    std::optional<Clock::time_point> Deadline() const;
    // Session timers, and the check for a dead peer every keep-alive interval.
    Outcome OnTime(Clock::time_point now, std::string& error);

private:
    Outcome Connected(Clock::time_point now, std::string& error);
    Outcome ContinueHandshake(Clock::time_point now, std::string& error);
    // The device is reached (and verified): the session starts.
    Outcome Established(Clock::time_point now, std::string& error);
    // The stream the session reads and writes: TLS, or the socket itself.
    long SendOut(const char* bytes, std::size_t length);
    long ReceiveIn(std::uint8_t* buffer, std::size_t size);
    std::string Broken(const std::string& what, int error) const;
    void TakeSessionOutput();
    // Reads and throws away what the device still sends after our side was shut.
    Outcome DiscardToEnd();
    // Bytes for the device put on the connection, of all the wire ever had.
    std::uint64_t WireWritten() const { return m_wireTotal - m_wire.size() - (m_tls ? m_tls->Unsent() : 0); }
    // The quiet end's look at the device and at what it acknowledged; true once it ends the link.
    bool FoundQuiet(Clock::time_point now);

    const PortSettings& m_settings;
    std::function<void(const std::string&)> m_log;
    DeviceSocket m_socket;
    std::optional<TlsLayer> m_tls;
    std::uint32_t m_address = 0;
    std::string m_name;  // address:port, for the log
    std::optional<LinkSession> m_session;
    std::string m_wire;
    std::uint64_t m_wireTotal = 0;  // bytes ever queued on the wire
    // The application's bytes a TLS link took, each as written with where its encoding lies on
    // the wire, until the connection has it all.
    struct Taken {
        std::uint64_t wireStart;
        std::uint64_t wireEnd;
        std::string bytes;
        bool escaped;
    };
    std::deque<Taken> m_taken;
    std::size_t m_discarded = 0;
    bool m_bConnecting = false;
    bool m_bHandshaking = false;
    bool m_bHungUp = false;
    std::optional<Clock::time_point> m_connectBy;
    std::optional<Clock::time_point> m_livenessAt;
    std::optional<Clock::time_point> m_finishBy;
    // Ending for a hand-over: the device counts as quiet from `since` (the latest of the start,
    // its last bytes and the look that found ours all acknowledged); looked at again at `lookAt`.
    struct QuietEnd {
        Clock::time_point since;
        Clock::time_point lookAt;
    };
    std::optional<QuietEnd> m_quietEnd;
};

}  // namespace lumo
