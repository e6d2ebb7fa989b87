#include "lumod/ServiceLocks.h"

#include "common/ComName.h"
#include "lumo/ServicePaths.h"
#include "lumo/SmallFiles.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumo {
namespace {

// Takes an exclusive lock on `path` without waiting: the descriptor, -1 with errno otherwise.
int LockFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The lock on `path` a predecessor handed over under `name`, when it is that file; else one
// taken now (see LockFile).
int InheritOrLock(HandedDescriptors& handed, const char* name, const std::string& path)
{
    const int inherited = handed.Take(name);
    struct stat held {}, named {};
    // Locking again what this open file already holds succeeds, and checks that it does.
    if (inherited >= 0 && ::fstat(inherited, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino && ::flock(inherited, LOCK_EX | LOCK_NB) == 0)
        return inherited;
    if (inherited >= 0)
        ::close(inherited);
    return LockFile(path);
}

// The port links a dead service left: they lead nowhere, or to terminals no longer theirs.
void RemoveStaleLinks(const std::string& runDirectory)
{
    DIR* directory = ::opendir(runDirectory.c_str());
    if (!directory)
        return;
    while (const dirent* entry = ::readdir(directory)) {
        if (mavo::ParseComName(entry->d_name) && entry->d_type == DT_LNK)
            ::unlinkat(::dirfd(directory), entry->d_name, 0);
    }
    ::closedir(directory);
}

}  // namespace

ServiceLocks::~ServiceLocks()
{
    for (const int fd : {m_run, m_store})
        if (fd >= 0)
            ::close(fd);
}

int ServiceLocks::Take(const std::string& store, const std::string& runDirectory, bool shared,
                       HandedDescriptors& handed, std::string& error)
{
    const std::string storeDirectory = DirectoryOf(store);
    if (!MakeDirectories(storeDirectory)) {
        error = storeDirectory + ": " + std::strerror(errno);
        return -1;
    }
    for (const std::string& path : {storeDirectory, store}) {
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0 && status.st_uid != ::getuid()) {
            error = path + " belongs to another user";
            return -1;
        }
    }
    m_store = InheritOrLock(handed, handed::kStoreLock, store + ".lumod.lock");
    if (m_store < 0)
        return errno == EWOULDBLOCK ? 0 : (error = store + ".lumod.lock: " + std::strerror(errno), -1);
    if (Reason unsafe; !PrepareRunDirectory(runDirectory, unsafe, shared)) {
        error = English(unsafe);
        return -1;
    }
    // One service a run directory: another store's service there keeps its socket and links.
    m_run = InheritOrLock(handed, handed::kRunLock, runDirectory + "/lumod.lock");
    if (m_run < 0) {
        error = errno == EWOULDBLOCK ? runDirectory + " is in use by the port service of another store"
                                     : runDirectory + "/lumod.lock: " + std::strerror(errno);
        return -1;
    }
    RemoveStaleLinks(runDirectory);
    return 1;
}

std::vector<std::pair<std::string, int>> ServiceLocks::ForSuccessor() const
{
    return {{handed::kStoreLock, m_store}, {handed::kRunLock, m_run}};
}

}  // namespace lumo
