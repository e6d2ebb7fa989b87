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

// A scope as it is: the settings in force and the store's mappings.
struct ScopeNow {
    lumo::SettingsInForce settings;
    lumo::Mappings mappings;
};

struct ApplyPlan {
    // In the export format's order, what is removed last; none: nothing to change.
    std::vector<ApplyChange> changes;
    // What the port service is asked to change (an empty value gives a key back to lumod.conf
    // or the default), and what puts it back as it was.
    lumo::SettingChanges settings;
    lumo::SettingChanges undo;
    // The mappings to set and to delete, by COM number.
    std::vector<lumo::ChangeRequest> mappings;
    // Keys the file wants otherwise than lumod.conf gives them and the service cannot change:
    // the global settings, and a port's key that lumod.conf gives and the file takes away.
    // While there are any, nothing is to be done.
    std::vector<std::string> onlyInSettingsFile;
};

// What makes `now` say what `wanted` says. A mapping of the file replaces the port's; a setting
// the file gives replaces the one in force, also with its default value: a change made through
// the service, or the one made before given back where lumod.conf says the same. What the file
// does not mention is kept, unless `prune`: then such a mapping is deleted and such a port
// setting goes back to its default (lumod.conf's global settings stay as they are).
ApplyPlan PlanApply(const ScopeNow& now, const lumo::ScopeText& wanted, bool prune);

}  // namespace mavo::cli
