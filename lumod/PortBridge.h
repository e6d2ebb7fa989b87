#pragma once
// One mapped COM port made real: the pseudo-terminal end that applications open, the device
// socket to its device server, and the link session between them, glued with bounded buffers
// (a full way out stops the reading of the way in), the hold on bytes written while the
// device is away, and the pacing of reconnects. Driven by the service's event loop: it says
// which descriptors it wants watched for what, and when it next needs the time.

#include "lumo/LumoStore.h"
#include "lumo/ServiceProtocol.h"
#include "lumod/DeviceSocket.h"
#include "lumod/HoldQueue.h"
#include "lumod/LinkSession.h"
#include "lumod/LogLimiter.h"
#include "lumod/PtyEnd.h"
#include "lumod/ServiceConfig.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace lumo {

// What the bridge asks of the event loop.
class BridgeHost {
public:
    virtual ~BridgeHost() = default;
    // Watch `fd` for the given epoll events on behalf of the port; with none, hang-ups and
    // errors are still heard.
    virtual void Watch(int com, int fd, std::uint32_t events) = 0;
    virtual void Forget(int fd) = 0;
    // Tell the port when its slave side is opened (inotify on the slave's node).
    virtual int WatchSlave(int com, const std::string& slavePath) = 0;
    virtual void ForgetSlave(int watch) = 0;
    virtual void Log(const std::string& line) = 0;
};

class PortBridge {
public:
    // Bytes held in each direction before the side that gives them has to wait.
    static constexpr std::size_t kBufferLimit = 64 * 1024;
    // Bytes taken from one side in one turn of the loop, so that no port starves the others.
    static constexpr std::size_t kTurnBudget = 256 * 1024;

    PortBridge(int com, const Mapping& mapping, const PortOptions& options, int tcpPortBase, BridgeHost& host);
    ~PortBridge();
    PortBridge(const PortBridge&) = delete;
    PortBridge& operator=(const PortBridge&) = delete;

    // Makes the pseudo-terminal and its link. False with the reason when it cannot.
    bool Open(const std::string& linkPath, std::string& error);
    // A changed mapping or options: a link to another device is let go, and made anew if an
    // application waits. Nothing changes for the same ones.
    void Update(const Mapping& mapping, const PortOptions& options, int tcpPortBase);

    void OnMasterEvents(std::uint32_t events);
    void OnTcpEvents(std::uint32_t events);
    void OnSlaveOpened();
    std::optional<Clock::time_point> Deadline() const;
    void OnTime(Clock::time_point now);

    int MasterFd() const { return m_pty.Fd(); }
    int TcpFd() const { return m_socket.Fd(); }
    PortStatus Status() const;

private:
    std::optional<std::uint16_t> DeviceTcpPort() const;
    std::string DeviceName() const;
    LinkState State() const;
    bool Carrying() const { return m_session && m_session->CarriesData(); }
    bool WantsPty() const;
    bool WantsDevice() const;

    void Connect();
    void OnConnected();
    void Disconnect();
    void Fail(const std::string& what, int error);
    void OnAllSlavesClosed();
    void ReadPty();
    void ReadDevice();
    void WriteDevice();
    void WriteApp();
    void FlushHeld(Clock::time_point now);
    void TakeSessionOutput();
    void UpdateWatches();
    void Log(const std::string& line);

    int m_com;
    Mapping m_mapping;
    PortOptions m_options;
    int m_tcpPortBase;
    BridgeHost& m_host;

    PtyEnd m_pty;
    int m_slaveWatch = -1;
    bool m_bAppOpen = false;
    DeviceSocket m_socket;
    bool m_bConnecting = false;
    bool m_bDeviceHungUp = false;
    std::optional<LinkSession> m_session;

    HoldQueue m_held{kBufferLimit};  // the application's bytes while no session carries them
    std::string m_wire;              // encoded bytes for the device, in order
    std::string m_toApp;             // serial data for the application
    std::optional<LineSettings> m_appLine;
    std::optional<Clock::time_point> m_downSince;  // the link failed while an application waited

    std::optional<Clock::time_point> m_reconnectAt;
    std::optional<Clock::time_point> m_letGoAt;
    std::optional<Clock::time_point> m_pollAt;
    std::optional<Clock::time_point> m_livenessAt;
    std::chrono::seconds m_backoff{1};

    PortStatus m_status;  // counters, last line and modem state, last error
    LogLimiter m_logLimit;
};

}  // namespace lumo
