#pragma once
// What makes a service the only one for its store and for its run directory: two locks, taken
// without waiting and held for the service's life. Whatever a dead service left in the run
// directory is cleared once they are held.

#include "lumod/DescriptorStore.h"

#include <string>
#include <utility>
#include <vector>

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
    // A lock the service before this one handed over in `handed` is taken over as it is: held
    // all along, so that no third service can start in between.
    int Take(const std::string& store, const std::string& runDirectory, bool shared, HandedDescriptors& handed,
             std::string& error);
    // The locks, by name, for a successor to inherit.
    std::vector<std::pair<std::string, int>> ForSuccessor() const;

private:
    int m_store = -1;
    int m_run = -1;
};

}  // namespace lumo
