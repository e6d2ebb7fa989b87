#pragma once
// One mapped COM port made real: the pseudo-terminal end that applications open and the device
// link to its device server, glued with bounded buffers (a full way out stops the reading of
// the way in), the hold on bytes written while the device is away, and the pacing of
// reconnects. Driven by the service's event loop: it says which descriptors it wants watched
// for what, and when it next needs the time. The transfer of data itself is PortTransfer.cpp.

#include "lumo/LumoStore.h"
#include "lumo/ServiceProtocol.h"
#include "lumod/DeviceLink.h"
#include "lumod/HoldQueue.h"
#include "lumod/LogLimiter.h"
#include "lumod/PortSettings.h"
#include "lumod/AppEnd.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumo {

// What the bridge asks of the event loop.
class BridgeHost {
public:
    virtual ~BridgeHost() = default;
    // Watch `fd` for the given epoll events on behalf of the port; with none, hang-ups and
    // errors are still heard.
    virtual void Watch(int com, int fd, std::uint32_t events) = 0;
    virtual void Forget(int fd) = 0;
    // Tell the port when its node is opened or closed (inotify), for an end that cannot.
    virtual int WatchSlave(int com, const std::string& node) = 0;
    virtual void ForgetSlave(int watch) = 0;
    virtual void Log(const std::string& line) = 0;
};

class PortBridge final : private OpenWatcher, private AppEndListener {
public:
    // Bytes held for the application before the device's side has to wait, and held for the
    // device while no link carries them.
    static constexpr std::size_t kBufferLimit = 64 * 1024;
    // Bytes taken from the application in one turn of the loop, so that no port starves the others.
    static constexpr std::size_t kTurnBudget = 256 * 1024;

    PortBridge(int com, const Mapping& mapping, const PortOptions& options, int tcpPortBase, BridgeHost& host);
    ~PortBridge() override;
    PortBridge(const PortBridge&) = delete;
    PortBridge& operator=(const PortBridge&) = delete;

    // Takes the application's end, made at `linkPath`, and hears of its opens from now on.
    // `kept`: it is the one the service before this one left, and what the application wrote
    // since `unreadSince` (when that service stopped reading; now when unknown) is held as if
    // the device had been away since. False with the reason.
    bool Attach(std::unique_ptr<AppEnd> end, const std::string& linkPath, bool kept,
                std::optional<Clock::time_point> unreadSince, std::string& error);
    AppEndListener& Listener() { return *this; }
    // For a successor, when the service ends: a copy of the device link's socket with where
    // its conversation stands and what the application was not yet given, so that nothing
    // either side had on its way is lost; -1 when the link cannot go over (none, or TLS).
    int HandOverLink(std::string& state);
    // Goes on with the link a predecessor handed over (`fd` owned from now on), before the
    // port's end is attached. False with the reason; the port then makes a link of its own.
    bool AdoptLink(int fd, const std::string& state, std::string& error);
    // A changed mapping or options: a link to another device (or by another protocol, or TLS
    // otherwise) is let go, and made anew if an application waits; the rest holds on the link
    // there is. Nothing changes for the same ones.
    void Update(const Mapping& mapping, const PortOptions& options, int tcpPortBase);

    void OnMasterEvents(std::uint32_t events);
    void OnTcpEvents(std::uint32_t events);
    void OnSlaveOpened();
    // A descriptor of the slave was closed: maybe the last, while what it wrote still waits.
    void OnSlaveClosed();
    std::optional<Clock::time_point> Deadline() const;
    void OnTime(Clock::time_point now);

    // Hears of every chunk that crosses the port and of each baud rate the application sets,
    // while set; with none set, nothing is copied.
    using Tap = std::function<void(WatchEvent::Kind kind, std::string_view bytes, std::uint32_t baud)>;
    void SetTap(Tap tap) { m_tap = std::move(tap); }
    // The baud rate the application last set; 0 before it set any.
    std::uint32_t Baud() const { return m_settings.line ? m_settings.line->baud : 0; }

    int MasterFd() const { return m_end ? m_end->Fd() : -1; }
    int TcpFd() const { return m_link.Fd(); }
    PortStatus Status() const;

private:
    std::optional<std::uint16_t> DeviceTcpPort() const;
    std::string DeviceName() const;
    LinkState State() const;
    bool WantsPty() const;
    // An application has the port open, or the last one's bytes still go out.
    bool WantsLink() const { return m_bAppOpen || m_closing; }
    // The pseudo-terminal is read: for an application, or for what the last one left in it.
    bool ReadsPty() const { return m_bAppOpen || m_bDraining; }

    int WatchOpens(const std::string& node) override { return m_host.WatchSlave(m_com, node); }
    void ForgetOpens(int watch) override { m_host.ForgetSlave(watch); }
    void OnApplicationOpened() override { OnSlaveOpened(); }
    void OnApplicationClosed() override;
    // What the application asked besides bytes.
    void ApplyControl(const AppEnd::Control& control);
    void Connect();
    void Disconnect();
    // What the device link reported: a new connection, or a failure that paces the next try.
    void After(DeviceLink::Outcome outcome, const std::string& error);
    // `leftInPty`: heard of before its last bytes were read, which then still go out.
    void OnAllSlavesClosed(bool leftInPty);
    // Bytes of the application's still on their way to the device.
    bool Sending() const;
    void ContinueClosing(Clock::time_point now);
    // No application and nothing to send: the link goes, and what it held with it.
    void EndLink();
    void ReadPty();
    void WriteApp();
    void FlushHeld(Clock::time_point now);
    void UpdateWatches();
    void Log(const std::string& line);

    int m_com;
    PortSettings m_settings;  // the link reads them here
    BridgeHost& m_host;

    std::unique_ptr<AppEnd> m_end;
    bool m_bAppOpen = false;
    bool m_bDraining = false;  // the last application has gone; what it wrote is still read
    DeviceLink m_link{m_settings, [this](const std::string& line) { Log(line); }};

    HoldQueue m_held{kBufferLimit};  // the application's bytes while no link carries them
    std::string m_toApp;             // serial data for the application
    std::optional<Clock::time_point> m_downSince;  // the link failed while an application waited
    std::optional<Clock::time_point> m_unreadSince;  // while adopting: since when what waits was written

    // The application has closed the port and its bytes still go out, until `until` at most.
    struct Closing {
        Clock::time_point until;
        Clock::time_point checkAt;  // the next look at what the device has acknowledged
        Clock::duration every;
    };
    std::optional<Closing> m_closing;
    std::optional<Clock::time_point> m_reconnectAt;
    std::chrono::seconds m_backoff{1};

    PortStatus m_status;  // counters, last line and modem state, last error
    Tap m_tap;
    LogLimiter m_logLimit;
};

}  // namespace lumo
