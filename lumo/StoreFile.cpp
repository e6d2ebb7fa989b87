#include "lumo/StoreFile.h"

#include "lumo/ServicePaths.h"
#include "lumo/SmallFiles.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace lumo {
namespace {

// A writer that holds the lock longer than this has hung; the caller is not made to wait for it.
constexpr auto kLockWait = std::chrono::seconds(5);
// Links followed to find the file a change replaces, as the kernel's own limit does.
constexpr int kMaxLinks = 40;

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

// The file a change must replace: the store itself, or the file its symbolic links lead to,
// so that a link keeps pointing at the mappings, also when the file it names is yet to be
// made. Empty when the links go round in a circle.
std::string ReplacedFile(std::string path)
{
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        struct stat link {};
        if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
            return path;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
        if (length <= 0 || length == static_cast<ssize_t>(sizeof target))
            return {};
        const std::string named(target, static_cast<std::size_t>(length));
        path = named.front() == '/' ? named : DirectoryOf(path) + "/" + named;
    }
    return {};
}

// Holds the advisory lock that serialises changes to one store between processes, waiting
// for it a bounded time. A lock file of its own, because the store file is replaced, not
// rewritten, by each change; never one reached through a symbolic link.
class StoreLock {
public:
    explicit StoreLock(const std::string& path)
        : m_fd(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600))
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

}  // namespace

const Mappings* StoreFile::Current()
{
    struct stat now {};
    if (m_bCached && ::stat(m_path.c_str(), &now) == 0 && m_device == now.st_dev && m_inode == now.st_ino &&
        m_size == now.st_size && m_modified.tv_sec == now.st_mtim.tv_sec && m_modified.tv_nsec == now.st_mtim.tv_nsec)
        return &m_mappings;

    m_bCached = false;
    std::string text;
    switch (ReadSmallFile(m_path, text, &now)) {
    case ReadResult::Missing:
        m_mappings.clear();
        return &m_mappings;
    case ReadResult::Failed:
        return nullptr;
    case ReadResult::Read:
        break;
    }
    if (!ParseStore(text, m_mappings))
        return nullptr;
    m_bCached = true;
    m_device = now.st_dev;
    m_inode = now.st_ino;
    m_size = now.st_size;
    m_modified = now.st_mtim;
    return &m_mappings;
}

bool StoreFile::Change(const std::function<bool(Mappings&)>& change)
{
    const std::string path = ReplacedFile(m_path);
    if (path.empty())
        return false;
    StoreLock lock(path);
    if (!lock.locked())
        return false;
    std::string text;
    Mappings mappings;
    switch (ReadSmallFile(path, text, nullptr)) {
    case ReadResult::Failed:
        return false;
    case ReadResult::Missing:
        break;
    case ReadResult::Read:
        if (!ParseStore(text, mappings))
            return false;
        break;
    }
    if (!change(mappings))
        return true;  // nothing to write
    return ReplaceFile(path, FormatStore(mappings), m_mode);
}

bool StoreFile::CreateIfMissing()
{
    if (!MakeDirectories(DirectoryOf(m_path)))
        return false;
    struct stat existing {};
    if (::stat(m_path.c_str(), &existing) == 0)
        return true;
    return errno == ENOENT && Change([](Mappings&) { return true; });
}

}  // namespace lumo
