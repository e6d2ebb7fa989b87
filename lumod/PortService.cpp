/*
 * Runs the mapped ports from one event loop and keeps them in step with the store and the
 * settings. Start takes the locks, opens the loop and the watches, loads the settings, then has
 * FollowStore build a PortBridge for each mapping; Run turns the loop until it stops and then
 * hands links over to the next service. Descriptor events are routed to a bridge by its port
 * number, and time reaches the bridges through NextDeadline and OnTime. A change to the store or
 * the settings ends in FollowStore, which compares the mappings with m_bridges. Descriptors from
 * the service before are claimed by name while bridges are made.
 */
#include "lumod/PortService.h"

#include "common/ComName.h"
#include "lumo/LumoStore.h"
#include "lumo/ServicePaths.h"
#include "lumo/SmallFiles.h"
#include "lumod/CuseEnd.h"
#include "lumod/PtyEnd.h"
#include "res/Strings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <grp.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace lumo {
namespace {

std::optional<gid_t> GroupId(const std::string& name)
{
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    // getgrnam_r also returns 0 when there is no such group and then leaves `found` null, so both
    // are checked.
    if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->gr_gid;
    return std::nullopt;
}

// Reads every inotify event waiting on `fd`, calling `each` for each.
template <typename Each>
void DrainInotify(int fd, Each each)
{
    // read hands over whole events, so the buffer must have room for the largest one, a header
    // with a full file name. The alignment is what the cast below needs.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // The descriptors are made with IN_NONBLOCK: once the queue is empty, read fails with
        // EAGAIN, and that ends the loop instead of blocking the service.
        if (got <= 0)
            return;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Records vary in length, because `len` counts the padded name after the 16-byte
            // header: one with a `len` of 32 moves `at` on by 48, one without a name by 16.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            each(*event);
        }
    }
}

// This process's program by its path: after an upgrade replaced it, the path names the new one.
std::string OwnProgram()
{
    char path[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink writes no terminating zero, so its length sets the string's end; a failure gives an
    // empty program.
    std::string program(path, length > 0 ? static_cast<std::size_t>(length) : 0);
    // Linux adds this to the link's text once the running file has been unlinked or replaced.
    constexpr std::string_view kReplaced = " (deleted)";
    if (program.size() > kReplaced.size() && program.ends_with(kReplaced))
        program.resize(program.size() - kReplaced.size());
    return program;
}

}  // namespace

// Members are initialised in the order the class declares them, so m_scope and m_storePath must be
// declared before m_store, which reads them here.
PortService::PortService(ServiceLayout layout, HandedDescriptors handed)
    : m_scope(layout.scope), m_storePath(std::move(layout.store)), m_runDirectory(std::move(layout.runDirectory)),
      m_configPath(std::move(layout.config)), m_changesPath(std::move(layout.settingChanges)),
      m_store(m_storePath, m_scope == Scope::System ? 0644 : 0600),
      m_control(
          m_loop,
          [this](int client, std::string_view request, std::string_view body, const PeerCredentials& peer) {
              return Answer(client, request, body, peer);
          },
          [this](int client) { StopWatching(client); }, [this](const std::string& line) { Log(line); }),
      m_handed(std::move(handed)), m_program(OwnProgram())
{
}

PortService::~PortService()
{
    // Must come before the closing below: a bridge's destructor calls back into Forget and
    // ForgetSlave, which still need the loop, m_slaveEvents and m_slaveWatches.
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

// Answers 1 when serving and -1 with the reason in `error` on a failure; when the locks are not
// taken, the answer of Take is passed on as it is.
int PortService::Start(std::string& error)
{
    if (const int locked = m_locks.Take(m_storePath, m_runDirectory, m_scope == Scope::System, m_handed, error);
        locked != 1)
        return locked;
    if (!m_kept.Open(error))
        return -1;
    // Taken before FollowStore, since MakeBridge passes m_unreadSince to Attach. It is also
    // removed from the supervisor's store, so that a later start does not take an old time for its
    // own.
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
    // Watched before the store is first read: a change made between the two waits as an event and
    // is followed in the loop's first turns, where the other order would miss it.
    if (!WatchStoreDirectory()) {
        error = DirectoryOf(m_storePath) + ": " + std::strerror(errno);
        return -1;
    }
    LoadConfig();
    if (m_scope == Scope::System && !m_store.CreateIfMissing()) {
        error = m_storePath + ": cannot be made: " + std::strerror(errno);
        return -1;
    }
    // Needed before FollowStore, because MakeBridge gives m_portGroup to the ports it opens.
    LookUpGroups();
    // This service holds the run directory's lock: a socket left there is a dead one's. The
    // machine's answers everyone, and decides who may change what from who is asking.
    if (!m_control.Open(ControlSocketPath(m_runDirectory), m_scope == Scope::System ? 0666 : 0600, error))
        return -1;
    m_loop.Watch(m_slaveEvents, EPOLLIN, [this](std::uint32_t) { OnSlaveEvents(); });
    m_loop.Watch(m_storeWatch, EPOLLIN, [this](std::uint32_t) { OnStoreDirectoryEvents(); });
    m_loop.OnHangUp([this] { Reload(); });
    FollowStore();
    // Only after FollowStore, where the ports claim their descriptors by name; earlier, this would
    // close ports that applications still hold open.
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
    // Also called again after the folder was removed, hence the making of it. A rename into place
    // is heard as IN_MOVED_TO, a write in place as IN_CLOSE_WRITE, and a removal as IN_DELETE or
    // IN_MOVED_FROM.
    return MakeDirectories(directory) &&
           ::inotify_add_watch(m_storeWatch, directory.c_str(),
                               IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE) >= 0;
}

// Lenient, so that the service can start: a file that is missing or cannot be read counts as
// empty, and a bad line is logged while the rest applies. ReloadConfig, which has working settings
// to fall back on, refuses the whole file instead.
void PortService::LoadConfig()
{
    const auto read = [this](const std::string& path, const auto& parse) {
        std::string text;
        if (ReadSmallFile(path, text) != ReadResult::Read)
            text.clear();
        std::vector<ConfigProblem> problems;
        auto parsed = parse(text, problems);
        for (const ConfigProblem& problem : problems)
            Log(path + ": line " + std::to_string(problem.line) + ": " + English(problem.reason) +
                "; the default is kept");
        return parsed;
    };
    m_settings.file = read(m_configPath, ParseSettingsFile);
    m_settings.changes = read(m_changesPath, ParseSettingChanges);
    m_config = m_settings.Config();
}

ChangeAnswer PortService::Reload()
{
    // systemd hears of the reload, and that the service serves again whatever came of it.
    std::string error;
    if (!m_kept.Reloading(error))
        Log(error);
    const ChangeAnswer answer = ReloadConfig();
    if (!m_kept.Ready(error))
        Log(error);
    return answer;
}

// The new file is parsed into a local and put into m_settings only when it has no problem at all,
// so a refusal leaves the running settings untouched. The setting changes are not read again here;
// those already in m_settings are combined with the new file.
ChangeAnswer PortService::ReloadConfig()
{
    namespace text = mavo::text;
    std::string settings;
    if (ReadSmallFile(m_configPath, settings) == ReadResult::Failed) {
        Log(m_configPath + ": cannot be read: nothing changed");
        return {ChangeAnswer::Kind::Failed, {text::kReasonSettingsUnreadable, {m_configPath}}};
    }
    std::vector<ConfigProblem> problems;
    ScopeText file = ParseSettingsFile(settings, problems);
    if (!problems.empty()) {
        for (const ConfigProblem& problem : problems)
            Log(m_configPath + ": line " + std::to_string(problem.line) + ": " + English(problem.reason));
        Log(m_configPath + ": refused whole: nothing changed");
        const ConfigProblem& first = problems.front();
        std::vector<std::string> arguments{m_configPath, std::to_string(first.line), AsArgument(first.reason)};
        if (problems.size() > 1)
            arguments.push_back(std::to_string(problems.size() - 1));
        return {ChangeAnswer::Kind::Refused,
                {problems.size() > 1 ? text::kReasonSettingsRefusedMore : text::kReasonSettingsRefused,
                 std::move(arguments)}};
    }
    m_settings.file = std::move(file);
    ApplyConfig(m_settings.Config());
    Log(m_configPath + ": reloaded");
    return {ChangeAnswer::Kind::Done, {}};
}

void PortService::ApplyConfig(ServiceConfig config)
{
    // Exchanged first, because LookUpGroups and FollowStore below read m_config; `was` remains for
    // the comparisons.
    const ServiceConfig was = std::exchange(m_config, std::move(config));
    if (m_config.adminGroup != was.adminGroup || m_config.portGroup != was.portGroup)
        LookUpGroups();
    if (m_config.metricsFile != was.metricsFile) {
        // The old file stays on disk, as MetricsFile removes nothing. The new one is due at once
        // and is written in the next OnTime.
        m_metrics.reset();
        if (!m_config.metricsFile.empty()) {
            m_metrics.emplace(m_config.metricsFile);
            m_metricsAt = Clock::now();
        }
    }
    // This only logs. The changed options reach the bridges through Update in FollowStore, which
    // keeps the end a port already has; a port's kind is chosen in MakeBridge.
    for (const auto& [com, bridge] : m_bridges)
        if (m_config.Port(com) != was.Port(com) || m_config.tcpPortBase != was.tcpPortBase)
            Log(mavo::ComName(com) + ": settings changed");
    FollowStore();
}

void PortService::LookUpGroups()
{
    if (m_scope != Scope::System)
        return;
    m_adminGroup = GroupId(m_config.adminGroup);
    m_portGroup = GroupId(m_config.portGroup);
    if (!m_portGroup)
        Log("group " + m_config.portGroup + " does not exist: the ports are their service's alone");
    if (!m_adminGroup)
        Log("group " + m_config.adminGroup + " does not exist: only root may change the mappings");
}

// Brings m_bridges in line with the store. With ports 3 and 4 running and 3 and 5 in the store, 4
// is erased, 3 updated and 5 made. Calling it without a change is harmless to the links, as Update
// returns early for equal settings.
void PortService::FollowStore()
{
    std::string text;
    Mappings mappings;
    switch (ReadSmallFile(m_storePath, text)) {
    // No store means no mappings: the empty map goes on and every bridge is removed below. A store
    // that is there but cannot be read or parsed returns instead, so a passing error costs no
    // application its port.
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
            Log(mavo::ComName(bridge->first) + ": mapping deleted");
            // Kept elsewhere, the port would not hang up its applications.
            if (std::string error; !m_kept.Remove(mavo::ComName(bridge->first), error))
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
        // A port that could not be made gets no entry, so the next FollowStore tries it again.
        if (auto bridge = MakeBridge(com, mapping)) {
            m_bridges.emplace(com, std::move(bridge));
            Tap(com);
        }
    }
}

// Tries in turn the descriptor handed back under the port's name, a character device if the kind
// allows it, and a pseudo-terminal. Null when no end could be made, with the reason logged.
std::unique_ptr<PortBridge> PortService::MakeBridge(int com, const Mapping& mapping)
{
    // Attach takes the end over even when it then fails, so after a failure the next attempt
    // starts with a new bridge. Replacing the old one also lets go of a link it had adopted.
    const auto made = [&] {
        return std::make_unique<PortBridge>(com, mapping, m_config.Port(com), m_config.tcpPortBase,
                                            static_cast<BridgeHost&>(*this));
    };
    auto bridge = made();
    const std::string name = mavo::ComName(com);
    const PtyEnd::Access access{m_scope == Scope::User, m_portGroup};
    const std::string link = PortLinkPath(m_runDirectory, com);
    std::string error;
    if (const int kept = m_handed.Take(name); kept >= 0) {
        // Before Attach, which looks whether an application still has the port open and then
        // either carries on with this link or ends it.
        AdoptLink(com, *bridge);
        auto end = std::make_unique<PtyEnd>();
        if (end->Adopt(kept, link, access, error) &&
            bridge->Attach(std::move(end), link, true, m_unreadSince, error))
            return bridge;  // still kept by the supervisor, which hands it back at every start
        Log(name + ": the descriptor handed back is closed: " + error);
        if (!m_kept.Remove(name, error))
            Log(error);
        bridge = made();
    }
    // The port's own choice goes before the general one. Pty skips the device attempt, Device
    // gives up if it fails, and the remaining choice falls back to a pseudo-terminal.
    const PortKindChoice kind = m_config.Port(com).kind.value_or(m_config.portKind);
    if (kind != PortKindChoice::Pty) {
        std::string why;
        if (!CanServeDevices(why)) {
            if (kind == PortKindChoice::Device) {
                Log(name + ": no device port: " + why);
                return nullptr;
            }
        } else {
            auto end = std::make_unique<CuseEnd>(bridge->Listener());
            const bool opened = end->Open(com, link, m_portGroup, m_config.Port(com).closingWait, error);
            if (opened && bridge->Attach(std::move(end), link, false, std::nullopt, error))
                return bridge;
            if (kind == PortKindChoice::Device) {
                Log(name + ": " + error);
                return nullptr;
            }
            Log(name + ": no device port (" + error + "): a pseudo-terminal instead");
            bridge = made();
        }
    }
    auto end = std::make_unique<PtyEnd>();
    if (!end->Open(link, access, error) || !bridge->Attach(std::move(end), link, false, std::nullopt, error)) {
        Log(name + ": " + error);
        return nullptr;
    }
    // Under its name the master stays open while no service runs, and the next start finds it in
    // m_handed. A failure here costs just that: the port serves all the same. Ports served through
    // CuseEnd return earlier and are not kept.
    if (!m_kept.Keep(name, bridge->MasterFd(), error))
        Log(name + ": " + error);
    return bridge;
}

// The device link that went with the port through the restart, so that nothing on its way
// either side is lost. Taken out of the supervisor's store: the next handover puts it back.
void PortService::AdoptLink(int com, PortBridge& bridge)
{
    const std::string name = mavo::ComName(com);
    // Both are taken before anything can return, so that CloseUnclaimed does not find one of the
    // pair left over.
    const int socket = m_handed.Take(name + handed::kLink);
    const int stateFd = m_handed.Take(name + handed::kLinkState);
    std::string error;
    for (const char* kind : {handed::kLink, handed::kLinkState})
        if (!m_kept.Remove(name + kind, error))
            Log(error);
    const std::optional<std::string> state = stateFd >= 0 ? TextFromDescriptor(stateFd) : std::nullopt;
    if (stateFd >= 0)
        ::close(stateFd);
    if (socket < 0)
        return;
    if (!state) {
        ::close(socket);
        // Logging is enough: a bridge without a link connects by itself when Attach finds an
        // application. In the branch below the socket belongs to the bridge, which closes it on
        // failure, so it must not be closed here.
        Log(name + ": the link handed over came without its state: made anew");
    } else if (!bridge.AdoptLink(socket, *state, error)) {
        Log(name + ": " + error + ": made anew");
    }
}

// Gives a socket and its state for each link that can go over, always as a pair, since AdoptLink
// can do nothing with one alone. The caller owns the descriptors and closes them.
std::vector<std::pair<std::string, int>> PortService::HandOverLinks()
{
    std::vector<std::pair<std::string, int>> fds;
    for (const auto& [com, bridge] : m_bridges) {
        std::string state;
        const int socket = bridge->HandOverLink(state);
        if (socket < 0)
            continue;
        const int stateFd = TextInDescriptor(state);
        if (stateFd < 0) {
            ::close(socket);
            continue;
        }
        fds.emplace_back(mavo::ComName(com) + handed::kLink, socket);
        fds.emplace_back(mavo::ComName(com) + handed::kLinkState, stateFd);
    }
    return fds;
}

bool PortService::CanServeDevices(std::string& why)
{
    // Asked once and remembered: m_cuse is unset before the first question, empty when devices can
    // be served, and otherwise holds the reason. The log line therefore appears once, not for each
    // port.
    if (!m_cuse) {
        std::string reason;
        const bool available = CuseEnd::Available(reason);
        m_cuse = available ? std::string() : reason;
        if (!available)
            Log("ports are pseudo-terminals: no character devices can be served here (" + reason + ")");
    }
    why = *m_cuse;
    return m_cuse->empty();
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
    // Captures the number and not the bridge, which may be erased or replaced while the watch
    // stands. An event on a descriptor that is no longer the port's master or link matches neither
    // test and is passed over.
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
    // IN_CLOSE covers descriptors open for writing and for reading alone. On failure the negative
    // result goes back to the caller and nothing is entered.
    const int watch = ::inotify_add_watch(m_slaveEvents, slavePath.c_str(), IN_OPEN | IN_CLOSE);
    if (watch >= 0)
        m_slaveWatches[watch] = com;
    return watch;
}

void PortService::ForgetSlave(int watch)
{
    ::inotify_rm_watch(m_slaveEvents, watch);
    // Events of this watch may still be queued; without an entry OnSlaveEvents passes them over,
    // which is how a bridge's own opening of the port goes unheard.
    m_slaveWatches.erase(watch);
}

void PortService::OnSlaveEvents()
{
    DrainInotify(m_slaveEvents, [this](const inotify_event& event) {
        const auto com = m_slaveWatches.find(event.wd);
        if (com == m_slaveWatches.end())
            return;
        // The number is read before the bridge is told, because OnSlaveClosed can forget the watch
        // and set a new one, which erases the entry `com` points to.
        const auto bridge = m_bridges.find(com->second);
        if (bridge == m_bridges.end())
            return;
        if (event.mask & IN_OPEN)
            bridge->second->OnSlaveOpened();
        else if (event.mask & IN_CLOSE)
            bridge->second->OnSlaveClosed();
    });
}

void PortService::OnStoreDirectoryEvents()
{
    // Without a slash rfind gives npos, and npos + 1 is 0, so the whole path is the name.
    const std::string storeName = m_storePath.substr(m_storePath.rfind('/') + 1);
    bool storeChanged = false;
    bool folderGone = false;
    DrainInotify(m_storeWatch, [&](const inotify_event& event) {
        // The kernel sends IN_IGNORED when a watch ends, as it does when the folder is deleted.
        // Both flags are gathered over the whole queue, so a burst of events leads to one
        // FollowStore.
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

// Needs m_metrics to be set, which OnTime checks. After a failure the next interval tries again.
void PortService::WriteMetrics()
{
    std::map<int, PortStatus> ports;
    for (const auto& [com, bridge] : m_bridges)
        ports.emplace(com, bridge->Status());
    std::string error;
    if (!m_metrics->Update(FormatMetrics(ports), error))
        Log(error);
}

// Each time given here must be one that OnTime deals with and moves on or clears; one left in the
// past would be due again at once.
std::optional<Clock::time_point> PortService::NextDeadline() const
{
    std::optional<Clock::time_point> next = m_control.Deadline();
    if (m_metrics)
        next = Earliest(next, m_metricsAt);
    if (m_idleSince)
        next = Earliest(next, *m_idleSince + kIdleExit);
    for (const auto& [com, bridge] : m_bridges)
        next = Earliest(next, bridge->Deadline());
    return next;
}

void PortService::OnTime(Clock::time_point now)
{
    m_control.OnTime(now);
    if (m_metrics && m_metricsAt <= now) {
        // Counted from now and not from the time that was due, so a late turn is not followed by
        // several writes in a row.
        m_metricsAt = now + kMetricsInterval;
        WriteMetrics();
    }
    for (const auto& [com, bridge] : m_bridges) {
        // A bridge with decrypted bytes waiting answers with the clock's zero, which is due
        // whatever `now` is.
        const auto at = bridge->Deadline();
        if (at && *at <= now)
            bridge->OnTime(now);
    }
    // The machine's service runs from boot whether or not anything is mapped.
    if (m_scope == Scope::System || !m_bridges.empty() || m_control.Clients() > 0) {
        m_idleSince.reset();
    } else if (!m_idleSince) {
        // The first idle turn only notes the time; the service ends when a later turn finds it
        // idle for kIdleExit. A mapping or a client seen in between clears the count, and it
        // starts from nothing.
        m_idleSince = now;
    } else if (now - *m_idleSince >= kIdleExit) {
        Log("nothing mapped and nobody asking: ending");
        m_loop.Stop();
    }
}

int PortService::Run()
{
    m_loop.WhenQuiet([this] { return m_control.BatchesWait(); }, [this] { m_control.SendBatches(); });
    const int status = m_loop.Run([this] { return NextDeadline(); }, [this](Clock::time_point now) { OnTime(now); },
                                  [this](const std::string& line) { Log(line); });
    TellWatchersTheEnd();
    // The supervisor keeps the ports: the next service goes on with their links, and learns
    // since when no one read them.
    if (m_kept.Active()) {
        std::string error;
        for (const auto& [name, fd] : HandOverLinks()) {
            // Removed first, so that an earlier descriptor does not stay under the same name
            // beside the new one. The copy held here is closed whether or not it was kept.
            if (!m_kept.Remove(name, error) || !m_kept.Keep(name, fd, error))
                Log(name + " is not kept: " + error);
            ::close(fd);
        }
    }
    if (m_kept.Active() && !m_bridges.empty()) {
        // Start reads this as m_unreadSince: if the next service attaches a port 4 seconds after
        // this moment, what the application wrote meanwhile is held as already 4 seconds old.
        // Without bridges there is no such port, so no time is kept.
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
