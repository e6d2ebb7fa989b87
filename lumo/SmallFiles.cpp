/*
 * Reads a whole regular file of limited size into a string, and makes a directory with its missing
 * parents.
 */
#include "lumo/SmallFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace lumo {

ReadResult ReadSmallFile(const std::string& path, std::string& text, struct stat* identity)
{
    // Without blocking: a FIFO or a device put in a file's place would hold the open forever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    ReadResult result = ReadResult::Failed;
    struct stat status {};
    // Asked of the open descriptor, not the path, so `identity` describes the very file that is
    // read even if the path is replaced meanwhile.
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
            // `result` is still Failed here, and `text` holds the part read so far.
            if (text.size() > static_cast<std::size_t>(kMaxSmallFileBytes))
                break;  // it grew while being read
        }
    }
    ::close(fd);
    return result;
}

// Makes each prefix in turn: "/a/b" gives "/a", then "/a/b". Starting at 1 skips the root's slash,
// and an empty path succeeds with nothing made.
bool MakeDirectories(const std::string& directory)
{
    for (std::size_t at = 1; at <= directory.size(); ++at) {
        if (at != directory.size() && directory[at] != '/')
            continue;
        if (::mkdir(directory.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

}  // namespace lumo
