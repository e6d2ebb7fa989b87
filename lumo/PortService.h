#pragma once
// The port service: one event loop (epoll, no threads, nothing woken while nothing happens)
// that keeps a bridge for every mapped COM port, follows the store as any program changes it,
// and answers on a control socket that only its user can open.

#include "lumo/PortBridge.h"

#include <map>
#include <memory>
#include <set>
#include <string>

namespace lumo {

class PortService : private BridgeHost {
public:
    // With no mapping and no client, the service ends itself after this long.
    static constexpr auto kIdleExit = std::chrono::seconds(60);

    PortService(std::string storePath, std::string runDirectory, std::string configPath);
    ~PortService() override;

    // Takes the store's lock, makes the control socket and reads the mappings. 1: started;
    // 0: another service runs for this store (nothing done); -1: failed, with the reason.
    int Start(std::string& error);
    // Runs until stopped (a signal, "stop", or idle): the exit status.
    int Run();

private:
    struct Watched {
        int com;
        std::uint32_t events;
    };

    // BridgeHost
    void Watch(int com, int fd, std::uint32_t events) override;
    void Forget(int fd) override;
    int WatchSlave(int com, const std::string& slavePath) override;
    void ForgetSlave(int watch) override;
    void Log(const std::string& line) override;

    bool WatchStoreDirectory();
    void LoadConfig();
    void FollowStore();
    void OnStoreDirectoryEvents();
    void OnSlaveEvents();
    void OnControlConnection();
    void OnControlClient(int fd);
    void CloseClient(int fd);
    std::string Status() const;
    std::optional<Clock::time_point> NextDeadline() const;

    std::string m_storePath;
    std::string m_runDirectory;
    std::string m_configPath;
    ServiceConfig m_config;

    int m_epoll = -1;
    int m_lock = -1;
    int m_signals = -1;
    int m_storeWatch = -1;  // inotify on the store's directory
    int m_slaveEvents = -1; // inotify on the slaves' nodes
    int m_control = -1;
    std::map<int, std::unique_ptr<PortBridge>> m_bridges;  // by COM number
    std::map<int, Watched> m_watched;                     // by descriptor
    std::map<int, int> m_slaveWatches;                    // inotify watch -> COM number
    std::map<int, std::string> m_clients;                 // control connection -> request so far
    bool m_bStopping = false;
    std::optional<Clock::time_point> m_idleSince;
};

}  // namespace lumo
