/*
 * Places a port's symbolic link by renaming it into position, and withdraws it on destruction if
 * it still has the same target.
 */
#include "lumod/PortLinkFile.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace lumo {

PortLinkFile::~PortLinkFile()
{
    if (m_path.empty())
        return;
    char target[256] = {};
    const ssize_t length = ::readlink(m_path.c_str(), target, sizeof target - 1);
    if (length > 0 && m_target == std::string(target, static_cast<std::size_t>(length)))
        ::unlink(m_path.c_str());
}

bool PortLinkFile::Place(const std::string& path, const std::string& target, std::string& error)
{
    // A leftover of this name would make symlink fail with EEXIST, so it goes first.
    const std::string fresh = path + ".new";
    ::unlink(fresh.c_str());
    if (::symlink(target.c_str(), fresh.c_str()) != 0 || ::rename(fresh.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        ::unlink(fresh.c_str());
        return false;
    }
    // Recorded on success alone; an empty path tells the destructor there is nothing to remove.
    m_path = path;
    m_target = target;
    return true;
}

}  // namespace lumo
