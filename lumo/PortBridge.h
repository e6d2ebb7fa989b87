#pragma once
// One mapped COM port made real: a pseudo-terminal that applications open as a serial port,
// bridged over TCP to the serial port of a device server, speaking RFC 2217 (or raw bytes to
// a device that does not). Driven by the service's event loop: it says which descriptors it
// wants watched for what, and when it next needs the time.

#include "lumo/LumoStore.h"
#include "lumo/ServiceConfig.h"
#include "lumo/TelnetCodec.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace lumo {

using Clock = std::chrono::steady_clock;

// What the bridge asks of the event loop.
class BridgeHost {
public:
    virtual ~BridgeHost() = default;
    // Watch `fd` for the given epoll events (0: not at all) on behalf of the port.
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

    PortBridge(int com, const Mapping& mapping, const PortOptions& options, int tcpPortBase, std::string linkPath,
               BridgeHost& host);
    ~PortBridge();
    PortBridge(const PortBridge&) = delete;
    PortBridge& operator=(const PortBridge&) = delete;

    // Makes the pseudo-terminal and its link. False with the reason when it cannot.
    bool Open(std::string& error);
    // A changed mapping: a link to the old device is let go, and made anew if an application waits.
    void Update(const Mapping& mapping, const PortOptions& options, int tcpPortBase);

    void OnMasterEvents(std::uint32_t events);
    void OnTcpEvents(std::uint32_t events);
    void OnSlaveOpened();
    std::optional<Clock::time_point> Deadline() const;
    void OnTime(Clock::time_point now);

    int MasterFd() const { return m_master; }
    int TcpFd() const { return m_tcp; }
    const std::string& LinkPath() const { return m_linkPath; }
    // One line of `key=value` words, the last one `error=` with the rest of the line.
    std::string StatusLine() const;

private:
    enum class Link { NoApplication, Connecting, Negotiating, Rfc2217, TelnetOnly, Raw, Unreachable };

    void Connect();
    void OnConnected();
    void Disconnect();
    void Fail(const std::string& what, int error);
    void LetGo();
    void DecideTelnet();
    void SendLineSettings(bool all);
    void SendNotificationMasks();
    void ReadMaster();
    void ReadTcp();
    void WriteMaster();
    void WriteTcp();
    void MoveAppDataToWire();
    void UpdateWatches();
    void OnAllSlavesClosed();
    bool Connected() const;
    bool AppOpen() const { return m_bAppOpen; }

    int m_com;
    Mapping m_mapping;
    PortOptions m_options;
    int m_tcpPortBase;
    std::string m_linkPath;
    BridgeHost& m_host;

    int m_master = -1;
    int m_slaveWatch = -1;
    std::string m_slavePath;
    int m_tcp = -1;
    Link m_link = Link::NoApplication;
    bool m_bAppOpen = false;
    bool m_bMasterWatched = false;

    TelnetClient m_telnet;
    bool m_bTelnet = false;
    std::string m_toDevice;  // application bytes not yet put on the wire
    std::string m_wire;      // encoded bytes for the device, written in order
    std::string m_toApp;     // serial data for the application

    // The application's line settings as last sent; none before it set any.
    struct LineRequest {
        std::uint32_t baud = 0;
        std::uint8_t stopBits = 0;
        std::uint8_t outboundFlow = 0;
        std::uint8_t inboundFlow = 0;
        bool operator==(const LineRequest&) const = default;
    };
    std::optional<LineRequest> m_appSettings;
    std::optional<LineRequest> m_sentSettings;

    std::optional<Clock::time_point> m_reconnectAt;
    std::optional<Clock::time_point> m_letGoAt;
    std::optional<Clock::time_point> m_decideAt;
    std::optional<Clock::time_point> m_pollAt;
    std::optional<Clock::time_point> m_askStateAt;
    std::chrono::seconds m_backoff{1};

    std::uint64_t m_bytesToDevice = 0;
    std::uint64_t m_bytesFromDevice = 0;
    std::string m_lastError;
    std::string m_lastErrorTime;
};

}  // namespace lumo
