#include "lumod/ServiceLocks.h"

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

// The port links a dead service left: they lead nowhere, or to terminals no longer theirs.
void RemoveStaleLinks(const std::string& runDirectory)
{
    DIR* directory = ::opendir(runDirectory.c_str());
    if (!directory)
        return;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name.rfind("COM", 0) == 0 && entry->d_type == DT_LNK)
            ::unlinkat(::dirfd(directory), name.c_str(), 0);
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

int ServiceLocks::Take(const std::string& store, const std::string& runDirectory, bool shared, std::string& error)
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
    m_store = LockFile(store + ".lumod.lock");
    if (m_store < 0)
        return errno == EWOULDBLOCK ? 0 : (error = store + ".lumod.lock: " + std::strerror(errno), -1);
    if (Reason unsafe; !PrepareRunDirectory(runDirectory, unsafe, shared)) {
        error = English(unsafe);
        return -1;
    }
    // One service a run directory: another store's service there keeps its socket and links.
    m_run = LockFile(runDirectory + "/lumod.lock");
    if (m_run < 0) {
        error = errno == EWOULDBLOCK ? runDirectory + " is in use by the port service of another store"
                                     : runDirectory + "/lumod.lock: " + std::strerror(errno);
        return -1;
    }
    RemoveStaleLinks(runDirectory);
    return 1;
}

}  // namespace lumo
