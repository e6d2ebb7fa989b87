#pragma once
// What makes a service the only one for its store and for its run directory: two locks, taken
// without waiting and held for the service's life. Whatever a dead service left in the run
// directory is cleared once they are held.

#include <string>

namespace lumo {

class ServiceLocks {
public:
    ServiceLocks() = default;
    ~ServiceLocks();
    ServiceLocks(const ServiceLocks&) = delete;
    ServiceLocks& operator=(const ServiceLocks&) = delete;

    // 1: both taken; 0: another service keeps this store (nothing done); -1: failed, with the
    // reason, also when another store's service keeps the run directory. `shared`: a run
    // directory that everyone may read (the machine's).
    int Take(const std::string& store, const std::string& runDirectory, bool shared, std::string& error);

private:
    int m_store = -1;
    int m_run = -1;
};

}  // namespace lumo
