#include "lumod/DeviceLink.h"

#include "common/Ipv4Text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/epoll.h>

namespace lumo {
namespace {

// Bytes taken from the device in one turn of the loop, so that no port starves the others.
constexpr std::size_t kTurnBudget = 256 * 1024;
constexpr std::size_t kRead = 64 * 1024;
// Keep-alive intervals without any acknowledgement, while bytes wait, before a busy link is
// taken for dead (an idle one is left to the kernel's keep-alive, which counts alike).
constexpr std::int64_t kSilentIntervals = 3;
constexpr int kMaxKeepAlive = 32767;

std::chrono::seconds KeepAlive(int keepAlive)
{
    return std::chrono::seconds(std::clamp(keepAlive, 1, kMaxKeepAlive));
}

std::string Because(const std::string& what, int error)
{
    return error ? what + ": " + std::strerror(error) : what;
}

}  // namespace

DeviceLink::Outcome DeviceLink::Open(std::uint32_t address, std::uint16_t port, const SessionOptions& options,
                                     std::optional<LineSettings> line, Clock::time_point now, std::string& error)
{
    Close();
    m_name = mavo::FormatIp(address) + ":" + std::to_string(port);
    m_options = options;
    m_line = line;
    int failure = 0;
    switch (m_socket.Connect(address, port, static_cast<int>(KeepAlive(options.keepAlive).count()), failure)) {
    case DeviceSocket::Start::Connected:
        return Connected(now, error);
    case DeviceSocket::Start::InProgress:
        m_bConnecting = true;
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
    m_log("connected to " + m_name);
    m_session.emplace(m_options, m_line, now);
    m_livenessAt = now + KeepAlive(m_options.keepAlive);
    TakeSessionOutput();
    return Flush(error) == Outcome::Failed ? Outcome::Failed : Outcome::Connected;
}

void DeviceLink::Close()
{
    m_socket.Close();
    m_session.reset();
    m_wire.clear();
    m_bConnecting = false;
    m_bHungUp = false;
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
        if (failure == 0 && !(events & (EPOLLERR | EPOLLHUP)))
            return Outcome::Nothing;
        error = Because("connect to " + m_name, failure ? failure : ECONNREFUSED);
        return Outcome::Failed;
    }
    if (events & EPOLLERR) {
        error = Because("connection to " + m_name, m_socket.ConnectResult());
        return Outcome::Failed;
    }
    if (events & EPOLLHUP)
        m_bHungUp = true;
    std::string data;
    for (std::size_t taken = 0; taken < kTurnBudget && toApp.size() < appLimit && !WireFull();) {
        std::uint8_t buffer[kRead];
        const long got = m_socket.Receive(buffer, sizeof buffer);
        if (got < 0 && errno == EAGAIN)
            break;
        if (got <= 0) {
            error = got == 0 ? "the device closed the connection" : Because("receive", errno);
            return Outcome::Failed;
        }
        data.clear();
        m_session->FromDevice(buffer, static_cast<std::size_t>(got), now, data);
        toApp += data;
        TakeSessionOutput();
        taken += static_cast<std::size_t>(got);
        if (static_cast<std::size_t>(got) < sizeof buffer)
            break;  // a short read took all there was
    }
    return Flush(error);
}

std::optional<std::uint32_t> DeviceLink::WantedEvents(bool appHasRoom) const
{
    if (m_bConnecting)
        return EPOLLOUT;
    const bool reading = appHasRoom && !WireFull();
    // A hang-up is heard whatever is asked for: with no room to read what is left, it is
    // heard again only once there is.
    if (m_bHungUp && !reading)
        return std::nullopt;
    return (reading ? EPOLLIN : 0u) | (m_wire.empty() ? 0u : EPOLLOUT);
}

void DeviceLink::Send(const char* bytes, std::size_t length)
{
    m_session->ToDevice(bytes, length);
    TakeSessionOutput();
}

void DeviceLink::SetLine(const LineSettings& line)
{
    m_line = line;
    if (m_session) {
        m_session->SetLine(line);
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

void DeviceLink::SetNotify(int notifyMode, int keepAlive, Clock::time_point now)
{
    m_options.notifyMode = notifyMode;
    m_options.keepAlive = keepAlive;
    if (m_session) {
        m_session->SetNotify(notifyMode, keepAlive, now);
        TakeSessionOutput();
    }
}

DeviceLink::Outcome DeviceLink::Flush(std::string& error)
{
    while (m_session && !m_wire.empty()) {
        const long sent = m_socket.Send(m_wire.data(), m_wire.size());
        if (sent == 0)
            break;
        if (sent < 0) {
            error = Because("send", errno);
            return Outcome::Failed;
        }
        m_wire.erase(0, static_cast<std::size_t>(sent));
    }
    return Outcome::Nothing;
}

std::optional<Clock::time_point> DeviceLink::Deadline() const
{
    std::optional<Clock::time_point> next = m_livenessAt;
    if (const auto at = m_session ? m_session->Deadline() : std::nullopt; at && (!next || *at < *next))
        next = at;
    return next;
}

DeviceLink::Outcome DeviceLink::OnTime(Clock::time_point now, std::string& error)
{
    if (!m_session)
        return Outcome::Nothing;
    if (const auto at = m_session->Deadline(); at && *at <= now) {
        m_session->OnTime(now);
        TakeSessionOutput();
    }
    if (m_livenessAt && *m_livenessAt <= now) {
        const auto interval = KeepAlive(m_options.keepAlive);
        m_livenessAt = now + interval;
        if (m_socket.PeerSilent(std::chrono::duration_cast<std::chrono::milliseconds>(interval) * kSilentIntervals)) {
            error = "the device acknowledged nothing for " + std::to_string(kSilentIntervals * interval.count()) + " s";
            return Outcome::Failed;
        }
    }
    return Flush(error);
}

void DeviceLink::TakeSessionOutput()
{
    m_session->TakeWire(m_wire);
    std::vector<SessionEvent> events;
    m_session->TakeEvents(events);
    for (const SessionEvent& event : events)
        m_log(event.text);
}

}  // namespace lumo
