#pragma once
// The port service: keeps a bridge for every COM port mapped in the store, follows the store
// as any program changes it, and answers on a control socket. A user's service is that user's
// alone; the machine's serves every program, writes its store itself on behalf of root and the
// members of its admin group, and lets the members of its port group open the ports.

#include "lumo/ServicePaths.h"
#include "lumo/StoreFile.h"
#include "lumod/ConfigFile.h"
#include "lumod/ControlServer.h"
#include "lumod/DescriptorStore.h"
#include "lumod/EventLoop.h"
#include "lumod/MetricsFile.h"
#include "lumod/PortBridge.h"
#include "lumod/PortWatchers.h"
#include "lumod/ServiceLocks.h"

#include <map>
#include <memory>
#include <string>

namespace lumo {

class PortService : private BridgeHost {
public:
    // With no mapping and no client, the service ends itself after this long.
    static constexpr auto kIdleExit = std::chrono::seconds(60);
    // How often the metrics file is brought up to date (written only when it changed).
    static constexpr auto kMetricsInterval = std::chrono::seconds(5);

    // How long a restart waits for the new service to serve before it gives up on it.
    static constexpr auto kSuccessorWait = std::chrono::seconds(10);

    // `handed`: what a supervisor or the service before this one passed on at start.
    PortService(ServiceLayout layout, HandedDescriptors handed);
    ~PortService() override;

    // Takes the store's and the run directory's locks, makes the control socket and reads the
    // mappings. 1: started; 0: a service already runs for this store (nothing done); -1:
    // failed, with the reason (also when another store's service holds the run directory).
    int Start(std::string& error);
    // Runs until stopped (a signal, "stop", or idle): the exit status.
    int Run();

private:
    // BridgeHost
    void Watch(int com, int fd, std::uint32_t events) override;
    void Forget(int fd) override;
    int WatchSlave(int com, const std::string& slavePath) override;
    void ForgetSlave(int watch) override;
    void Log(const std::string& line) override;

    bool WatchStoreDirectory();
    // lumod.conf and the changes made through this service over it, read at start: a bad line
    // of either is logged and passed over.
    void LoadConfig();
    // Reads the settings file again and applies it at once (SIGHUP, or "reload" on the control
    // socket), or refuses it whole with the first bad line: then nothing changes.
    ChangeAnswer Reload();
    ChangeAnswer ReloadConfig();
    // Settings that differ from the ones in use reach every mapped port's bridge, and the
    // global ones that can change while the service runs; port_group and port_kind hold for
    // ports made from now on.
    void ApplyConfig(ServiceConfig config);
    // The machine's service: the groups its settings name, looked up.
    void LookUpGroups();
    void FollowStore();
    // Makes the port's bridge, on the pseudo-terminal handed back for it if there is one.
    std::unique_ptr<PortBridge> MakeBridge(int com, const Mapping& mapping);
    void AdoptLink(int com, PortBridge& bridge);
    // Each port's device link that can go to a successor: its socket and its state, by name.
    std::vector<std::pair<std::string, int>> HandOverLinks();
    // Whether this service can serve a port as a character device; why not when it cannot.
    bool CanServeDevices(std::string& why);
    // Closes what was handed back and claimed by no port: the supervisor keeps it no longer.
    void CloseUnclaimed();
    ControlServer::Reply Restart(const PeerCredentials& peer);
    void OnStoreDirectoryEvents();
    void OnSlaveEvents();
    ControlServer::Reply Answer(int client, std::string_view line, std::string_view body, const PeerCredentials& peer);
    ControlServer::Reply Watch(int client, int com, bool follows, const PeerCredentials& peer);
    // Watchers that follow a port hear why the service ends, as far as it knows.
    void TellWatchersTheEnd();
    void StopWatching(int client);
    void Tap(int com);
    ChangeAnswer Change(const ChangeRequest& change, const PeerCredentials& peer);
    // Changes ports' settings by `lines` (see request::kChangeSettings), checked whole, kept in
    // the service's own file and applied at once to the ports whose settings change.
    ChangeAnswer ChangeSettings(std::string_view lines, const PeerCredentials& peer);
    bool MayChange(const PeerCredentials& peer) const;
    std::string Status() const;
    std::optional<Clock::time_point> NextDeadline() const;
    void OnTime(Clock::time_point now);
    void WriteMetrics();

    Scope m_scope;
    std::string m_storePath;
    std::string m_runDirectory;
    std::string m_configPath;
    std::string m_changesPath;
    SettingsInForce m_settings;  // lumod.conf's as last read, and the changes made here
    ServiceConfig m_config;      // the settings in force, m_settings.Config()
    // Whether character devices can be served here: empty, or why not; asked once.
    std::optional<std::string> m_cuse;
    StoreFile m_store;
    std::optional<gid_t> m_adminGroup;  // the machine's service: who may change its mappings
    std::optional<gid_t> m_portGroup;   // and who may open its ports

    EventLoop m_loop;
    ControlServer m_control;
    ServiceLocks m_locks;
    HandedDescriptors m_handed;
    DescriptorStore m_kept;
    std::string m_program;  // this service's program, which a restart runs anew
    std::optional<Clock::time_point> m_unreadSince;  // when the service before stopped reading
    bool m_stopAsked = false;  // by a client: the ports end with the service
    pid_t m_successor = 0;     // the service this one handed its ports to
    double m_handedAt = 0;     // when it stopped watching them, as a watch stream tells time
    int m_storeWatch = -1;  // inotify on the store's directory
    int m_slaveEvents = -1; // inotify on the slaves' nodes
    std::map<int, std::unique_ptr<PortBridge>> m_bridges;  // by COM number
    std::map<int, int> m_slaveWatches;                    // inotify watch -> COM number
    PortWatchers m_watchers{m_control};
    std::optional<Clock::time_point> m_idleSince;
    std::optional<MetricsFile> m_metrics;
    Clock::time_point m_metricsAt;
};

}  // namespace lumo
