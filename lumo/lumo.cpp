#include "lumo/lumo.h"

#include "lumo/LumoStore.h"
#include "lumo/ServiceClient.h"
#include "lumo/ServicePaths.h"
#include "lumo/SmallFiles.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace lumo {
namespace {

// A writer that holds the lock longer than this has hung; the caller is not made to wait for it.
constexpr auto kLockWait = std::chrono::seconds(5);
// How long InitLumoDriver waits for a port service it started to answer.
constexpr int kServiceStartMs = 2000;

// The port service: beside this library in a build tree, in the install's libexec otherwise.
std::string ServiceProgram()
{
    Dl_info self{};
    if (!::dladdr(reinterpret_cast<void*>(&InitLumoDriver), &self) || !self.dli_fname)
        return {};
    const std::string directory = DirectoryOf(self.dli_fname);
    for (const std::string& candidate : {directory + "/lumod", directory + "/" + LUMOD_LIBEXEC_RELATIVE})
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    return {};
}

// A file descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

bool WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// The file a change must replace: the store itself, or the file its symbolic link names, so
// that the link keeps pointing at the mappings. Empty when a link leads nowhere.
std::string ReplacedFile(const std::string& path)
{
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        return path;
    char target[PATH_MAX];
    return ::realpath(path.c_str(), target) ? std::string(target) : std::string();
}

// Replaces the store so that a crash at any point leaves either the old file or the new one:
// the new text goes to a file made afresh beside it (never one that someone put in its way),
// reaches the disk, and is renamed over the old one with the old one's mode.
bool ReplaceStore(const std::string& path, const std::string& text)
{
    struct stat old {};
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0600;
    std::string temporary = path + ".XXXXXX";
    {
        Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
        if (!fd.valid())
            return false;
        if (::fchmod(fd.get(), mode) != 0 || !WriteAll(fd.get(), text) || ::fsync(fd.get()) != 0) {
            ::unlink(temporary.c_str());
            return false;
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The change is made; making the directory entry durable too is a best effort.
    Fd directory(::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.valid())
        ::fsync(directory.get());
    return true;
}

// Holds the advisory lock that serialises changes to one store between processes, waiting
// for it a bounded time. A lock file of its own, because the store file is replaced, not
// rewritten, by each change; never one reached through a symbolic link.
class StoreLock {
public:
    explicit StoreLock(const std::string& path)
        : m_fd(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600))
    {
        const auto deadline = std::chrono::steady_clock::now() + kLockWait;
        auto pause = std::chrono::milliseconds(1);
        while (m_fd.valid()) {
            if (::flock(m_fd.get(), LOCK_EX | LOCK_NB) == 0) {
                m_locked = true;
                return;
            }
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline)
                return;
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(50));
        }
    }
    bool locked() const { return m_locked; }

private:
    Fd m_fd;
    bool m_locked = false;
};

// The mappings as last read, kept while the file stays the same one.
struct Cache {
    std::string path;
    bool valid = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    Mappings mappings;
};

Cache g_cache;

bool SameFile(const Cache& cache, const struct stat& now)
{
    return cache.valid && cache.device == now.st_dev && cache.inode == now.st_ino && cache.size == now.st_size &&
           cache.modified.tv_sec == now.st_mtim.tv_sec && cache.modified.tv_nsec == now.st_mtim.tv_nsec;
}

// The store's mappings, read again only when the file changed since the last read.
const Mappings* CurrentMappings()
{
    const std::string path = StorePath();
    struct stat now {};
    if (g_cache.path == path && ::stat(path.c_str(), &now) == 0 && SameFile(g_cache, now))
        return &g_cache.mappings;

    g_cache.valid = false;
    std::string text;
    switch (ReadSmallFile(path, text, &now)) {
    case ReadResult::Missing:
        g_cache.mappings.clear();
        return &g_cache.mappings;
    case ReadResult::Failed:
        return nullptr;
    case ReadResult::Read:
        break;
    }
    if (!ParseStore(text, g_cache.mappings))
        return nullptr;
    g_cache = {path, true, now.st_dev, now.st_ino, now.st_size, now.st_mtim, std::move(g_cache.mappings)};
    return &g_cache.mappings;
}

bool ValidCom(int com)
{
    return com >= kFirstCom && com <= kLastCom;
}

bool TakenBySystem(int com)
{
    const char* root = std::getenv("LUMO_SYSFS_ROOT");
    const std::string path =
        std::string(root && *root ? root : "/sys") + "/class/tty/ttyS" + std::to_string(com - 1) + "/type";
    std::string text;
    if (ReadSmallFile(path, text, nullptr) != ReadResult::Read)
        return false;
    return std::atoi(text.c_str()) != 0;
}

// Reads the store afresh under the lock, applies one change, and writes it back durably.
// A store that does not parse is never overwritten.
template <typename Change>
int ChangeStore(Change change)
{
    const std::string path = ReplacedFile(StorePath());
    if (path.empty())
        return LUMO_STORE_ERROR;
    StoreLock lock(path);
    if (!lock.locked())
        return LUMO_STORE_ERROR;
    std::string text;
    Mappings mappings;
    switch (ReadSmallFile(path, text, nullptr)) {
    case ReadResult::Failed:
        return LUMO_STORE_ERROR;
    case ReadResult::Missing:
        break;
    case ReadResult::Read:
        if (!ParseStore(text, mappings))
            return LUMO_STORE_ERROR;
        break;
    }
    if (!change(mappings))
        return LUMO_OK;  // nothing to write
    return ReplaceStore(path, FormatStore(mappings)) ? LUMO_OK : LUMO_STORE_ERROR;
}

}  // namespace
}  // namespace lumo

using namespace lumo;

extern "C" {

LUMO_API int InitLumoDriver(uintptr_t)
try {
    const std::string path = StorePath();
    if (!MakeDirectories(DirectoryOf(path)))
        return 0;
    struct stat existing {};
    if (::stat(path.c_str(), &existing) != 0) {
        if (errno != ENOENT || ChangeStore([](Mappings&) { return true; }) != LUMO_OK)
            return 0;
    }
    if (!CurrentMappings())
        return 0;
    // The mappings are only real once the port service runs.
    const std::string program = ServiceProgram();
    return !program.empty() && EnsureServiceRunning(program, RunDirectoryPath(), kServiceStartMs) ? 1 : 0;
} catch (...) {
    return 0;
}

LUMO_API int GetLumoPort(int com, uint32_t* address, int* devicePort, int* notifyMode, int* keepAlive, int* reserved)
try {
    if (!ValidCom(com))
        return LUMO_BAD_ARGUMENT;
    if (TakenBySystem(com))
        return LUMO_SYSTEM_PORT;
    const Mappings* mappings = CurrentMappings();
    if (!mappings)
        return LUMO_STORE_ERROR;
    const auto found = mappings->find(com);
    if (found == mappings->end())
        return LUMO_NOT_MAPPED;
    *address = htonl(found->second.address);
    *devicePort = found->second.devicePort;
    *notifyMode = found->second.notifyMode;
    *keepAlive = found->second.keepAlive;
    *reserved = 0;
    return LUMO_OK;
} catch (...) {
    return LUMO_STORE_ERROR;
}

LUMO_API int SetLumoPort(int com, uint32_t address, int devicePort, int notifyMode, int keepAlive, int, int)
try {
    if (!ValidCom(com))
        return LUMO_BAD_ARGUMENT;
    if (TakenBySystem(com))
        return LUMO_SYSTEM_PORT;
    const Mapping mapping{ntohl(address), devicePort, notifyMode, keepAlive};
    return ChangeStore([&](Mappings& mappings) {
        const auto [where, added] = mappings.try_emplace(com, mapping);
        if (!added && where->second == mapping)
            return false;
        where->second = mapping;
        return true;
    });
} catch (...) {
    return LUMO_STORE_ERROR;
}

LUMO_API int DeleteLumoPort(int com)
try {
    if (!ValidCom(com))
        return LUMO_BAD_ARGUMENT;
    return ChangeStore([com](Mappings& mappings) { return mappings.erase(com) != 0; });
} catch (...) {
    return LUMO_STORE_ERROR;
}

LUMO_API int GetLumoLinkStates(char* text, int size)
try {
    const std::optional<std::string> states = AskService(RunDirectoryPath(), "status", 1000);
    if (!states)
        return -1;
    const int length = static_cast<int>(states->size());
    if (!text || size <= length)
        return length + 1;
    states->copy(text, states->size());
    text[length] = '\0';
    return length;
} catch (...) {
    return -1;
}

}  // extern "C"
