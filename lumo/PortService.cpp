/*
 * Runs the port service's single-threaded event loop and owns its descriptors. Start takes the
 * store's lock, opens the control socket and reads the configuration, and must return 1 before Run
 * is called. From then on epoll wakes Run for signals, store changes, opened slaves, control
 * clients and the descriptors the bridges asked to have watched. FollowStore keeps m_bridges in
 * step with the store, and each event or deadline is passed to the bridge that it concerns. The
 * bridges call back through BridgeHost, which changes m_watched and m_slaveWatches but not
 * m_bridges.
 */
#include "lumo/PortService.h"

#include "lumo/LumoStore.h"
#include "lumo/ServicePaths.h"
#include "lumo/SmallFiles.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumo {
namespace {

// Bytes taken per read from a control client, and the most that is kept while no newline has come:
// 256 bytes without one still wait, 257 close the connection.
constexpr std::size_t kMaxRequest = 256;

}  // namespace

PortService::PortService(std::string storePath, std::string runDirectory, std::string configPath)
    : m_storePath(std::move(storePath)), m_runDirectory(std::move(runDirectory)), m_configPath(std::move(configPath))
{
}

// The bridges go first, by hand: they hold a reference to this object, and members are destroyed
// in reverse order, so m_watched and m_slaveWatches would otherwise be gone before the bridges.
// The lock is closed last, so no other service can take the store while the socket is still being
// removed.
PortService::~PortService()
{
    m_bridges.clear();  // each takes its link away and hangs up its applications
    // m_control stays -1 when Start ended early, for example because another service holds the
    // lock, so that service's socket is not unlinked here.
    if (m_control >= 0) {
        ::close(m_control);
        ::unlink(ControlSocketPath(m_runDirectory).c_str());
    }
    for (const auto& [fd, request] : m_clients)
        ::close(fd);
    for (const int fd : {m_slaveEvents, m_storeWatch, m_signals, m_epoll, m_lock})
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

// The order matters: the lock comes before anything that touches the run directory or the socket,
// so a second service for the same store leaves without disturbing the first. On failure, whatever
// was opened stays in the members for the destructor to close.
int PortService::Start(std::string& error)
{
    const std::string storeDirectory = DirectoryOf(m_storePath);
    if (!MakeDirectories(storeDirectory)) {
        error = storeDirectory + ": " + std::strerror(errno);
        return -1;
    }
    // A path that does not exist yet passes, since a store without mappings may have no file. stat
    // follows symbolic links, so it is the target's owner that counts.
    for (const std::string& path : {storeDirectory, m_storePath}) {
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0 && status.st_uid != ::getuid()) {
            error = path + " belongs to another user";
            return -1;
        }
    }
    // The lock file lies beside the store, not in the run directory, so two services with
    // different run directories still exclude each other. The lock lasts as long as this
    // descriptor is open; the file itself is left in place.
    m_lock = ::open((m_storePath + ".lumod.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_lock < 0) {
        error = m_storePath + ".lumod.lock: " + std::strerror(errno);
        return -1;
    }
    // EWOULDBLOCK means that another process holds the lock, which is the quiet result 0; other
    // errors give -1 with the reason.
    if (::flock(m_lock, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? 0 : (error = std::strerror(errno), -1);
    if (!PrepareRunDirectory(m_runDirectory, error))
        return -1;

    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    // The signals must be blocked, or their default action would end the process before signalfd
    // could report them, and the destructor would not run.
    sigset_t stops;
    sigemptyset(&stops);
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&stops, number);
    ::sigprocmask(SIG_BLOCK, &stops, nullptr);
    m_signals = ::signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC);
    m_slaveEvents = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_storeWatch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_epoll < 0 || m_signals < 0 || m_slaveEvents < 0 || m_storeWatch < 0) {
        error = std::strerror(errno);
        return -1;
    }
    if (!WatchStoreDirectory()) {
        error = storeDirectory + ": " + std::strerror(errno);
        return -1;
    }

    const std::string socketPath = ControlSocketPath(m_runDirectory);
    sockaddr_un address{};
    // The path must leave room for the terminating zero: with the 108 bytes Linux gives sun_path,
    // 107 characters fit and 108 are refused.
    if (socketPath.size() >= sizeof address.sun_path) {
        error = socketPath + ": path too long";
        return -1;
    }
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, socketPath.size());
    // A socket left by a service that died: this one holds the store's lock, so it is stale.
    struct stat stale {};
    if (::lstat(socketPath.c_str(), &stale) == 0 && S_ISSOCK(stale.st_mode))
        ::unlink(socketPath.c_str());
    m_control = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // bind creates the socket's node with permissions cut by the umask. Narrowing it first closes
    // the gap before chmod, in which others could connect. The umask belongs to the whole process,
    // so it is put back at once.
    const mode_t oldMask = ::umask(077);
    const bool bound = m_control >= 0 && ::bind(m_control, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::umask(oldMask);
    if (!bound || ::chmod(socketPath.c_str(), 0600) != 0 || ::listen(m_control, 16) != 0) {
        error = socketPath + ": " + std::strerror(errno);
        return -1;
    }
    // These are told apart by descriptor in Run and are not entered in m_watched, which holds the
    // bridges' descriptors alone.
    for (const int fd : {m_signals, m_slaveEvents, m_storeWatch, m_control}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
    }
    // The configuration comes first because FollowStore hands its port options to each new bridge.
    // The store's folder is already watched by now, so a change made during this first reading is
    // queued and not missed.
    LoadConfig();
    FollowStore();
    Log("serving " + m_storePath + " in " + m_runDirectory);
    return 1;
}

bool PortService::WatchStoreDirectory()
{
    // The store is replaced by a rename, so its folder is what can be watched.
    const std::string directory = DirectoryOf(m_storePath);
    // The mask has no event for opening or reading, so FollowStore's own reading of the store does
    // not wake the service again.
    return MakeDirectories(directory) &&
           ::inotify_add_watch(m_storeWatch, directory.c_str(),
                               IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE) >= 0;
}

// Read once, at start. If the file cannot be read, m_config keeps its defaults; problems in its
// text are logged and do not stop the service.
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

// Brings the bridges in line with the store: those no longer mapped are destroyed, those still
// mapped are updated, new ones are opened. It compares against m_bridges and not against the
// previous text, so running it again for the same store is harmless to the set of ports.
void PortService::FollowStore()
{
    std::string text;
    Mappings mappings;
    switch (ReadSmallFile(m_storePath, text)) {
    // A missing store counts as an empty one and removes every bridge, while one that cannot be
    // read or parsed changes nothing. A passing error must not hang up applications that are using
    // their ports.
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
            bridge = m_bridges.erase(bridge);
        } else {
            ++bridge;
        }
    }
    for (const auto& [com, mapping] : mappings) {
        if (const auto existing = m_bridges.find(com); existing != m_bridges.end()) {
            // Called for each surviving mapping, changed or not; whether anything differs is for
            // the bridge to find out.
            existing->second->Update(mapping, m_config.Port(com), m_config.tcpPortBase);
            continue;
        }
        // The base class is private, so the conversion to BridgeHost has to be made here, where it
        // is accessible; make_unique could not make it.
        auto bridge = std::make_unique<PortBridge>(com, mapping, m_config.Port(com), m_config.tcpPortBase,
                                                   PortLinkPath(m_runDirectory, com), static_cast<BridgeHost&>(*this));
        std::string error;
        // A bridge that fails to open is dropped and not kept in a failed state, so the next
        // change in the store's folder tries it again.
        if (bridge->Open(error))
            m_bridges.emplace(com, std::move(bridge));
        else
            Log("COM" + std::to_string(com) + ": " + error);
    }
}

// m_watched mirrors what epoll knows, which decides between adding and modifying and saves the
// system call when the events are unchanged. Asking for no events removes the descriptor
// altogether, as epoll would still report errors and hang-ups for an empty mask.
void PortService::Watch(int com, int fd, std::uint32_t events)
{
    const auto watched = m_watched.find(fd);
    if (events == 0) {
        Forget(fd);
        return;
    }
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    if (watched == m_watched.end()) {
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
        m_watched.emplace(fd, Watched{com, events});
    } else if (watched->second.events != events) {
        ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event);
        watched->second.events = events;
    }
}

// Harmless for a descriptor that is not watched. A bridge has to call it before closing one: the
// number may soon be reused, and a stale entry would make Watch modify a descriptor that epoll
// does not have.
void PortService::Forget(int fd)
{
    if (m_watched.erase(fd))
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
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

// Reads until the non-blocking descriptor is empty. One read may return many records, each a
// 16-byte header plus `len` bytes of name. A watch on a single node carries no name, so 48 bytes
// are three events.
void PortService::OnSlaveEvents()
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(m_slaveEvents, buffer, sizeof buffer);
        if (got <= 0)
            return;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const auto com = m_slaveWatches.find(event->wd);
            // Events queued before ForgetSlave can still arrive, as can the IN_IGNORED that
            // follows a removed watch; neither has anyone to tell.
            if (!(event->mask & IN_OPEN) || com == m_slaveWatches.end())
                continue;
            if (const auto bridge = m_bridges.find(com->second); bridge != m_bridges.end())
                bridge->second->OnSlaveOpened();
        }
    }
}

// Drains all queued events and then follows the store once, so a burst of changes costs a single
// reading. File names are not compared: a change to any file in the folder leads to a reading.
void PortService::OnStoreDirectoryEvents()
{
    alignas(inotify_event) char buffer[4096];
    bool changed = false;
    bool folderGone = false;
    for (;;) {
        const ssize_t got = ::read(m_storeWatch, buffer, sizeof buffer);
        if (got <= 0)
            break;
        changed = true;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // The kernel sends IN_IGNORED when a watch ends, here because the folder itself was
            // deleted.
            folderGone = folderGone || (event->mask & IN_IGNORED);
        }
    }
    // The folder was removed: the store is gone with it, and a new folder is watched afresh.
    if (folderGone && !WatchStoreDirectory())
        Log(DirectoryOf(m_storePath) + ": cannot be watched: " + std::strerror(errno));
    // Comes after the new watch is set, so a store written into the new folder is either read now
    // or reported later.
    if (changed)
        FollowStore();
}

void PortService::OnControlConnection()
{
    for (;;) {
        const int client = ::accept4(m_control, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0)
            return;
        m_clients.emplace(client, std::string());
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = client;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, client, &event);
    }
}

void PortService::CloseClient(int fd)
{
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    m_clients.erase(fd);
}

// Collects bytes until a newline, answers that one line and closes. Closing marks the end of the
// answer for the client, so a connection carries one request and anything after the newline is
// ignored.
void PortService::OnControlClient(int fd)
{
    std::string& request = m_clients[fd];
    char buffer[kMaxRequest];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EAGAIN)
        return;
    if (got <= 0) {
        CloseClient(fd);
        return;
    }
    request.append(buffer, static_cast<std::size_t>(got));
    const std::size_t end = request.find('\n');
    if (end == std::string::npos) {
        if (request.size() > kMaxRequest)
            CloseClient(fd);
        return;
    }
    const std::string command = request.substr(0, end);
    std::string answer;
    if (command == "ping") {
        answer = "pong\n";
    } else if (command == "status") {
        answer = Status();
    } else if (command == "stop") {
        answer = "stopping\n";
        m_bStopping = true;
    } else {
        answer = "unknown request\n";
    }
    // The answer is small; a client that does not take it within a second loses it.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const timeval second{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
    ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    CloseClient(fd);
}

std::string PortService::Status() const
{
    std::string status;
    for (const auto& [com, bridge] : m_bridges)
        status += bridge->StatusLine() + '\n';
    return status;
}

// The earliest of the idle exit and the bridges' own deadlines; none means that the loop may sleep
// until a descriptor wakes it.
std::optional<Clock::time_point> PortService::NextDeadline() const
{
    std::optional<Clock::time_point> next;
    if (m_idleSince)
        next = *m_idleSince + kIdleExit;
    for (const auto& [com, bridge] : m_bridges) {
        const auto at = bridge->Deadline();
        if (at && (!next || *at < *next))
            next = at;
    }
    return next;
}

// Each round settles whether the service is idle, sleeps until an event or a deadline, handles the
// events and then the deadlines. It returns 0 for a stop, a signal or the idle exit, and 1 when
// epoll fails.
int PortService::Run()
{
    epoll_event events[64];
    while (!m_bStopping) {
        const Clock::time_point now = Clock::now();
        // The idle time starts in the first round that finds neither bridge nor client, and starts
        // afresh after either has appeared.
        if (m_bridges.empty() && m_clients.empty()) {
            if (!m_idleSince)
                m_idleSince = now;
            if (now - *m_idleSince >= kIdleExit) {
                Log("nothing mapped and nobody asking: ending");
                break;
            }
        } else {
            m_idleSince.reset();
        }
        int timeout = -1;
        if (const auto deadline = NextDeadline()) {
            // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and spin until
            // the deadline. One already past is raised to 0, since a negative timeout means
            // waiting without end.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
            timeout = static_cast<int>(std::max<decltype(wait)>(0, wait));
        }
        const int count = ::epoll_wait(m_epoll, events, 64, timeout);
        if (count < 0 && errno != EINTR) {
            Log(std::string("epoll: ") + std::strerror(errno));
            return 1;
        }
        for (int i = 0; i < count; ++i) {
            // Looked up afresh for each event, because an earlier one in the same batch may have
            // closed the descriptor or removed its bridge.
            const int fd = events[i].data.fd;
            if (fd == m_signals) {
                signalfd_siginfo info{};
                if (::read(m_signals, &info, sizeof info) == sizeof info)
                    Log("signal " + std::to_string(info.ssi_signo) + ": ending");
                m_bStopping = true;
            } else if (fd == m_slaveEvents) {
                OnSlaveEvents();
            } else if (fd == m_storeWatch) {
                OnStoreDirectoryEvents();
            } else if (fd == m_control) {
                OnControlConnection();
            } else if (m_clients.count(fd)) {
                OnControlClient(fd);
            } else if (const auto watched = m_watched.find(fd); watched != m_watched.end()) {
                const auto bridge = m_bridges.find(watched->second.com);
                if (bridge == m_bridges.end())
                    continue;
                if (fd == bridge->second->MasterFd())
                    bridge->second->OnMasterEvents(events[i].events);
                else if (fd == bridge->second->TcpFd())
                    bridge->second->OnTcpEvents(events[i].events);
            }
        }
        const Clock::time_point after = Clock::now();
        // Runs after the events, which may have moved a deadline, so Deadline is asked again. An
        // interrupted epoll_wait also comes through here.
        for (const auto& [com, bridge] : m_bridges) {
            const auto at = bridge->Deadline();
            if (at && *at <= after)
                bridge->OnTime(after);
        }
    }
    return 0;
}

}  // namespace lumo
