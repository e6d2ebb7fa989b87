#include "lumo/PortBridge.h"

#include "common/Ipv4Text.h"

#include <arpa/inet.h>
#include <asm/termbits.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumo {

using mavo::FormatIp;

namespace {

// An automatic link waits this long for the device to speak Telnet first before it speaks it
// itself; a device that sends anything else is taken as a plain TCP server.
constexpr auto kTelnetDecision = std::chrono::milliseconds(300);
// After speaking Telnet first, a device that answers in no Telnet at all within this long is
// taken as a plain TCP server too.
constexpr auto kTelnetAnswer = std::chrono::seconds(1);
// The backstop for line-setting changes that the pseudo-terminal did not report.
constexpr auto kSettingsPoll = std::chrono::milliseconds(300);
// After the last application closes, the link is kept this long so its last bytes go out.
constexpr auto kLetGoDelay = std::chrono::milliseconds(500);
constexpr std::chrono::seconds kMaxBackoff{30};
constexpr std::size_t kWireChunk = 16 * 1024;

// Line and modem events asked for when notifications are on: errors and break, every modem line.
constexpr std::uint8_t kLineStateMask = 0x1E;
constexpr std::uint8_t kModemStateMask = 0xFF;

std::string Now()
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

}  // namespace

PortBridge::PortBridge(int com, const Mapping& mapping, const PortOptions& options, int tcpPortBase,
                       std::string linkPath, BridgeHost& host)
    : m_com(com), m_mapping(mapping), m_options(options), m_tcpPortBase(tcpPortBase), m_linkPath(std::move(linkPath)),
      m_host(host)
{
}

PortBridge::~PortBridge()
{
    Disconnect();
    if (m_slaveWatch >= 0)
        m_host.ForgetSlave(m_slaveWatch);
    if (m_master >= 0) {
        m_host.Forget(m_master);
        // Closing the master hangs up every application that has the port open.
        ::close(m_master);
    }
    // Only the link this port made: never whatever someone else put in its place.
    char target[256] = {};
    const ssize_t length = ::readlink(m_linkPath.c_str(), target, sizeof target - 1);
    if (length > 0 && m_slavePath == std::string(target, static_cast<std::size_t>(length)))
        ::unlink(m_linkPath.c_str());
}

bool PortBridge::Open(std::string& error)
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char slave[128] = {};
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
        ::ptsname_r(m_master, slave, sizeof slave) != 0) {
        error = std::string("pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    m_slavePath = slave;

    // Raw, so bytes pass as they are; EXTPROC and packet mode make every change of the line
    // settings by the application show on this side.
    termios2 settings{};
    if (::ioctl(m_master, TCGETS2, &settings) != 0) {
        error = std::string("line settings: ") + std::strerror(errno);
        return false;
    }
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_lflag |= EXTPROC;
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    settings.c_cflag |= CS8 | CLOCAL;
    const int packetMode = 1;
    if (::ioctl(m_master, TCSETS2, &settings) != 0 || ::ioctl(m_master, TIOCPKT, &packetMode) != 0) {
        error = std::string("line settings: ") + std::strerror(errno);
        return false;
    }

    // The link is made beside its final name and renamed into place: an application never
    // finds a half-made one, and nothing is followed through a link someone else made.
    const std::string fresh = m_linkPath + ".new";
    ::unlink(fresh.c_str());
    if (::symlink(m_slavePath.c_str(), fresh.c_str()) != 0 || ::rename(fresh.c_str(), m_linkPath.c_str()) != 0) {
        error = m_linkPath + ": " + std::strerror(errno);
        ::unlink(fresh.c_str());
        return false;
    }
    m_slaveWatch = m_host.WatchSlave(m_com, m_slavePath);
    if (m_slaveWatch < 0) {
        error = m_slavePath + ": cannot be watched: " + std::strerror(errno);
        return false;
    }
    m_host.Log("COM" + std::to_string(m_com) + ": " + m_linkPath + " -> " + m_slavePath + ", device " +
               FormatIp(m_mapping.address) + " serial port " + std::to_string(m_mapping.devicePort));
    return true;
}

void PortBridge::Update(const Mapping& mapping, const PortOptions& options, int tcpPortBase)
{
    const bool sameDevice = mapping.address == m_mapping.address && mapping.devicePort == m_mapping.devicePort &&
                            tcpPortBase == m_tcpPortBase && options.protocol == m_options.protocol;
    m_mapping = mapping;
    m_options = options;
    m_tcpPortBase = tcpPortBase;
    if (sameDevice && Connected()) {
        if (m_link == Link::Rfc2217) {
            SendNotificationMasks();
            WriteTcp();
        }
        return;
    }
    Disconnect();
    m_link = Link::NoApplication;
    if (AppOpen())
        Connect();
    UpdateWatches();
}

bool PortBridge::Connected() const
{
    return m_link == Link::Rfc2217 || m_link == Link::TelnetOnly || m_link == Link::Raw;
}

void PortBridge::OnSlaveOpened()
{
    if (m_bAppOpen)
        return;
    m_bAppOpen = true;
    m_letGoAt.reset();
    m_pollAt = Clock::now() + kSettingsPoll;
    if (m_tcp < 0)
        Connect();
    UpdateWatches();
    ReadMaster();  // the application may have set its line settings before this was told
}

void PortBridge::OnAllSlavesClosed()
{
    m_bAppOpen = false;
    m_toApp.clear();
    m_appSettings.reset();
    m_pollAt.reset();
    m_reconnectAt.reset();
    m_backoff = std::chrono::seconds(1);
    // Whatever is still queued for the application that left is not for the next one.
    ::ioctl(m_master, TCFLSH, TCOFLUSH);
    if (m_tcp >= 0 && Connected()) {
        m_letGoAt = Clock::now() + kLetGoDelay;
    } else {
        Disconnect();
        m_link = Link::NoApplication;
    }
    UpdateWatches();
}

void PortBridge::Connect()
{
    Disconnect();
    const int port = m_tcpPortBase + m_mapping.devicePort;
    if (m_mapping.devicePort < 1 || port > 65535) {
        Fail("no TCP port for serial port " + std::to_string(m_mapping.devicePort), 0);
        return;
    }
    m_tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_tcp < 0) {
        Fail("socket", errno);
        return;
    }
    const int on = 1;
    ::setsockopt(m_tcp, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A dead device or cable is noticed within three keep-alive intervals.
    const int interval = m_mapping.keepAlive > 0 ? m_mapping.keepAlive : 1;
    const int probes = 2;
    const unsigned userTimeoutMs = static_cast<unsigned>(interval) * 3000u;
    ::setsockopt(m_tcp, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(m_tcp, IPPROTO_TCP, TCP_KEEPIDLE, &interval, sizeof interval);
    ::setsockopt(m_tcp, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(m_tcp, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(m_tcp, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);

    sockaddr_in device{};
    device.sin_family = AF_INET;
    device.sin_addr.s_addr = htonl(m_mapping.address);
    device.sin_port = htons(static_cast<std::uint16_t>(port));
    m_link = Link::Connecting;
    if (::connect(m_tcp, reinterpret_cast<const sockaddr*>(&device), sizeof device) == 0)
        OnConnected();
    else if (errno != EINPROGRESS)
        Fail("connect to " + FormatIp(m_mapping.address) + ":" + std::to_string(port), errno);
    UpdateWatches();
}

void PortBridge::OnConnected()
{
    m_backoff = std::chrono::seconds(1);
    m_telnet = TelnetClient();
    m_sentSettings.reset();
    m_host.Log("COM" + std::to_string(m_com) + ": connected to " + FormatIp(m_mapping.address) + ":" +
               std::to_string(m_tcpPortBase + m_mapping.devicePort));
    switch (m_options.protocol) {
    case LinkProtocol::Raw:
        m_bTelnet = false;
        m_link = Link::Raw;
        break;
    case LinkProtocol::Rfc2217:
        DecideTelnet();
        break;
    case LinkProtocol::Auto:
        m_link = Link::Negotiating;
        m_decideAt = Clock::now() + kTelnetDecision;
        break;
    }
    WriteTcp();
}

void PortBridge::DecideTelnet()
{
    if (m_options.protocol == LinkProtocol::Auto)
        m_decideAt = Clock::now() + kTelnetAnswer;
    else
        m_decideAt.reset();
    m_bTelnet = true;
    m_link = Link::TelnetOnly;
    m_wire += m_telnet.Greeting();
}

void PortBridge::Disconnect()
{
    if (m_tcp >= 0) {
        m_host.Forget(m_tcp);
        ::close(m_tcp);
        m_tcp = -1;
    }
    // Encoded bytes die with the link; the application's own wait in m_toDevice for the next.
    m_wire.clear();
    m_decideAt.reset();
    m_askStateAt.reset();
    m_letGoAt.reset();
    m_sentSettings.reset();
}

void PortBridge::Fail(const std::string& what, int error)
{
    m_lastError = error ? what + ": " + std::strerror(error) : what;
    m_lastErrorTime = Now();
    m_host.Log("COM" + std::to_string(m_com) + ": " + m_lastError);
    Disconnect();
    m_link = Link::Unreachable;
    if (AppOpen()) {
        // The application keeps its port; the link comes back when the device does.
        m_reconnectAt = Clock::now() + m_backoff;
        m_backoff = std::min(m_backoff * 2, kMaxBackoff);
    } else {
        m_link = Link::NoApplication;
    }
}

void PortBridge::LetGo()
{
    Disconnect();
    m_link = Link::NoApplication;
    m_toDevice.clear();
    UpdateWatches();
}

void PortBridge::OnMasterEvents(std::uint32_t events)
{
    if (events & EPOLLOUT)
        WriteMaster();
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
        ReadMaster();
        // A hang-up with no room left to drain what remains: the application has gone anyway.
        if (m_bAppOpen && (events & EPOLLHUP) && m_toDevice.size() + m_wire.size() >= kBufferLimit)
            OnAllSlavesClosed();
    }
    UpdateWatches();
}

// Reads what is there, asking how much is left instead of reading until EAGAIN: a read that
// finds the pseudo-terminal empty waits for the kernel's flip-buffer work before it answers,
// which costs more than the read of data itself. What is read goes out in one send.
void PortBridge::ReadMaster()
{
    for (bool more = true; more && m_bAppOpen && m_toDevice.size() + m_wire.size() < kBufferLimit;) {
        more = false;
        char packet[4097];
        const ssize_t got = ::read(m_master, packet, sizeof packet);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            break;
        if (got <= 0) {
            OnAllSlavesClosed();  // EIO: no application has the port open any more
            return;
        }
        const std::uint8_t header = static_cast<std::uint8_t>(packet[0]);
        if (header == TIOCPKT_DATA) {
            m_toDevice.append(packet + 1, static_cast<std::size_t>(got - 1));
            // Less than a full read means the line held no more just now.
            int waiting = 0;
            more = got == static_cast<ssize_t>(sizeof packet) && ::ioctl(m_master, FIONREAD, &waiting) == 0 &&
                   waiting > 0;
            continue;
        }
        if (header & TIOCPKT_FLUSHWRITE) {
            // The application threw away what it had written and not yet sent: so does the device.
            m_toDevice.clear();
            if (m_link == Link::Rfc2217)
                m_wire += TelnetClient::Command(ComPortCommand::PurgeData, 2);
        }
        if (header & TIOCPKT_FLUSHREAD) {
            m_toApp.clear();
            if (m_link == Link::Rfc2217)
                m_wire += TelnetClient::Command(ComPortCommand::PurgeData, 1);
        }
        if (header & TIOCPKT_IOCTL) {
            termios2 settings{};
            if (::ioctl(m_master, TCGETS2, &settings) == 0) {
                if (!(settings.c_lflag & EXTPROC)) {
                    // Without it the next change would go unreported.
                    settings.c_lflag |= EXTPROC;
                    ::ioctl(m_master, TCSETS2, &settings);
                }
                LineRequest request;
                request.baud = settings.c_ospeed;
                request.stopBits = (settings.c_cflag & CSTOPB) ? 2 : 1;
                request.outboundFlow = (settings.c_cflag & CRTSCTS) ? control::kHardware
                                       : (settings.c_iflag & IXON) ? control::kXonXoff
                                                                   : control::kNoFlowControl;
                request.inboundFlow = (settings.c_cflag & CRTSCTS) ? control::kInboundHardware
                                      : (settings.c_iflag & IXOFF) ? control::kInboundXonXoff
                                                                   : control::kInboundNone;
                m_appSettings = request;
                SendLineSettings(false);
            }
        }
    }
    WriteTcp();
}

void PortBridge::SendLineSettings(bool all)
{
    if (!m_appSettings || m_link != Link::Rfc2217)
        return;
    const LineRequest wanted = *m_appSettings;
    const bool known = !all && m_sentSettings.has_value();
    const LineRequest sent = known ? *m_sentSettings : LineRequest{};
    if (known && sent == wanted)
        return;
    // What the application wrote before the change goes out before it.
    MoveAppDataToWire();
    std::string changes;
    if (!known || sent.baud != wanted.baud) {
        m_wire += TelnetClient::SetBaudRate(wanted.baud);
        changes += " baud " + std::to_string(wanted.baud);
    }
    if (!known || sent.stopBits != wanted.stopBits) {
        m_wire += TelnetClient::Command(ComPortCommand::SetStopSize, wanted.stopBits);
        changes += " stop bits " + std::to_string(wanted.stopBits);
    }
    if (!known || sent.outboundFlow != wanted.outboundFlow || sent.inboundFlow != wanted.inboundFlow) {
        m_wire += TelnetClient::Command(ComPortCommand::SetControl, wanted.outboundFlow);
        m_wire += TelnetClient::Command(ComPortCommand::SetControl, wanted.inboundFlow);
        changes += " flow control " + std::to_string(wanted.outboundFlow) + "/" + std::to_string(wanted.inboundFlow);
    }
    m_sentSettings = wanted;
    m_host.Log("COM" + std::to_string(m_com) + ": sent" + changes);
}

void PortBridge::SendNotificationMasks()
{
    const bool notify = m_mapping.notifyMode != 0;
    m_wire += TelnetClient::Command(ComPortCommand::SetLineStateMask, notify ? kLineStateMask : 0);
    m_wire += TelnetClient::Command(ComPortCommand::SetModemStateMask, notify ? kModemStateMask : 0);
    if (m_mapping.notifyMode == 2)
        m_askStateAt = Clock::now() + std::chrono::seconds(std::max(1, m_mapping.keepAlive));
    else
        m_askStateAt.reset();
}

void PortBridge::OnTcpEvents(std::uint32_t events)
{
    if (m_link == Link::Connecting) {
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(m_tcp, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error == 0 && (events & EPOLLOUT))
            OnConnected();
        else if (error != 0 || (events & (EPOLLERR | EPOLLHUP)))
            Fail("connect to " + FormatIp(m_mapping.address) + ":" + std::to_string(m_tcpPortBase + m_mapping.devicePort),
                 error ? error : ECONNREFUSED);
        UpdateWatches();
        return;
    }
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR))
        ReadTcp();
    if (m_tcp >= 0 && (events & EPOLLOUT))
        WriteTcp();
    UpdateWatches();
}

void PortBridge::ReadTcp()
{
    std::string data;
    std::string reply;
    std::vector<ServerNotice> notices;
    for (bool more = true; more && m_tcp >= 0 && m_toApp.size() < kBufferLimit;) {
        std::uint8_t buffer[65536];
        const ssize_t got = ::recv(m_tcp, buffer, sizeof buffer, 0);
        more = got == static_cast<ssize_t>(sizeof buffer);  // a short read took all there was
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            break;
        if (got <= 0) {
            if (got == 0)
                Fail("the device closed the connection", 0);
            else
                Fail("receive", errno);
            return;
        }
        if (m_link == Link::Negotiating) {
            if (buffer[0] == telnet::IAC) {
                DecideTelnet();
                m_decideAt.reset();  // it spoke Telnet first
            } else {
                m_decideAt.reset();
                m_link = Link::Raw;
                m_host.Log("COM" + std::to_string(m_com) + ": the device does not speak Telnet: raw bytes");
            }
        }
        data.clear();
        if (m_bTelnet) {
            m_telnet.Receive(buffer, static_cast<std::size_t>(got), data, reply, notices);
        } else {
            data.assign(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
        }
        m_bytesFromDevice += data.size();
        if (m_bAppOpen)
            m_toApp += data;
    }
    if (m_tcp < 0)
        return;
    if (m_bTelnet && m_telnet.PeerEchoes() && (m_link == Link::TelnetOnly || m_link == Link::Rfc2217)) {
        m_bTelnet = false;
        m_link = Link::Raw;
        m_decideAt.reset();
        m_host.Log("COM" + std::to_string(m_com) + ": the device sends back what it is sent: raw bytes");
        reply.clear();  // answers to its own echo would only come back again
    }
    m_wire += reply;
    for (const ServerNotice& notice : notices)
        m_host.Log("COM" + std::to_string(m_com) + ": the device answered command " + std::to_string(notice.command) +
                   " with " + std::to_string(notice.value));
    if (m_bTelnet && m_link == Link::TelnetOnly && m_telnet.ComPortAgreed()) {
        m_link = Link::Rfc2217;
        m_host.Log("COM" + std::to_string(m_com) + ": RFC 2217 agreed");
        SendNotificationMasks();
        if (m_options.format) {
            m_wire += TelnetClient::Command(ComPortCommand::SetDataSize, m_options.format->dataBits);
            m_wire += TelnetClient::Command(ComPortCommand::SetParity, m_options.format->parity);
        }
        SendLineSettings(true);
    } else if (m_link == Link::Rfc2217 && m_telnet.ComPortRefused()) {
        m_link = Link::TelnetOnly;
    }
    WriteMaster();
    WriteTcp();
}

void PortBridge::MoveAppDataToWire()
{
    if (!Connected() || m_toDevice.empty())
        return;
    if (m_bTelnet)
        TelnetClient::Escape(reinterpret_cast<const std::uint8_t*>(m_toDevice.data()), m_toDevice.size(), m_wire);
    else
        m_wire += m_toDevice;
    m_bytesToDevice += m_toDevice.size();
    m_toDevice.clear();
}

void PortBridge::WriteTcp()
{
    if (m_tcp < 0 || !Connected())
        return;
    for (;;) {
        if (m_wire.empty()) {
            // In chunks: what is encoded but unsent is lost if the link breaks.
            const std::size_t take = std::min(m_toDevice.size(), kWireChunk);
            if (take == 0)
                return;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(m_toDevice.data());
            if (m_bTelnet)
                TelnetClient::Escape(bytes, take, m_wire);
            else
                m_wire.assign(m_toDevice, 0, take);
            m_bytesToDevice += take;
            m_toDevice.erase(0, take);
        }
        const ssize_t sent = ::send(m_tcp, m_wire.data(), m_wire.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno == EAGAIN)
            return;
        if (sent < 0) {
            Fail("send", errno);
            return;
        }
        m_wire.erase(0, static_cast<std::size_t>(sent));
    }
}

void PortBridge::WriteMaster()
{
    if (!m_bAppOpen) {
        m_toApp.clear();
        return;
    }
    while (!m_toApp.empty()) {
        const ssize_t wrote = ::write(m_master, m_toApp.data(), m_toApp.size());
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0)
            return;  // full for now (EAGAIN), or the application has gone, which a read tells
        m_toApp.erase(0, static_cast<std::size_t>(wrote));
    }
}

void PortBridge::UpdateWatches()
{
    if (m_master >= 0) {
        std::uint32_t events = 0;
        // Only while an application has the port open: without one the master reports a
        // hang-up all the time.
        if (m_bAppOpen) {
            if (m_toDevice.size() + m_wire.size() < kBufferLimit)
                events |= EPOLLIN;
            if (!m_toApp.empty())
                events |= EPOLLOUT;
            if (events == 0)
                events = EPOLLOUT;  // still hear of the hang-up
        }
        m_host.Watch(m_com, m_master, events);
    }
    if (m_tcp >= 0) {
        std::uint32_t events = 0;
        if (m_link == Link::Connecting) {
            events = EPOLLOUT;
        } else {
            if (m_toApp.size() < kBufferLimit)
                events |= EPOLLIN;
            if (!m_wire.empty() || (Connected() && !m_toDevice.empty()))
                events |= EPOLLOUT;
        }
        m_host.Watch(m_com, m_tcp, events);
    }
}

std::optional<Clock::time_point> PortBridge::Deadline() const
{
    std::optional<Clock::time_point> next;
    for (const auto& at : {m_reconnectAt, m_letGoAt, m_decideAt, m_pollAt, m_askStateAt})
        if (at && (!next || *at < *next))
            next = at;
    return next;
}

void PortBridge::OnTime(Clock::time_point now)
{
    if (m_reconnectAt && *m_reconnectAt <= now) {
        m_reconnectAt.reset();
        Connect();
    }
    if (m_letGoAt && *m_letGoAt <= now)
        LetGo();
    if (m_decideAt && *m_decideAt <= now) {
        m_decideAt.reset();
        if (m_link == Link::Negotiating) {
            DecideTelnet();
        } else if (m_link == Link::TelnetOnly && !m_telnet.SawTelnet()) {
            m_bTelnet = false;
            m_link = Link::Raw;
            m_host.Log("COM" + std::to_string(m_com) + ": the device does not answer in Telnet: raw bytes");
        }
        WriteTcp();
    }
    if (m_pollAt && *m_pollAt <= now) {
        m_pollAt = now + kSettingsPoll;
        termios2 settings{};
        // A change the pseudo-terminal did not report (EXTPROC cleared by the application).
        if (m_appSettings && ::ioctl(m_master, TCGETS2, &settings) == 0 &&
            (settings.c_ospeed != m_appSettings->baud || !(settings.c_lflag & EXTPROC))) {
            settings.c_lflag |= EXTPROC;
            ::ioctl(m_master, TCSETS2, &settings);
            ReadMaster();
        }
    }
    if (m_askStateAt && *m_askStateAt <= now) {
        m_askStateAt = now + std::chrono::seconds(std::max(1, m_mapping.keepAlive));
        if (m_link == Link::Rfc2217) {
            m_wire += TelnetClient::Command(ComPortCommand::SetControl, control::kRequestDtr);
            m_wire += TelnetClient::Command(ComPortCommand::SetControl, control::kRequestRts);
            m_wire += TelnetClient::Command(ComPortCommand::SetModemStateMask, kModemStateMask);
            WriteTcp();
        }
    }
    UpdateWatches();
}

std::string PortBridge::StatusLine() const
{
    static const char* const kStates[] = {"no-application", "connecting", "negotiating", "rfc2217",
                                          "telnet",         "raw",        "unreachable"};
    std::string line = "COM" + std::to_string(m_com) + " state=" + kStates[static_cast<int>(m_link)] +
                       " device=" + FormatIp(m_mapping.address) + ":" +
                       std::to_string(m_tcpPortBase + m_mapping.devicePort) + " path=" + m_linkPath +
                       " to_device=" + std::to_string(m_bytesToDevice) +
                       " from_device=" + std::to_string(m_bytesFromDevice) + " line=" + Hex(m_telnet.LineState()) +
                       " modem=" + Hex(m_telnet.ModemState());
    if (!m_lastError.empty())
        line += " error_time=" + m_lastErrorTime + " error=" + m_lastError;
    return line;
}

}  // namespace lumo
