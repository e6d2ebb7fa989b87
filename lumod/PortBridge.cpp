#include "lumod/PortBridge.h"

#include "common/Ipv4Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/epoll.h>

namespace lumo {

using mavo::FormatIp;

namespace {

// The backstop for line-setting changes that the pseudo-terminal did not report.
constexpr auto kSettingsPoll = std::chrono::milliseconds(300);
// After the last application closes, the link is kept this long so its last bytes go out.
constexpr auto kLetGoDelay = std::chrono::milliseconds(500);
constexpr std::chrono::seconds kMaxBackoff{30};
constexpr std::size_t kDeviceRead = 64 * 1024;
// Keep-alive intervals without any acknowledgement, while bytes wait, before a busy link is
// taken for dead (an idle one is left to the kernel's keep-alive, which counts alike).
constexpr std::int64_t kSilentIntervals = 3;
constexpr int kMaxKeepAlive = 32767;

std::string WallClock()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

std::string Hex(std::uint8_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

std::chrono::seconds KeepAlive(const Mapping& mapping)
{
    return std::chrono::seconds(std::clamp(mapping.keepAlive, 1, kMaxKeepAlive));
}

}  // namespace

PortBridge::PortBridge(int com, const Mapping& mapping, const PortOptions& options, int tcpPortBase,
                       BridgeHost& host)
    : m_com(com), m_mapping(mapping), m_options(options), m_tcpPortBase(tcpPortBase), m_host(host)
{
    m_status.lineState = Hex(0);
    m_status.modemState = Hex(0);
}

PortBridge::~PortBridge()
{
    Disconnect();
    if (m_slaveWatch >= 0)
        m_host.ForgetSlave(m_slaveWatch);
    if (m_pty.Fd() >= 0)
        m_host.Forget(m_pty.Fd());
}

bool PortBridge::Open(const std::string& linkPath, std::string& error)
{
    if (!m_pty.Open(linkPath, error))
        return false;
    m_status.path = linkPath;
    m_slaveWatch = m_host.WatchSlave(m_com, m_pty.SlavePath());
    if (m_slaveWatch < 0) {
        error = m_pty.SlavePath() + ": cannot be watched: " + std::strerror(errno);
        return false;
    }
    Log(linkPath + " -> " + m_pty.SlavePath() + ", device " + DeviceName());
    return true;
}

std::optional<std::uint16_t> PortBridge::DeviceTcpPort() const
{
    const std::int64_t port = std::int64_t{m_tcpPortBase} + m_mapping.devicePort;
    if (m_mapping.devicePort < 1 || port < 1 || port > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

std::string PortBridge::DeviceName() const
{
    const auto port = DeviceTcpPort();
    return port ? FormatIp(m_mapping.address) + ":" + std::to_string(*port) : std::string();
}

void PortBridge::Update(const Mapping& mapping, const PortOptions& options, int tcpPortBase)
{
    if (mapping == m_mapping && options == m_options && tcpPortBase == m_tcpPortBase)
        return;
    const bool sameDevice = mapping.address == m_mapping.address && mapping.devicePort == m_mapping.devicePort &&
                            tcpPortBase == m_tcpPortBase && options.protocol == m_options.protocol &&
                            options.format == m_options.format;
    m_mapping = mapping;
    m_options = options;
    m_tcpPortBase = tcpPortBase;
    if (sameDevice && m_socket.IsOpen()) {
        if (m_session) {
            m_session->SetNotify(mapping.notifyMode, mapping.keepAlive, Clock::now());
            TakeSessionOutput();
            WriteDevice();
        }
        UpdateWatches();
        return;
    }
    Disconnect();
    m_reconnectAt.reset();
    m_backoff = std::chrono::seconds(1);
    if (m_bAppOpen)
        Connect();
    UpdateWatches();
}

void PortBridge::OnSlaveOpened()
{
    if (m_bAppOpen)
        return;
    m_bAppOpen = true;
    m_letGoAt.reset();
    m_downSince.reset();
    m_pollAt = Clock::now() + kSettingsPoll;
    if (!m_socket.IsOpen())
        Connect();
    UpdateWatches();
    ReadPty();  // the application may have set its line settings before this was told
    UpdateWatches();
}

void PortBridge::OnAllSlavesClosed()
{
    m_bAppOpen = false;
    m_toApp.clear();
    m_appLine.reset();
    m_pollAt.reset();
    m_reconnectAt.reset();
    m_backoff = std::chrono::seconds(1);
    // What waited for the application that left is not for the next one, nor is what it
    // wrote while no link could take it.
    m_pty.DiscardToApplication();
    m_status.droppedStale += m_held.Clear();
    m_downSince.reset();
    if (m_session && !m_wire.empty())
        m_letGoAt = Clock::now() + kLetGoDelay;
    else
        Disconnect();
    UpdateWatches();
}

void PortBridge::Connect()
{
    Disconnect();
    const auto port = DeviceTcpPort();
    if (!port) {
        Fail("serial port " + std::to_string(m_mapping.devicePort) + " is at no TCP port (" +
                 std::to_string(m_tcpPortBase) + " + " + std::to_string(m_mapping.devicePort) +
                 " is outside 1 to 65535)",
             0);
        return;
    }
    int error = 0;
    switch (m_socket.Connect(m_mapping.address, *port, static_cast<int>(KeepAlive(m_mapping).count()), error)) {
    case DeviceSocket::Start::Connected:
        OnConnected();
        break;
    case DeviceSocket::Start::InProgress:
        m_bConnecting = true;
        break;
    case DeviceSocket::Start::Failed:
        Fail("connect to " + DeviceName(), error);
        break;
    }
}

void PortBridge::OnConnected()
{
    const Clock::time_point now = Clock::now();
    m_bConnecting = false;
    m_backoff = std::chrono::seconds(1);
    ++m_status.connects;
    Log("connected to " + DeviceName());
    SessionOptions options;
    options.protocol = m_options.protocol;
    options.format = m_options.format;
    options.notifyMode = m_mapping.notifyMode;
    options.keepAlive = m_mapping.keepAlive;
    m_session.emplace(options, m_appLine, now);
    m_livenessAt = now + KeepAlive(m_mapping);
    TakeSessionOutput();
    if (Carrying())
        FlushHeld(now);
    WriteDevice();
}

void PortBridge::Disconnect()
{
    if (m_socket.IsOpen())
        m_host.Forget(m_socket.Fd());
    m_socket.Close();
    m_session.reset();
    m_bConnecting = false;
    m_bDeviceHungUp = false;
    // Encoded bytes die with the link.
    m_wire.clear();
    m_letGoAt.reset();
    m_livenessAt.reset();
}

void PortBridge::Fail(const std::string& what, int error)
{
    if (m_session)
        ++m_status.disconnects;
    m_status.error = error ? what + ": " + std::strerror(error) : what;
    m_status.errorTime = WallClock();
    Log(m_status.error);
    Disconnect();
    if (m_bAppOpen) {
        // The application keeps its port; the link comes back when the device does.
        const Clock::time_point now = Clock::now();
        m_downSince = m_downSince.value_or(now);
        m_reconnectAt = now + m_backoff;
        m_backoff = std::min(m_backoff * 2, kMaxBackoff);
    }
}

LinkState PortBridge::State() const
{
    if (!m_bAppOpen && !m_socket.IsOpen())
        return LinkState::NoApplication;
    if (m_bConnecting)
        return LinkState::Connecting;
    if (!m_session)
        return m_bAppOpen ? LinkState::Unreachable : LinkState::NoApplication;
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

// While a session carries data, the wire bounds what is read; while the device is away,
// everything is read, so that each byte's age is known and the stale ones go.
bool PortBridge::WantsPty() const
{
    if (Carrying())
        return m_wire.size() < kBufferLimit;
    return m_downSince || !m_held.Full();
}

bool PortBridge::WantsDevice() const
{
    return m_toApp.size() < kBufferLimit && m_wire.size() < kBufferLimit;
}

// Reads what is there, asking how much is left instead of reading until EAGAIN: a read that
// finds the pseudo-terminal empty waits for the kernel's flip-buffer work before it answers,
// which costs more than the read of data itself.
void PortBridge::ReadPty()
{
    const Clock::time_point now = Clock::now();
    std::string data;
    for (std::size_t taken = 0; m_bAppOpen && taken < kTurnBudget && WantsPty();) {
        data.clear();
        LineSettings line;
        unsigned flushed = 0;
        const PtyEnd::Read read = m_pty.ReadPacket(data, line, flushed);
        if (read == PtyEnd::Read::Empty)
            break;
        if (read == PtyEnd::Read::Closed) {
            OnAllSlavesClosed();
            return;
        }
        if (read == PtyEnd::Read::Settings) {
            m_appLine = line;
            if (m_session)
                m_session->SetLine(line);
        } else if (read == PtyEnd::Read::Flushed) {
            // The application threw its bytes away: so does the device.
            if (flushed & PtyEnd::kFlushedOutput)
                m_held.Clear();
            if (flushed & PtyEnd::kFlushedInput)
                m_toApp.clear();
            if (m_session) {
                if (flushed & PtyEnd::kFlushedOutput)
                    m_session->Purge(true);
                if (flushed & PtyEnd::kFlushedInput)
                    m_session->Purge(false);
            }
        } else {
            taken += data.size();
            if (Carrying()) {
                m_session->ToDevice(data.data(), data.size());
                m_status.toDevice += data.size();
            } else {
                m_status.droppedFull += m_held.Push(data, now);
            }
            // Less than a full read means the line held no more just now.
            if (data.size() < 4096 || !m_pty.MoreWaiting())
                break;
        }
        TakeSessionOutput();
    }
    TakeSessionOutput();
    WriteDevice();
}

void PortBridge::ReadDevice()
{
    const Clock::time_point now = Clock::now();
    std::string data;
    for (std::size_t taken = 0; m_session && taken < kTurnBudget && WantsDevice();) {
        std::uint8_t buffer[kDeviceRead];
        const long got = m_socket.Receive(buffer, sizeof buffer);
        if (got < 0 && errno == EAGAIN)
            break;
        if (got <= 0) {
            if (got == 0)
                Fail("the device closed the connection", 0);
            else
                Fail("receive", errno);
            return;
        }
        data.clear();
        m_session->FromDevice(buffer, static_cast<std::size_t>(got), now, data);
        m_status.fromDevice += data.size();
        if (m_bAppOpen)
            m_toApp += data;
        TakeSessionOutput();
        taken += static_cast<std::size_t>(got);
        if (static_cast<std::size_t>(got) < sizeof buffer)
            break;  // a short read took all there was
    }
    if (Carrying())
        FlushHeld(now);
    WriteApp();
    WriteDevice();
}

void PortBridge::FlushHeld(Clock::time_point now)
{
    if (m_downSince)
        m_status.droppedStale += m_held.DropStale(now, *m_downSince, m_options.hold);
    m_downSince.reset();
    if (m_held.Size() == 0)
        return;
    const std::string held = m_held.TakeAll();
    m_session->ToDevice(held.data(), held.size());
    m_status.toDevice += held.size();
    TakeSessionOutput();
}

void PortBridge::TakeSessionOutput()
{
    if (!m_session)
        return;
    m_session->TakeWire(m_wire);
    m_status.lineState = Hex(m_session->LineState());
    m_status.modemState = Hex(m_session->ModemState());
    std::vector<SessionEvent> events;
    m_session->TakeEvents(events);
    for (const SessionEvent& event : events) {
        switch (event.kind) {
        case SessionEvent::Kind::Raw:
            Log(event.detail + ": raw bytes");
            break;
        case SessionEvent::Kind::Telnet:
            Log("Telnet");
            break;
        case SessionEvent::Kind::Rfc2217:
            Log("RFC 2217 agreed");
            break;
        case SessionEvent::Kind::ComPortRefused:
            Log("the device refused com-port control");
            break;
        case SessionEvent::Kind::SettingsSent:
            Log("sent" + event.detail);
            break;
        case SessionEvent::Kind::Notice:
            Log(event.detail);
            break;
        }
    }
}

void PortBridge::WriteDevice()
{
    while (m_session && !m_wire.empty()) {
        const long sent = m_socket.Send(m_wire.data(), m_wire.size());
        if (sent == 0)
            return;
        if (sent < 0) {
            Fail("send", errno);
            return;
        }
        m_wire.erase(0, static_cast<std::size_t>(sent));
    }
    if (m_letGoAt && m_wire.empty())
        Disconnect();  // the last bytes of an application that left are out
}

void PortBridge::WriteApp()
{
    if (!m_bAppOpen) {
        m_toApp.clear();
        return;
    }
    while (!m_toApp.empty()) {
        const long wrote = m_pty.Write(m_toApp.data(), m_toApp.size());
        if (wrote < 0)
            return;  // full for now (EAGAIN), or the application has gone, which a read tells
        m_toApp.erase(0, static_cast<std::size_t>(wrote));
    }
}

void PortBridge::OnMasterEvents(std::uint32_t events)
{
    if (events & EPOLLOUT)
        WriteApp();
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR))
        ReadPty();
    // A hang-up with no room to drain what remains: the application has gone anyway.
    if (m_bAppOpen && (events & EPOLLHUP) && !WantsPty())
        OnAllSlavesClosed();
    UpdateWatches();
}

void PortBridge::OnTcpEvents(std::uint32_t events)
{
    if (m_bConnecting) {
        const int error = m_socket.ConnectResult();
        if (error == 0 && (events & EPOLLOUT))
            OnConnected();
        else if (error != 0 || (events & (EPOLLERR | EPOLLHUP)))
            Fail("connect to " + DeviceName(), error ? error : ECONNREFUSED);
    } else if (events & EPOLLERR) {
        Fail("connection", m_socket.ConnectResult());
    } else {
        if (events & (EPOLLIN | EPOLLHUP))
            ReadDevice();
        if (m_session && (events & EPOLLOUT))
            WriteDevice();
        if (m_session && (events & EPOLLHUP))
            m_bDeviceHungUp = true;
    }
    UpdateWatches();
}

void PortBridge::UpdateWatches()
{
    if (m_pty.Fd() >= 0) {
        // Only while an application has the port open: without one the master reports a
        // hang-up all the time.
        if (m_bAppOpen)
            m_host.Watch(m_com, m_pty.Fd(), (WantsPty() ? EPOLLIN : 0u) | (m_toApp.empty() ? 0u : EPOLLOUT));
        else
            m_host.Forget(m_pty.Fd());
    }
    if (m_socket.IsOpen()) {
        if (m_bConnecting)
            m_host.Watch(m_com, m_socket.Fd(), EPOLLOUT);
        else if (m_bDeviceHungUp && !WantsDevice())
            m_host.Forget(m_socket.Fd());  // its hang-up is heard again once there is room to read
        else
            m_host.Watch(m_com, m_socket.Fd(),
                         (WantsDevice() ? EPOLLIN : 0u) | (m_wire.empty() ? 0u : EPOLLOUT));
    }
}

std::optional<Clock::time_point> PortBridge::Deadline() const
{
    std::optional<Clock::time_point> next;
    const auto consider = [&next](std::optional<Clock::time_point> at) {
        if (at && (!next || *at < *next))
            next = at;
    };
    for (const auto& at : {m_reconnectAt, m_letGoAt, m_pollAt, m_livenessAt})
        consider(at);
    if (m_session)
        consider(m_session->Deadline());
    if (m_downSince)
        consider(m_held.NextExpiry(*m_downSince, m_options.hold));
    return next;
}

void PortBridge::OnTime(Clock::time_point now)
{
    if (m_reconnectAt && *m_reconnectAt <= now) {
        m_reconnectAt.reset();
        Connect();
    }
    if (m_letGoAt && *m_letGoAt <= now)
        Disconnect();
    if (m_session) {
        if (const auto at = m_session->Deadline(); at && *at <= now) {
            m_session->OnTime(now);
            TakeSessionOutput();
            if (Carrying())
                FlushHeld(now);
            WriteDevice();
        }
    }
    if (m_downSince)
        m_status.droppedStale += m_held.DropStale(now, *m_downSince, m_options.hold);
    if (m_pollAt && *m_pollAt <= now) {
        m_pollAt = now + kSettingsPoll;
        if (const auto line = m_pty.UnreportedSettings(m_appLine)) {
            m_appLine = line;
            if (m_session) {
                m_session->SetLine(*line);
                TakeSessionOutput();
                WriteDevice();
            }
        }
    }
    if (m_livenessAt && *m_livenessAt <= now) {
        m_livenessAt = now + KeepAlive(m_mapping);
        if (m_socket.PeerSilent(std::chrono::milliseconds(kSilentIntervals * 1000 * KeepAlive(m_mapping).count())))
            Fail("the device acknowledged nothing for " + std::to_string(kSilentIntervals * KeepAlive(m_mapping).count()) +
                     " s",
                 0);
    }
    UpdateWatches();
}

PortStatus PortBridge::Status() const
{
    PortStatus status = m_status;
    status.state = LinkStateName(State());
    status.device = DeviceName();
    return status;
}

void PortBridge::Log(const std::string& line)
{
    std::size_t suppressed = 0;
    const bool allowed = m_logLimit.Allow(Clock::now(), suppressed);
    if (suppressed > 0)
        m_host.Log("COM" + std::to_string(m_com) + ": " + std::to_string(suppressed) + " lines not logged");
    if (allowed)
        m_host.Log("COM" + std::to_string(m_com) + ": " + line);
}

}  // namespace lumo
