#pragma once
// What `mavo ports apply` changes to make a scope match a file of the export format: worked
// out before anything is changed, so that a dry run and the real run say the same.

#include "lumo/ServiceProtocol.h"
#include "lumod/ConfigFile.h"

#include <optional>
#include <string>
#include <vector>

namespace mavo::cli {

// One key of the export format that an apply adds, changes or removes.
struct ApplyChange {
    enum class Kind { Added, Changed, Removed };
    Kind kind = Kind::Added;
    std::string key;
    std::string value;  // the new value; empty when removed
    std::string was;    // the value before; empty when added
    bool operator==(const ApplyChange&) const = default;
};

struct ApplyPlan {
    // In the export format's order, what is removed last; none: nothing to change.
    std::vector<ApplyChange> changes;
    // The settings as they are to be, when they change.
    std::optional<lumo::ServiceConfig> settings;
    // The mappings to set and to delete, by COM number.
    std::vector<lumo::ChangeRequest> mappings;
};

// What makes `now` (the store's mappings and lumod.conf's settings) say what `wanted` says.
// A mapping of the file replaces the port's; a setting the file gives replaces the scope's,
// also with its default value. What the file does not mention is kept, unless `prune`: then
// such a mapping is deleted and such a setting goes back to its default.
ApplyPlan PlanApply(const lumo::ScopeText& now, const lumo::ScopeText& wanted, bool prune);

}  // namespace mavo::cli
