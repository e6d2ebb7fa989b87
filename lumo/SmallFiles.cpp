/*
 * Reads a small file whole, replaces one through a temporary file, and makes folder chains, with
 * plain POSIX calls. StoreFile reads the store here, lets its caller change the parsed mappings,
 * and hands the new text to the replacing function. No lock is taken here, so writers of one file
 * must serialise themselves, as StoreFile::Change does.
 */
#include "lumo/SmallFiles.h"

#include "lumo/ServicePaths.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace lumo {
namespace {

bool WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        // A write may take only part of the text; the next one starts where it stopped.
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace

ReadResult ReadSmallFile(const std::string& path, std::string& text, struct stat* identity)
{
    // Without blocking: a FIFO or a device put in a file's place would hold the open forever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    ReadResult result = ReadResult::Failed;
    struct stat status {};
    // Asking the open descriptor, not the path, ties the checks and the identity to the very file
    // read, even if the path is replaced meanwhile.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= kMaxSmallFileBytes) {
        if (identity)
            *identity = status;
        text.clear();
        char buffer[8192];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                result = got == 0 ? ReadResult::Read : ReadResult::Failed;
                break;
            }
            text.append(buffer, static_cast<std::size_t>(got));
            // The result is still Failed here, so the partial text left in `text` must not be
            // used.
            if (text.size() > static_cast<std::size_t>(kMaxSmallFileBytes))
                break;  // it grew while being read
        }
    }
    ::close(fd);
    return result;
}

bool ReplaceFile(const std::string& path, const std::string& text, mode_t newMode)
{
    struct stat old {};
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : newMode;
    // In the same folder, because rename cannot cross file systems.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // mkostemp makes the file 0600, hence the fchmod; the fsync must come before the rename.
    bool written = ::fchmod(fd, mode) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
    // Kept because close and unlink may overwrite errno.
    int error = written ? 0 : errno;
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlink(temporary.c_str());
        errno = error;
        return false;
    }
    // The change is made; making the directory entry durable too is a best effort.
    if (const int directory = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    return true;
}

bool MakeDirectories(const std::string& directory)
{
    // For "/run/lumo" this makes "/run" at 4, then "/run/lumo" at 9; starting at 1 skips the empty
    // name before the leading slash.
    for (std::size_t at = 1; at <= directory.size(); ++at) {
        if (at != directory.size() && directory[at] != '/')
            continue;
        if (::mkdir(directory.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

}  // namespace lumo
