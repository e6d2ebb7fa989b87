/*
 * Carries one connection to a device from connect, through a TLS handshake where the port asks for
 * it, to a running session, and moves bytes between that session and the socket. Toward the
 * device, Send has the session encode, TakeSessionOutput appends the result to m_wire, and Flush
 * writes it through TLS or the bare socket. Toward the application, OnEvents reads, lets the
 * session decode and appends to toApp. OnEvents, WantedEvents, Deadline and OnTime test the stages
 * in one order, connecting, handshaking, finishing, then the session, so a new stage has to be
 * added to all four.
 */
#include "lumod/DeviceLink.h"

#include "common/Ipv4Text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace lumo {
namespace {

// Bytes taken from the device in one turn of the loop, so that no port starves the others.
constexpr std::size_t kTurnBudget = 256 * 1024;
// Four full reads use up kTurnBudget. The budget is checked before a read, so a turn may pass it
// by less than one buffer.
constexpr std::size_t kRead = 64 * 1024;
// Keep-alive intervals without any acknowledgement, while bytes wait, before a busy link is
// taken for dead (an idle one is left to the kernel's keep-alive, which counts alike).
constexpr std::int64_t kSilentIntervals = 3;
constexpr int kMaxKeepAlive = 32767;
// While a link ending for a hand-over waits for its bytes to be acknowledged, how often it
// looks: nothing wakes the loop when an acknowledgement comes.
constexpr auto kAckLook = std::chrono::milliseconds(5);

// Keeps the configured seconds within 1 to kMaxKeepAlive: 0 or a negative value counts as 1, and
// 100000 as 32767. Timers and the socket option both take the interval from here, so they agree.
std::chrono::seconds KeepAlive(int keepAlive)
{
    return std::chrono::seconds(std::clamp(keepAlive, 1, kMaxKeepAlive));
}

// A device that answers nothing is unreachable after about a keep-alive interval, a few
// seconds at least, and never only after the kernel's two minutes of SYN retries.
std::chrono::seconds ConnectTime(int keepAlive)
{
    // A keep-alive of 2 s gives 5 s to connect, 10 s gives 10 s, and 60 s gives 15 s.
    return std::clamp(KeepAlive(keepAlive), std::chrono::seconds(5), std::chrono::seconds(15));
}

// An error of 0 means no system reason is known, and `what` then stands alone rather than with a
// "Success" text.
std::string Because(const std::string& what, int error)
{
    return error ? what + ": " + std::strerror(error) : what;
}

}  // namespace

DeviceLink::Outcome DeviceLink::Open(std::uint32_t address, std::uint16_t port, Clock::time_point now,
                                     std::string& error)
{
    // Whatever an earlier connection left, even one that ended in Failed, is cleared first: most
    // failures return without closing, so the old state lasts until here or a call of Close.
    Close();
    m_name = mavo::FormatIp(address) + ":" + std::to_string(port);
    m_address = address;
    const int keepAlive = m_settings.mapping.keepAlive;
    int failure = 0;
    // A connect that completes at once goes straight on into TLS or the session, so Open itself
    // may return Connected. One in progress is resumed by OnEvents, or given up by OnTime at
    // m_connectBy.
    switch (m_socket.Connect(address, port, static_cast<int>(KeepAlive(keepAlive).count()), failure)) {
    case DeviceSocket::Start::Connected:
        return Connected(now, error);
    case DeviceSocket::Start::InProgress:
        m_bConnecting = true;
        m_connectBy = now + ConnectTime(keepAlive);
        return Outcome::Nothing;
    case DeviceSocket::Start::Failed:
        break;
    }
    error = Because("connect to " + m_name, failure);
    return Outcome::Failed;
}

DeviceLink::Outcome DeviceLink::Connected(Clock::time_point now, std::string& error)
{
    m_bConnecting = false;
    m_connectBy.reset();
    m_log("connected to " + m_name);
    const TlsOptions& tls = m_settings.options.tls;
    if (!tls.on)
        return Established(now, error);
    m_tls.emplace();
    std::string reason;
    if (!m_tls->Start(m_socket.Fd(), m_address, tls, now, reason)) {
        error = "TLS with " + m_name + ": " + reason;
        return Outcome::Failed;
    }
    // Set before the first step, because ContinueHandshake may finish at once and clears it again.
    // While it is set, events and timers go to the handshake and not to a session, which does not
    // exist yet.
    m_bHandshaking = true;
    return ContinueHandshake(now, error);
}

DeviceLink::Outcome DeviceLink::ContinueHandshake(Clock::time_point now, std::string& error)
{
    std::string reason;
    switch (m_tls->Handshake(now, reason)) {
    case TlsLayer::Step::Waiting:
        return Outcome::Nothing;
    case TlsLayer::Step::Failed:
        error = "TLS with " + m_name + ": " + reason;
        return Outcome::Failed;
    case TlsLayer::Step::Done:
        break;
    }
    m_bHandshaking = false;
    const TlsStatus& tls = m_tls->Status();
    m_log(tls.version + " " + tls.cipher + " with " + tls.peer + ", verified by " + tls.verifiedBy + " (" + tls.pin +
          ")");
    return Established(now, error);
}

// The one place where a new connection gets its session. What the session says first is queued and
// flushed at once, and a link whose first write breaks is reported as Failed, never as Connected.
DeviceLink::Outcome DeviceLink::Established(Clock::time_point now, std::string& error)
{
    m_session.emplace(m_settings, now);
    TakeSessionOutput();
    return Flush(error) == Outcome::Failed ? Outcome::Failed : Outcome::Connected;
}

// Brings every stage back to its start, so it may be called at any point and more than once.
// m_discarded is left as it is, so that TakeDiscarded can still tell what Cut threw away just
// before.
void DeviceLink::Close()
{
    // The device hears that the stream ends here on purpose, and no one cut it short.
    if (m_tls && m_session && m_socket.IsOpen())
        m_tls->Finish();
    m_tls.reset();
    m_socket.Close();
    m_session.reset();
    m_wire.clear();
    m_wireTotal = 0;
    m_taken.clear();
    m_bConnecting = false;
    m_bHandshaking = false;
    m_bHungUp = false;
    m_connectBy.reset();
    m_livenessAt.reset();
    m_finishBy.reset();
    m_quietEnd.reset();
}

void DeviceLink::Abort()
{
    m_socket.Abort();
    Close();
}

int DeviceLink::HandOver(SavedFields& state)
{
    // Only a settled link in the clear can go: one being made has no session, and one finishing or
    // hung up has no future to pass on. These early returns leave `state` untouched.
    if (!m_session || m_tls || m_bConnecting || m_finishBy || m_bHungUp)
        return -1;
    std::optional<SavedFields> fields = m_session->Save();
    if (!fields)
        return -1;
    fields->PutBytes("wire", m_wire);
    state = std::move(*fields);
    // The successor's descriptor is a duplicate of the same connection, and this link's own stays
    // open. It is numbered 3 or higher, clear of the standard streams.
    return ::fcntl(m_socket.Fd(), F_DUPFD_CLOEXEC, 3);
}

DeviceLink::Outcome DeviceLink::Adopt(int fd, std::uint32_t address, std::uint16_t port, const SavedFields& state,
                                      Clock::time_point now, std::string& error)
{
    Close();
    m_name = mavo::FormatIp(address) + ":" + std::to_string(port);
    m_address = address;
    const auto wire = state.Bytes("wire");
    // A port now asking for TLS never goes on in the clear.
    if (m_settings.options.tls.on) {
        ::close(fd);
        error = "the connection handed over to " + m_name + " is not encrypted, and the port asks for TLS";
        return Outcome::Failed;
    }
    // The socket is asked first, so that it has been offered `fd` even when `state` lacks the
    // queued bytes.
    if (!m_socket.Adopt(fd, address, port) || !wire) {
        error = "the connection handed over is no connection to " + m_name;
        Close();
        return Outcome::Failed;
    }
    m_session.emplace(m_settings, now);
    if (!m_session->Restore(state, now)) {
        error = "the connection to " + m_name + " handed over is in no state to go on from";
        Close();
        return Outcome::Failed;
    }
    // The predecessor's queued bytes go in before the session's new output is taken, which appends
    // behind them; the other way round the device would get the stream out of order.
    m_wire = *wire;
    TakeSessionOutput();
    m_log("went on with the connection to " + m_name);
    return Flush(error) == Outcome::Failed ? Outcome::Failed : Outcome::Connected;
}

void DeviceLink::PrepareHandOver(Clock::time_point now)
{
    // Both times start at `now`, so Deadline is due at once and the next OnTime takes the first
    // look. A link not yet carrying data, or already finishing, gets no quiet end.
    if (m_tls && Carrying() && !m_finishBy)
        m_quietEnd = QuietEnd{now, now};
}

// Called from OnTime when lookAt is due. Say bytes are unacknowledged at 0 ms: since and lookAt
// become 5. At 5 all is acknowledged, so the next look is at 55. If the device sends at 20,
// OnEvents moves since to 20; the look at 55 finds only 35 ms of quiet and sets the next one to
// 70, where the link ends if nothing else came.
bool DeviceLink::FoundQuiet(Clock::time_point now)
{
    QuietEnd& quiet = *m_quietEnd;
    if (Unsent() > 0) {
        // The quiet starts no earlier than the look that finds all ours acknowledged.
        quiet.since = quiet.lookAt = now + kAckLook;
        return false;
    }
    if (now - quiet.since < kQuietTime) {
        quiet.lookAt = quiet.since + kQuietTime;
        return false;
    }
    m_log("the device was quiet for " + std::to_string(kQuietTime.count()) + " ms: the link ends for the hand-over");
    Finish(now);
    return true;
}

// Walks the writes Flush has not dropped yet and compares their place on the wire with what the
// connection took. For an unescaped write at 100 to 110 with 104 bytes written, whole is 4 and the
// text from its fifth byte on is returned. Where data is escaped, wire bytes and application bytes
// differ in number, so WholeIn turns the one into the other.
std::string DeviceLink::Unwritten() const
{
    const std::uint64_t written = WireWritten();
    std::string unwritten;
    for (const Taken& taken : m_taken) {
        if (taken.wireEnd <= written)
            continue;
        std::size_t whole = 0;
        if (written > taken.wireStart) {
            const auto wrote = static_cast<std::size_t>(written - taken.wireStart);
            whole = taken.escaped ? TelnetClient::WholeIn(reinterpret_cast<const std::uint8_t*>(taken.bytes.data()),
                                                          taken.bytes.size(), wrote)
                                  : wrote;
        }
        unwritten.append(taken.bytes, whole);
    }
    return unwritten;
}

// Reads what is waiting, up to one turn's budget, before closing, since closing a TCP socket with
// unread data sends a reset.
void DeviceLink::Cut()
{
    if (m_session)
        DiscardToEnd();
    Close();
}

// TLS says its goodbye before the socket's write side is shut, for nothing can be written
// afterwards. The liveness check stops because m_finishBy now limits the wait: after kFinishTime,
// OnTime reports Finished even if the device never closed.
void DeviceLink::Finish(Clock::time_point now)
{
    if (m_tls)
        m_tls->Finish();
    m_socket.ShutWrite();
    m_finishBy = now + kFinishTime;
    m_livenessAt.reset();
}

LinkState DeviceLink::State() const
{
    if (!m_session)
        return LinkState::Connecting;
    switch (m_session->CurrentPhase()) {
    case LinkSession::Phase::Listening:
    case LinkSession::Phase::Greeted:
        return LinkState::Negotiating;
    case LinkSession::Phase::Telnet:
        return LinkState::Telnet;
    case LinkSession::Phase::Rfc2217:
        return LinkState::Rfc2217;
    case LinkSession::Phase::Raw:
        break;
    }
    return LinkState::Raw;
}

DeviceLink::Outcome DeviceLink::OnEvents(std::uint32_t events, Clock::time_point now, std::string& toApp,
                                         std::size_t appLimit, std::string& error)
{
    if (m_bConnecting) {
        const int failure = m_socket.ConnectResult();
        if (failure == 0 && (events & EPOLLOUT))
            return Connected(now, error);
        // Neither writable nor in error: the connect is still under way. An error or hang-up for
        // which the socket gives no reason is reported as a refused connection.
        if (failure == 0 && !(events & (EPOLLERR | EPOLLHUP)))
            return Outcome::Nothing;
        error = Because("connect to " + m_name, failure ? failure : ECONNREFUSED);
        return Outcome::Failed;
    }
    if (m_bHandshaking)
        return ContinueHandshake(now, error);
    if (m_finishBy)
        return DiscardToEnd();
    // A reset or a close by the device: what it sent before is read first, and the failure
    // comes with the read that finds nothing more.
    if (events & (EPOLLERR | EPOLLHUP))
        m_bHungUp = true;
    std::string data;
    // Stops at the budget, at a full application side, or when answers owed to the device fill the
    // wire. toApp is measured before each read, so it can pass appLimit by what one read decodes
    // to.
    for (std::size_t taken = 0; taken < kTurnBudget && toApp.size() < appLimit && !AnswersFull();) {
        std::uint8_t buffer[kRead];
        const long got = ReceiveIn(buffer, sizeof buffer);
        if (got < 0 && errno == EAGAIN)
            break;
        if (got <= 0) {
            error = got == 0 ? "the device closed the connection" : Broken("receive", errno);
            return Outcome::Failed;
        }
        // FoundQuiet may have set since a little ahead of now, and the later of the two must
        // stand.
        if (m_quietEnd)
            m_quietEnd->since = std::max(m_quietEnd->since, now);
        data.clear();
        m_session->FromDevice(buffer, static_cast<std::size_t>(got), now, data);
        toApp += data;
        TakeSessionOutput();
        taken += static_cast<std::size_t>(got);
        // A short read took all there was; through TLS a read hands over one record, and the
        // layer tells when it took all there was.
        if (static_cast<std::size_t>(got) < sizeof buffer && !m_bHungUp && (!m_tls || m_tls->Drained()))
            break;
    }
    if (m_bHungUp)
        return Outcome::Nothing;  // nothing can be sent any more; what is left is read first
    return Flush(error);
}

// Reads the socket itself, past the TLS layer, so for a TLS link m_discarded counts encrypted
// bytes. The device's close and a read error both count as Finished, as nothing more can come
// either way.
DeviceLink::Outcome DeviceLink::DiscardToEnd()
{
    for (std::size_t taken = 0; taken < kTurnBudget;) {
        std::uint8_t buffer[kRead];
        const long got = m_socket.Receive(buffer, sizeof buffer);
        if (got < 0 && errno == EAGAIN)
            return Outcome::Nothing;
        if (got <= 0)
            return Outcome::Finished;
        taken += static_cast<std::size_t>(got);
        m_discarded += static_cast<std::size_t>(got);
    }
    return Outcome::Nothing;
}

// An empty result differs from a mask of 0: epoll reports a hang-up even for a mask of 0, which
// would wake the loop again and again while there is no room to read.
std::optional<std::uint32_t> DeviceLink::WantedEvents(bool appHasRoom) const
{
    if (m_bConnecting)
        return EPOLLOUT;
    if (m_bHandshaking)
        return m_tls->WantsWrite() ? EPOLLOUT : EPOLLIN;
    if (m_finishBy)
        return EPOLLIN;
    const bool tlsUnsent = m_tls && m_tls->Unsent() > 0;
    // A TLS write may wait for the device's records (a renegotiation): read for it whatever the room.
    const bool reading = (appHasRoom && !AnswersFull()) || (tlsUnsent && m_tls->WantsRead());
    // A hang-up is heard whatever is asked for: with no room to read what is left, it is
    // heard again only once there is.
    if (m_bHungUp && !reading)
        return std::nullopt;
    // A TLS read may have to write first (an answer the protocol owes the device).
    const bool writing = !m_wire.empty() || tlsUnsent || (m_tls && m_tls->WantsWrite());
    return (reading ? EPOLLIN : 0u) | (writing ? EPOLLOUT : 0u);
}

// Needs a session, which Carrying guarantees. The bytes are only queued here; Flush sends them.
// For TLS the original bytes are kept with their range on the wire, so that Unwritten can give
// back what never went out.
void DeviceLink::Send(const char* bytes, std::size_t length)
{
    const std::uint64_t start = m_wireTotal;
    m_session->ToDevice(bytes, length);
    TakeSessionOutput();
    if (m_tls)
        m_taken.push_back({start, m_wireTotal, std::string(bytes, length), m_session->EscapesData()});
}

// Without a session there is nothing to tell: Established builds one from the settings as they are
// then. The same holds for ModemChanged.
void DeviceLink::LineChanged()
{
    if (m_session) {
        m_session->LineChanged();
        TakeSessionOutput();
    }
}

void DeviceLink::ModemChanged()
{
    if (m_session) {
        m_session->ModemChanged();
        TakeSessionOutput();
    }
}

void DeviceLink::Purge(bool output)
{
    if (m_session) {
        m_session->Purge(output);
        TakeSessionOutput();
    }
}

void DeviceLink::NotifyChanged(Clock::time_point now)
{
    const auto keepAlive = KeepAlive(m_settings.mapping.keepAlive);
    if (m_socket.IsOpen())
        m_socket.SetKeepAlive(static_cast<int>(keepAlive.count()));
    // A running check starts over with the new interval; one that is not running stays off until
    // Flush next sends something.
    if (m_livenessAt)
        m_livenessAt = now + keepAlive;
    if (m_session) {
        m_session->NotifyChanged(now);
        TakeSessionOutput();
    }
}

DeviceLink::Outcome DeviceLink::Flush(std::string& error)
{
    // What the TLS layer still holds is older than anything in m_wire and has to go first.
    if (m_session && m_tls && !m_tls->Push()) {
        error = Broken("send", errno);
        return Outcome::Failed;
    }
    while (m_session && !m_wire.empty()) {
        const long sent = SendOut(m_wire.data(), m_wire.size());
        // Nothing more is taken for now. The rest stays in m_wire, for which WantedEvents asks for
        // EPOLLOUT.
        if (sent == 0)
            break;
        if (sent < 0) {
            error = Broken("send", errno);
            return Outcome::Failed;
        }
        m_wire.erase(0, static_cast<std::size_t>(sent));
        // Looked after only while bytes are on their way: an idle link wakes nobody.
        if (!m_livenessAt && !m_finishBy)
            m_livenessAt = Clock::now() + KeepAlive(m_settings.mapping.keepAlive);
    }
    // Writes now wholly on the connection are forgotten. They lie in wire order, so the first
    // unfinished one ends the search.
    while (!m_taken.empty() && m_taken.front().wireEnd <= WireWritten())
        m_taken.pop_front();
    return Outcome::Nothing;
}

std::optional<Clock::time_point> DeviceLink::Deadline() const
{
    if (m_bConnecting)
        return m_connectBy;
    if (m_bHandshaking)
        return m_tls->Deadline();
    if (m_finishBy)
        return m_finishBy;
    const auto quiet = m_quietEnd ? std::optional(m_quietEnd->lookAt) : std::nullopt;
    return Earliest(Earliest(m_livenessAt, quiet), m_session ? m_session->Deadline() : std::nullopt);
}

DeviceLink::Outcome DeviceLink::OnTime(Clock::time_point now, std::string& error)
{
    if (m_bConnecting && m_connectBy && *m_connectBy <= now) {
        error = "connect to " + m_name + ": no answer within " +
                std::to_string(ConnectTime(m_settings.mapping.keepAlive).count()) + " s";
        return Outcome::Failed;
    }
    if (m_bHandshaking) {
        const auto at = m_tls->Deadline();
        return at && *at <= now ? ContinueHandshake(now, error) : Outcome::Nothing;
    }
    if (m_finishBy)
        return *m_finishBy <= now ? Outcome::Finished : Outcome::Nothing;
    if (!m_session)
        return Outcome::Nothing;
    // Once the quiet end has shut our side, session timers and Flush must not run, as they could
    // write to it.
    if (m_quietEnd && m_quietEnd->lookAt <= now && FoundQuiet(now))
        return Outcome::Nothing;
    if (const auto at = m_session->Deadline(); at && *at <= now) {
        m_session->OnTime(now);
        TakeSessionOutput();
    }
    if (m_livenessAt && *m_livenessAt <= now) {
        const auto interval = KeepAlive(m_settings.mapping.keepAlive);
        m_livenessAt = now + interval;
        // Nothing is on its way, so the check goes off until Flush sends again. Otherwise it
        // repeats every interval: with a keep-alive of 10 s, the link fails once the device has
        // acknowledged nothing for 30 s.
        if (m_wire.empty() && m_socket.Unacknowledged() == 0)
            m_livenessAt.reset();
        else if (m_socket.PeerSilent(std::chrono::duration_cast<std::chrono::milliseconds>(interval) * kSilentIntervals)) {
            error = "the device acknowledged nothing for " + std::to_string(kSilentIntervals * interval.count()) + " s";
            return Outcome::Failed;
        }
    }
    return Flush(error);
}

std::optional<TlsStatus> DeviceLink::Tls() const
{
    if (m_session && m_tls)
        return m_tls->Status();
    return std::nullopt;
}

long DeviceLink::SendOut(const char* bytes, std::size_t length)
{
    return m_tls ? m_tls->Send(bytes, length) : m_socket.Send(bytes, length);
}

long DeviceLink::ReceiveIn(std::uint8_t* buffer, std::size_t size)
{
    return m_tls ? m_tls->Receive(buffer, size) : m_socket.Receive(buffer, size);
}

// The TLS layer's own account of a failure goes before errno, which need not describe a protocol
// error.
std::string DeviceLink::Broken(const std::string& what, int error) const
{
    if (m_tls && !m_tls->Failure().empty())
        return m_tls->Failure();
    return Because(what, error);
}

// Has to follow every call that may make the session produce something, or its bytes and log
// events stay inside it. m_wireTotal grows by just what was appended: m_wire going from 10 to 25
// bytes adds 15. WireWritten and the ranges in m_taken rest on that count.
void DeviceLink::TakeSessionOutput()
{
    const std::size_t before = m_wire.size();
    m_session->TakeWire(m_wire);
    m_wireTotal += m_wire.size() - before;
    std::vector<SessionEvent> events;
    m_session->TakeEvents(events);
    for (const SessionEvent& event : events)
        m_log(event.text);
}

}  // namespace lumo
