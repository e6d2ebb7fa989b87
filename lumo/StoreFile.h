#pragma once
// The store on disk: read through a cache that holds while the file stays the same one, and
// changed under an advisory lock between processes with a replace that a crash cannot tear.

#include "lumo/LumoStore.h"

#include <ctime>
#include <functional>
#include <string>
#include <sys/types.h>

namespace lumo {

class StoreFile {
public:
    // A store made afresh gets `mode`; an existing one keeps its own.
    explicit StoreFile(std::string path, mode_t mode = 0600) : m_path(std::move(path)), m_mode(mode) {}

    const std::string& Path() const { return m_path; }

    // The mappings, read again only when the file changed since the last read; an absent
    // store maps nothing. Null when the file cannot be read or does not parse.
    const Mappings* Current();

    // Reads afresh under the lock and applies `change`, which answers whether it changed
    // anything; a change is written back durably. A store that does not parse is never
    // overwritten. False when the store could not be read, locked or written.
    bool Change(const std::function<bool(Mappings&)>& change);

    // Makes the store (an empty one) where it is missing, also at the far end of a link that
    // leads nowhere yet. False when it cannot be made.
    bool CreateIfMissing();

private:
    std::string m_path;
    mode_t m_mode;
    bool m_bCached = false;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    off_t m_size = 0;
    timespec m_modified{};
    Mappings m_mappings;
};

}  // namespace lumo
