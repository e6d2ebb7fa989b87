#include "lumod/PortBridge.h"

#include "common/ComName.h"
#include "common/Ipv4Text.h"
#include "lumod/SavedFields.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <sys/epoll.h>

namespace lumo {
namespace {

constexpr std::chrono::seconds kMaxBackoff{30};
// While a closed port waits for the device to acknowledge its last bytes, how often it looks:
// nothing wakes the loop when an acknowledgement comes.
constexpr auto kFirstAckCheck = std::chrono::milliseconds(5);
constexpr auto kMaxAckCheck = std::chrono::milliseconds(100);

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

}  // namespace

PortBridge::PortBridge(int com, const Mapping& mapping, const PortOptions& options, int tcpPortBase,
                       BridgeHost& host)
    : m_com(com), m_settings{mapping, options, tcpPortBase, std::nullopt, std::nullopt}, m_host(host)
{
}

PortBridge::~PortBridge()
{
    Disconnect();
    if (m_end) {
        m_end->ForgetOpens(*this);
        m_host.Forget(m_end->Fd());
    }
}

bool PortBridge::Attach(std::unique_ptr<AppEnd> end, const std::string& linkPath, bool kept,
                        std::optional<Clock::time_point> unreadSince, std::string& error)
{
    m_end = std::move(end);
    m_status.path = linkPath;
    if (!m_end->WatchOpens(*this, error))
        return false;
    Log(linkPath + " -> " + m_end->NodePath() + " (" + PortKindName(m_end->Kind()) + ")" +
        (kept ? " (kept through the restart)" : "") + ", device " + DeviceName());
    // An application may have opened the port between its link's appearing and the watch.
    if (!m_end->ApplicationHasOpen()) {
        if (m_link.IsOpen()) {
            m_toApp.clear();
            EndLink();  // handed over for an application that has gone since
        }
        UpdateWatches();
        return true;
    }
    if (kept) {
        // The application kept its port: its settings go to the device with the link, and
        // what it wrote while no service read is held as if the device had been away: each
        // byte as old as the gap, for its own time is unknown.
        m_settings.line = m_end->CurrentSettings();
        m_settings.outputs = m_end->Outputs();
        m_unreadSince = unreadSince.value_or(Clock::now());
        m_downSince = m_unreadSince;
        m_link.LineChanged();
    }
    OnSlaveOpened();
    m_unreadSince.reset();
    // The hold goes for what was written in the gap even where the link went on: no request
    // reaches the device after its asker gave up on it.
    if (m_link.Carrying()) {
        FlushHeld(Clock::now());
        std::string error;
        After(m_link.Flush(error), error);
        UpdateWatches();
    }
    return true;
}

int PortBridge::HandOverLink(std::string& state)
{
    // A closing port's link ends here: its successor would have no application to end it for.
    if (!m_bAppOpen || m_closing || !m_link.Carrying())
        return -1;
    WriteApp();
    std::string error;
    if (m_link.Flush(error) == DeviceLink::Outcome::Failed)
        return -1;
    SavedFields fields;
    const int fd = m_link.HandOver(fields);
    if (fd < 0)
        return -1;
    fields.PutBytes("to_app", m_toApp);
    state = fields.Text();
    return fd;
}

bool PortBridge::AdoptLink(int fd, const std::string& state, std::string& error)
{
    const auto port = DeviceTcpPort();
    const auto fields = SavedFields::Parse(state);
    const auto toApp = fields ? fields->Bytes("to_app") : std::nullopt;
    if (!port || !toApp) {
        ::close(fd);
        error = "the link handed over is no link of this port's";
        return false;
    }
    if (m_link.Adopt(fd, m_settings.mapping.address, *port, *fields, Clock::now(), error) !=
        DeviceLink::Outcome::Connected) {
        Disconnect();
        return false;
    }
    m_reconnectAt.reset();
    m_toApp = *toApp;  // given to the application once the port is attached
    ++m_status.connects;
    m_status.linkSince = WallClock();
    UpdateWatches();
    return true;
}

std::optional<std::uint16_t> PortBridge::DeviceTcpPort() const
{
    const int devicePort = m_settings.mapping.devicePort;
    const std::int64_t port = std::int64_t{m_settings.tcpPortBase} + devicePort;
    if (devicePort < 1 || port < 1 || port > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

std::string PortBridge::DeviceName() const
{
    const auto port = DeviceTcpPort();
    return port ? mavo::FormatIp(m_settings.mapping.address) + ":" + std::to_string(*port) : std::string();
}

void PortBridge::Update(const Mapping& mapping, const PortOptions& options, int tcpPortBase)
{
    const Mapping& was = m_settings.mapping;
    const PortOptions& wasOptions = m_settings.options;
    // What the link was made for; the rest (hold, closing wait, format, notification) holds on it.
    const bool sameDevice = mapping.address == was.address && mapping.devicePort == was.devicePort &&
                            tcpPortBase == m_settings.tcpPortBase && options.protocol == wasOptions.protocol &&
                            options.tls == wasOptions.tls;
    const bool notifyChanged = mapping.notifyMode != was.notifyMode || mapping.keepAlive != was.keepAlive;
    const bool formatChanged = options.format != wasOptions.format;
    if (sameDevice && !notifyChanged && options == wasOptions)
        return;
    m_settings.mapping = mapping;
    m_settings.options = options;
    m_settings.tcpPortBase = tcpPortBase;
    if (sameDevice && m_link.IsOpen()) {
        if (notifyChanged)
            m_link.NotifyChanged(Clock::now());
        // Sent as the application's own setting would be, once RFC 2217 is agreed.
        if (formatChanged)
            m_link.LineChanged();
        if (notifyChanged || formatChanged) {
            std::string error;
            After(m_link.Flush(error), error);
        }
    } else {
        Disconnect();
        m_reconnectAt.reset();
        m_backoff = std::chrono::seconds(1);
        if (WantsLink())
            Connect();
    }
    UpdateWatches();
}

void PortBridge::OnSlaveOpened()
{
    if (m_bAppOpen)
        return;
    m_bAppOpen = true;
    m_bDraining = false;  // what the last one left comes before the new one's bytes, as one stream
    // Opened again while the last one's bytes still went out: the same link carries on. One
    // already ending in order is let go; the new application gets a link of its own.
    m_closing.reset();
    if (m_link.Finishing())
        Disconnect();
    if (!m_link.IsOpen() && !m_reconnectAt)
        Connect();
    ReadPty();  // the application may have set its line settings before this was told
    UpdateWatches();
}

// Heard at once, not only once the master reads empty: until then the device's bytes would
// wait for an application that has gone, and a device that sends before it reads more would
// stop taking the bytes that are the only way to reach that point.
void PortBridge::OnSlaveClosed()
{
    if (m_bAppOpen && !m_end->ApplicationHasOpen())
        OnAllSlavesClosed(true);
    UpdateWatches();
}

void PortBridge::OnApplicationClosed()
{
    if (m_bAppOpen)
        OnAllSlavesClosed(true);
    UpdateWatches();
}

// As a serial port drains its output on close (the tty layer's closing_wait), the link stays
// until the device has acknowledged every byte the application wrote, or the port's closing
// wait is over. What the device sends meanwhile is taken and thrown away, as a closed port's
// UART does.
void PortBridge::OnAllSlavesClosed(bool leftInPty)
{
    m_bAppOpen = false;
    m_bDraining = leftInPty;
    m_status.droppedClosed += m_toApp.size();
    m_toApp.clear();
    m_settings.line.reset();
    m_settings.outputs = m_end->Outputs();  // as the last close left them (HUPCL drops them)
    m_link.ModemChanged();
    // What waited for the application that left is not for the next one. The discard may open
    // the port: unheard, and an application that opened it meanwhile is found by asking.
    m_end->ForgetOpens(*this);
    m_end->DiscardToApplication();
    if (std::string error; !m_end->WatchOpens(*this, error))
        Log(error);
    if (m_end->ApplicationHasOpen()) {
        OnSlaveOpened();
        return;
    }
    const Clock::time_point now = Clock::now();
    if (!Sending()) {
        EndLink();
        return;
    }
    const auto wait = m_settings.options.closingWait;
    m_closing = Closing{wait ? now + *wait : Clock::time_point::max(), now + kFirstAckCheck, kFirstAckCheck};
    ContinueClosing(now);
}

bool PortBridge::Sending() const
{
    return m_bDraining || m_held.Size() > 0 || (m_link.Carrying() && !m_link.Drained());
}

void PortBridge::ContinueClosing(Clock::time_point now)
{
    if (!m_closing)
        return;
    const bool sending = Sending();
    if (sending && now < m_closing->until)
        return;
    m_closing.reset();
    if (sending) {
        // The bytes the link had taken and the device not: counted as given to it no longer.
        const std::size_t unsent = m_link.Carrying() ? m_link.Unsent() : 0;
        const std::size_t taken = std::min<std::uint64_t>(unsent, m_status.linkToDevice);
        m_status.toDevice -= taken;
        m_status.linkToDevice -= taken;
        const std::size_t dropped = m_held.Clear() + unsent + m_end->DiscardFromApplication();
        m_bDraining = false;
        m_status.droppedFull += dropped;
        Log(std::to_string(dropped) + " bytes not sent to the device within the closing wait: dropped");
        m_host.Forget(m_link.Fd());
        m_link.Abort();
        EndLink();
    } else if (m_link.Carrying()) {
        m_link.Finish(now);  // the device hears the end; the link goes once it answers it
        m_reconnectAt.reset();
        m_downSince.reset();
    } else {
        EndLink();
    }
}

void PortBridge::EndLink()
{
    m_status.droppedStale += m_held.Clear();
    m_downSince.reset();
    m_reconnectAt.reset();
    m_backoff = std::chrono::seconds(1);
    Disconnect();
}

void PortBridge::Connect()
{
    Disconnect();
    const auto port = DeviceTcpPort();
    if (!port) {
        const std::string devicePort = std::to_string(m_settings.mapping.devicePort);
        After(DeviceLink::Outcome::Failed, "serial port " + devicePort + " is at no TCP port (" +
                                               std::to_string(m_settings.tcpPortBase) + " + " + devicePort +
                                               " is outside 1 to 65535)");
        return;
    }
    std::string error;
    After(m_link.Open(m_settings.mapping.address, *port, Clock::now(), error), error);
}

void PortBridge::Disconnect()
{
    m_status.linkSince.clear();
    if (m_link.IsOpen())
        m_host.Forget(m_link.Fd());
    m_link.Close();
}

void PortBridge::After(DeviceLink::Outcome outcome, const std::string& error)
{
    const Clock::time_point now = Clock::now();
    if (outcome == DeviceLink::Outcome::Finished) {
        Log("closed in order");
        Disconnect();
        return;
    }
    if (outcome == DeviceLink::Outcome::Connected) {
        m_backoff = std::chrono::seconds(1);
        ++m_status.connects;
        m_status.linkToDevice = m_status.linkFromDevice = 0;
        m_status.linkSince = WallClock();
    } else if (outcome == DeviceLink::Outcome::Failed) {
        if (m_link.IsOpen() && !m_link.Connecting())
            ++m_status.disconnects;
        m_status.error = error;
        m_status.errorTime = WallClock();
        m_status.linkSince.clear();
        Log(error);
        Disconnect();
        if (WantsLink()) {
            // The application keeps its port; the link comes back when the device does.
            m_downSince = m_downSince.value_or(now);
            m_reconnectAt = now + m_backoff;
            m_backoff = std::min(m_backoff * 2, kMaxBackoff);
        }
        return;
    }
    if (m_link.Carrying())
        FlushHeld(now);
    ContinueClosing(now);
}

LinkState PortBridge::State() const
{
    if (m_link.IsOpen())
        return m_link.State();
    return WantsLink() ? LinkState::Unreachable : LinkState::NoApplication;
}

std::optional<Clock::time_point> PortBridge::Deadline() const
{
    std::optional<Clock::time_point> next = Earliest(m_reconnectAt, m_link.Deadline());
    // Decrypted bytes left in the TLS layer when the application had no room: read once it has.
    // Due at once, as a time that stays put: the loop compares it with a `now` taken before.
    if (m_link.HasPending() && m_toApp.size() < kBufferLimit)
        next = Earliest(next, Clock::time_point{});
    if (m_closing)
        next = Earliest(next, std::min(m_closing->until, m_closing->checkAt));
    if (m_downSince)
        next = Earliest(next, m_held.NextExpiry(*m_downSince, m_settings.options.hold));
    return Earliest(next, m_end ? m_end->Deadline() : std::nullopt);
}

void PortBridge::OnTime(Clock::time_point now)
{
    if (const auto at = m_end ? m_end->Deadline() : std::nullopt; at && *at <= now) {
        m_end->OnTime(now);
        OnMasterEvents(0);  // what the end's time brought: a break's end, a read done, bytes for either side
    }
    if (m_reconnectAt && *m_reconnectAt <= now) {
        m_reconnectAt.reset();
        Connect();
    }
    if (const auto at = m_link.Deadline(); at && *at <= now) {
        std::string error;
        After(m_link.OnTime(now, error), error);
    }
    if (m_downSince)
        m_status.droppedStale += m_held.DropStale(now, *m_downSince, m_settings.options.hold);
    if (m_closing && std::min(m_closing->until, m_closing->checkAt) <= now) {
        m_closing->every = std::min<Clock::duration>(m_closing->every * 2, kMaxAckCheck);
        m_closing->checkAt = now + m_closing->every;
        ContinueClosing(now);
    }
    if (m_link.HasPending() && m_toApp.size() < kBufferLimit)
        OnTcpEvents(EPOLLIN);
    UpdateWatches();
}

PortStatus PortBridge::Status() const
{
    PortStatus status = m_status;
    status.state = LinkStateName(State());
    status.device = DeviceName();
    status.kind = m_end ? PortKindName(m_end->Kind()) : "";
    status.lineState = Hex(m_link.LineState());
    status.modemState = Hex(m_link.ModemState());
    status.unconfirmed = m_link.Unconfirmed();
    status.tls = m_link.Tls();
    return status;
}

void PortBridge::Log(const std::string& line)
{
    std::size_t suppressed = 0;
    const bool allowed = m_logLimit.Allow(Clock::now(), suppressed);
    if (suppressed > 0)
        m_host.Log(mavo::ComName(m_com) + ": " + std::to_string(suppressed) + " lines not logged");
    if (allowed)
        m_host.Log(mavo::ComName(m_com) + ": " + line);
}

}  // namespace lumo
