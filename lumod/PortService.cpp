#include "lumod/PortService.h"

#include "lumo/LumoStore.h"
#include "lumo/ServicePaths.h"
#include "lumo/ServiceProtocol.h"
#include "lumo/SmallFiles.h"
#include "lumo/SystemPorts.h"
#include "res/Strings.h"

#include <algorithm>
#include <grp.h>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumo {
namespace {

namespace text = mavo::text;

std::optional<gid_t> GroupId(const std::string& name)
{
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->gr_gid;
    return std::nullopt;
}

// Reads every inotify event waiting on `fd`, calling `each` for each.
template <typename Each>
void DrainInotify(int fd, Each each)
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            each(*event);
        }
    }
}

// The name a port's pseudo-terminal is kept under.
std::string PortName(int com)
{
    return "COM" + std::to_string(com);
}

// This process's program by its path: after an upgrade replaced it, the path names the new one.
std::string OwnProgram()
{
    char path[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string program(path, length > 0 ? static_cast<std::size_t>(length) : 0);
    constexpr std::string_view kReplaced = " (deleted)";
    if (program.size() > kReplaced.size() && program.ends_with(kReplaced))
        program.resize(program.size() - kReplaced.size());
    return program;
}

// One byte from `fd` within `wait`: -1 when none came.
int ReadStatus(int fd, std::chrono::milliseconds wait)
{
    const auto deadline = Clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        unsigned char status = 0;
        if (ready <= 0 || ::read(fd, &status, 1) != 1)
            return -1;
        return status;
    }
}

}  // namespace

PortService::PortService(ServiceLayout layout, HandedDescriptors handed)
    : m_scope(layout.scope), m_storePath(std::move(layout.store)), m_runDirectory(std::move(layout.runDirectory)),
      m_configPath(std::move(layout.config)), m_store(m_storePath, m_scope == Scope::System ? 0644 : 0600),
      m_control(
          m_loop,
          [this](int client, std::string_view request, const PeerCredentials& peer) {
              return Answer(client, request, peer);
          },
          [this](int client) { StopWatching(client); }, [this](const std::string& line) { Log(line); }),
      m_handed(std::move(handed)), m_program(OwnProgram())
{
}

PortService::~PortService()
{
    m_bridges.clear();  // each takes its link away and hangs up its applications
    for (const int fd : {m_slaveEvents, m_storeWatch})
        if (fd >= 0)
            ::close(fd);
}

void PortService::Log(const std::string& line)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    std::fprintf(stderr, "lumod %s %s\n", stamp, line.c_str());
}

int PortService::Start(std::string& error)
{
    if (const int locked = m_locks.Take(m_storePath, m_runDirectory, m_scope == Scope::System, m_handed, error);
        locked != 1)
        return locked;
    if (!m_kept.Open(error))
        return -1;
    if (const int stoppedAt = m_handed.Take(handed::kStoppedAt); stoppedAt >= 0) {
        m_unreadSince = TimeFromDescriptor(stoppedAt);
        ::close(stoppedAt);
        if (!m_kept.Remove(handed::kStoppedAt, error))
            Log(error);
    }
    if (!m_loop.Open(error))
        return -1;
    m_slaveEvents = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_storeWatch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_slaveEvents < 0 || m_storeWatch < 0) {
        error = std::string("inotify: ") + std::strerror(errno);
        return -1;
    }
    if (!WatchStoreDirectory()) {
        error = DirectoryOf(m_storePath) + ": " + std::strerror(errno);
        return -1;
    }
    LoadConfig();
    if (m_scope == Scope::System) {
        if (!m_store.CreateIfMissing()) {
            error = m_storePath + ": cannot be made: " + std::strerror(errno);
            return -1;
        }
        m_adminGroup = GroupId(m_config.adminGroup);
        m_portGroup = GroupId(m_config.portGroup);
        if (!m_portGroup)
            Log("group " + m_config.portGroup + " does not exist: the ports are their service's alone");
        if (!m_adminGroup)
            Log("group " + m_config.adminGroup + " does not exist: only root may change the mappings");
    }
    // This service holds the run directory's lock: a socket left there is a dead one's. The
    // machine's answers everyone, and decides who may change what from who is asking.
    if (!m_control.Open(ControlSocketPath(m_runDirectory), m_scope == Scope::System ? 0666 : 0600, error))
        return -1;
    m_loop.Watch(m_slaveEvents, EPOLLIN, [this](std::uint32_t) { OnSlaveEvents(); });
    m_loop.Watch(m_storeWatch, EPOLLIN, [this](std::uint32_t) { OnStoreDirectoryEvents(); });
    FollowStore();
    CloseUnclaimed();
    if (!m_config.metricsFile.empty())
        m_metrics.emplace(m_config.metricsFile);
    if (!m_kept.Ready(error))
        Log(error);
    Log("serving " + m_storePath + " in " + m_runDirectory);
    OnTime(Clock::now());  // starts the idle count when nothing is mapped
    return 1;
}

bool PortService::WatchStoreDirectory()
{
    // The store is replaced by a rename, so its folder is what can be watched.
    const std::string directory = DirectoryOf(m_storePath);
    return MakeDirectories(directory) &&
           ::inotify_add_watch(m_storeWatch, directory.c_str(),
                               IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE) >= 0;
}

void PortService::LoadConfig()
{
    std::string text;
    if (ReadSmallFile(m_configPath, text) != ReadResult::Read)
        return;
    std::vector<std::string> problems;
    m_config = ParseServiceConfig(text, problems);
    for (const std::string& problem : problems)
        Log(m_configPath + ": " + problem);
}

void PortService::FollowStore()
{
    std::string text;
    Mappings mappings;
    switch (ReadSmallFile(m_storePath, text)) {
    case ReadResult::Missing:
        break;
    case ReadResult::Failed:
        Log(m_storePath + ": cannot be read; the ports stay as they are");
        return;
    case ReadResult::Read:
        if (!ParseStore(text, mappings)) {
            Log(m_storePath + ": does not parse; the ports stay as they are");
            return;
        }
        break;
    }
    for (auto bridge = m_bridges.begin(); bridge != m_bridges.end();) {
        if (!mappings.count(bridge->first)) {
            Log("COM" + std::to_string(bridge->first) + ": mapping deleted");
            // Kept elsewhere, the port would not hang up its applications.
            if (std::string error; !m_kept.Remove(PortName(bridge->first), error))
                Log(error);
            bridge = m_bridges.erase(bridge);
        } else {
            ++bridge;
        }
    }
    for (const auto& [com, mapping] : mappings) {
        if (const auto existing = m_bridges.find(com); existing != m_bridges.end()) {
            existing->second->Update(mapping, m_config.Port(com), m_config.tcpPortBase);
            continue;
        }
        if (auto bridge = MakeBridge(com, mapping)) {
            m_bridges.emplace(com, std::move(bridge));
            Tap(com);
        }
    }
}

std::unique_ptr<PortBridge> PortService::MakeBridge(int com, const Mapping& mapping)
{
    const auto made = [&] {
        return std::make_unique<PortBridge>(com, mapping, m_config.Port(com), m_config.tcpPortBase,
                                            static_cast<BridgeHost&>(*this));
    };
    const std::string name = PortName(com);
    const PtyEnd::Access access{m_scope == Scope::User, m_portGroup};
    const std::string link = PortLinkPath(m_runDirectory, com);
    std::string error;
    if (const int kept = m_handed.Take(name); kept >= 0) {
        auto bridge = made();
        if (bridge->Adopt(kept, link, access, m_unreadSince, error))
            return bridge;  // still kept by the supervisor, which hands it back at every start
        Log(name + ": the descriptor handed back is closed: " + error);
        if (!m_kept.Remove(name, error))
            Log(error);
    }
    auto bridge = made();
    if (!bridge->Open(link, access, error)) {
        Log(name + ": " + error);
        return nullptr;
    }
    if (!m_kept.Keep(name, bridge->MasterFd(), error))
        Log(name + ": " + error);
    return bridge;
}

void PortService::CloseUnclaimed()
{
    for (const auto& [name, fd] : m_handed.TakeRest()) {
        Log(name + ": handed back, and no port of that name is mapped: closed");
        ::close(fd);
        if (std::string error; !m_kept.Remove(name, error))
            Log(error);
    }
}

void PortService::Watch(int com, int fd, std::uint32_t events)
{
    m_loop.Watch(fd, events, [this, com, fd](std::uint32_t happened) {
        const auto bridge = m_bridges.find(com);
        if (bridge == m_bridges.end())
            return;
        if (fd == bridge->second->MasterFd())
            bridge->second->OnMasterEvents(happened);
        else if (fd == bridge->second->TcpFd())
            bridge->second->OnTcpEvents(happened);
    });
}

void PortService::Forget(int fd)
{
    m_loop.Forget(fd);
}

int PortService::WatchSlave(int com, const std::string& slavePath)
{
    const int watch = ::inotify_add_watch(m_slaveEvents, slavePath.c_str(), IN_OPEN);
    if (watch >= 0)
        m_slaveWatches[watch] = com;
    return watch;
}

void PortService::ForgetSlave(int watch)
{
    ::inotify_rm_watch(m_slaveEvents, watch);
    m_slaveWatches.erase(watch);
}

void PortService::OnSlaveEvents()
{
    DrainInotify(m_slaveEvents, [this](const inotify_event& event) {
        const auto com = m_slaveWatches.find(event.wd);
        if (!(event.mask & IN_OPEN) || com == m_slaveWatches.end())
            return;
        if (const auto bridge = m_bridges.find(com->second); bridge != m_bridges.end())
            bridge->second->OnSlaveOpened();
    });
}

void PortService::OnStoreDirectoryEvents()
{
    const std::string storeName = m_storePath.substr(m_storePath.rfind('/') + 1);
    bool storeChanged = false;
    bool folderGone = false;
    DrainInotify(m_storeWatch, [&](const inotify_event& event) {
        folderGone = folderGone || (event.mask & IN_IGNORED);
        // Only the store itself: files beside it (locks, an editor's backup) change no port.
        storeChanged = storeChanged || (event.len > 0 && storeName == event.name);
    });
    // The folder was removed: the store is gone with it, and a new folder is watched afresh.
    if (folderGone && !WatchStoreDirectory())
        Log(DirectoryOf(m_storePath) + ": cannot be watched: " + std::strerror(errno));
    if (storeChanged || folderGone)
        FollowStore();
}

ControlServer::Reply PortService::Answer(int client, std::string_view line, const PeerCredentials& peer)
{
    const ControlRequest request = ParseControlRequest(line);
    switch (request.kind) {
    case ControlRequest::Kind::Ping:
        return {std::string(answer::kPong) + " " + m_storePath + "\n"};
    case ControlRequest::Kind::Status:
        return {Status()};
    case ControlRequest::Kind::Stop:
        if (!MayChange(peer))
            return {FormatChangeAnswer({ChangeAnswer::Kind::Refused, {text::kReasonMayNotStop, {m_config.adminGroup}}})};
        m_loop.Stop();
        return {std::string(answer::kStopping) + "\n"};
    case ControlRequest::Kind::Restart:
        return Restart(peer);
    case ControlRequest::Kind::Change:
        return {FormatChangeAnswer(Change(request.change, peer))};
    case ControlRequest::Kind::Watch:
        return Watch(client, request.com, peer);
    case ControlRequest::Kind::Unknown:
        break;
    }
    return {std::string(answer::kUnknown) + "\n"};
}

// Hands every port to a new service of this program, which takes over the locks as they are
// held. The device links go first: a device server takes one connection at a time, and the
// new service makes its own. What applications write meanwhile waits in their pseudo-terminals.
ControlServer::Reply PortService::Restart(const PeerCredentials& peer)
{
    const auto refused = [](Reason reason) {
        return ControlServer::Reply{FormatChangeAnswer({ChangeAnswer::Kind::Refused, std::move(reason)})};
    };
    if (!MayChange(peer))
        return refused({text::kReasonMayNotRestart, {std::to_string(peer.uid)}});
    if (m_scope == Scope::System || m_kept.Active())
        return refused({text::kReasonRestartsWithUnit,
                        {std::string("systemctl ") + (m_scope == Scope::System ? "" : "--user ") + "restart lumod"}});
    const auto failed = [](const std::string& why) {
        return ControlServer::Reply{FormatChangeAnswer({ChangeAnswer::Kind::Failed, {text::kReasonRestartFailed, {why}}})};
    };
    HandedDescriptors ports;
    for (const auto& [com, bridge] : m_bridges) {
        const int copy = ::fcntl(bridge->MasterFd(), F_DUPFD_CLOEXEC, 3);
        if (copy < 0)
            return failed(std::string("descriptors: ") + std::strerror(errno));
        ports.Add(PortName(com), copy);
    }
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return failed(std::string("pipe: ") + std::strerror(errno));
    m_bridges.clear();  // the copies keep the applications' ports
    const Clock::time_point stopped = Clock::now();
    auto fds = ports.List();
    const auto locks = m_locks.ForSuccessor();
    fds.insert(fds.end(), locks.begin(), locks.end());
    fds.emplace_back(handed::kReport, report[1]);
    const int stoppedAt = TimeInDescriptor(stopped);
    if (stoppedAt >= 0)
        fds.emplace_back(handed::kStoppedAt, stoppedAt);
    std::string error;
    const pid_t successor = RunWithDescriptors(m_program, {"--foreground"}, fds, error);
    ::close(report[1]);
    if (stoppedAt >= 0)
        ::close(stoppedAt);
    const int status = successor > 0 ? ReadStatus(report[0], kSuccessorWait) : -1;
    ::close(report[0]);
    if (status == 0) {
        Log("ports handed to process " + std::to_string(successor) + " of " + m_program);
        m_loop.Stop();
        return {std::string(answer::kRestarted) + " " + std::to_string(successor) + "\n"};
    }
    if (successor > 0) {
        ::kill(successor, SIGKILL);
        ::waitpid(successor, nullptr, 0);
        error = m_program + " did not start serving";
    }
    // The ports come back here as they were.
    for (const auto& [name, fd] : ports.TakeRest())
        m_handed.Add(name, fd);
    m_unreadSince = stopped;
    FollowStore();
    CloseUnclaimed();
    Log("restart failed: " + error);
    return failed(error);
}

// Who may watch a port's bytes: whoever may change it.
ControlServer::Reply PortService::Watch(int client, int com, const PeerCredentials& peer)
{
    const auto bridge = m_bridges.find(com);
    if (!MayChange(peer))
        return {FormatChangeAnswer(
            {ChangeAnswer::Kind::Refused, {text::kReasonMayNotWatch, {std::to_string(peer.uid), m_config.adminGroup}}})};
    if (bridge == m_bridges.end())
        return {FormatChangeAnswer({ChangeAnswer::Kind::Refused, {text::kReasonNotMapped, {std::to_string(com)}}})};
    m_watchers.Add(client, com);
    Tap(com);
    std::string first;
    FormatWatchEvent({WatchTime(), WatchEvent::Kind::Baud, {}, bridge->second->Baud()}, first);
    return {first, true};
}

// A port's bytes are copied only while someone watches it.
void PortService::Tap(int com)
{
    const auto bridge = m_bridges.find(com);
    if (bridge == m_bridges.end())
        return;
    if (m_watchers.Watched(com))
        bridge->second->SetTap([this, com](WatchEvent::Kind kind, std::string_view bytes, std::uint32_t baud) {
            m_watchers.Forward(com, kind, bytes, baud);
        });
    else
        bridge->second->SetTap(nullptr);
}

void PortService::StopWatching(int client)
{
    if (const auto com = m_watchers.Remove(client))
        Tap(*com);
}

bool PortService::MayChange(const PeerCredentials& peer) const
{
    if (peer.uid == 0 || peer.uid == ::getuid())
        return true;
    return m_adminGroup && (peer.gid == *m_adminGroup ||
                            std::find(peer.groups.begin(), peer.groups.end(), *m_adminGroup) != peer.groups.end());
}

ChangeAnswer PortService::Change(const ChangeRequest& change, const PeerCredentials& peer)
{
    if (!MayChange(peer))
        return {ChangeAnswer::Kind::Refused,
                {text::kReasonMayNotChange, {std::to_string(peer.uid), m_config.adminGroup}}};
    if (change.mapping && TakenBySystem(change.com))
        return {ChangeAnswer::Kind::Refused, {text::kReasonSystemPort, {std::to_string(change.com)}}};
    const bool changed =
        m_store.Change([&change](Mappings& mappings) { return ApplyMapping(mappings, change.com, change.mapping); });
    if (!changed)
        return {ChangeAnswer::Kind::Failed, {text::kReasonServiceStoreNotChanged, {m_storePath}}};
    Log("user " + std::to_string(peer.uid) + ": " + FormatChangeRequest(change));
    FollowStore();
    return {ChangeAnswer::Kind::Done, {}};
}

std::string PortService::Status() const
{
    std::string status;
    for (const auto& [com, bridge] : m_bridges)
        status += FormatStatusLine(com, bridge->Status()) + '\n';
    return status;
}

void PortService::WriteMetrics()
{
    std::map<int, PortStatus> ports;
    for (const auto& [com, bridge] : m_bridges)
        ports.emplace(com, bridge->Status());
    std::string error;
    if (!m_metrics->Update(FormatMetrics(ports), error))
        Log(error);
}

std::optional<Clock::time_point> PortService::NextDeadline() const
{
    std::optional<Clock::time_point> next = m_control.Deadline();
    if (m_metrics && (!next || m_metricsAt < *next))
        next = m_metricsAt;
    if (m_idleSince && (!next || *m_idleSince + kIdleExit < *next))
        next = *m_idleSince + kIdleExit;
    for (const auto& [com, bridge] : m_bridges) {
        const auto at = bridge->Deadline();
        if (at && (!next || *at < *next))
            next = at;
    }
    return next;
}

void PortService::OnTime(Clock::time_point now)
{
    m_control.OnTime(now);
    if (m_metrics && m_metricsAt <= now) {
        m_metricsAt = now + kMetricsInterval;
        WriteMetrics();
    }
    for (const auto& [com, bridge] : m_bridges) {
        const auto at = bridge->Deadline();
        if (at && *at <= now)
            bridge->OnTime(now);
    }
    // The machine's service runs from boot whether or not anything is mapped.
    if (m_scope == Scope::System || !m_bridges.empty() || m_control.Clients() > 0) {
        m_idleSince.reset();
    } else if (!m_idleSince) {
        m_idleSince = now;
    } else if (now - *m_idleSince >= kIdleExit) {
        Log("nothing mapped and nobody asking: ending");
        m_loop.Stop();
    }
}

int PortService::Run()
{
    const int status = m_loop.Run([this] { return NextDeadline(); }, [this](Clock::time_point now) { OnTime(now); },
                                  [this](const std::string& line) { Log(line); });
    // The supervisor keeps the ports: the next service learns since when no one read them.
    if (m_kept.Active() && !m_bridges.empty()) {
        const int stoppedAt = TimeInDescriptor(Clock::now());
        std::string error;
        if (stoppedAt < 0 || !m_kept.Remove(handed::kStoppedAt, error) ||
            !m_kept.Keep(handed::kStoppedAt, stoppedAt, error))
            Log("the time of stopping is not kept: " + error);
        if (stoppedAt >= 0)
            ::close(stoppedAt);
    }
    return status;
}

}  // namespace lumo
