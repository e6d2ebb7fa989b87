#include "cli/ApplyPlan.h"

#include "common/ComName.h"

#include <map>
#include <set>

namespace mavo::cli {
namespace {

// A port's settings as PortSettingLines writes them, by key.
std::map<std::string, std::string> Fields(const lumo::PortOptions& port)
{
    const lumo::ConfigLines lines = lumo::PortSettingLines(port);
    return {lines.begin(), lines.end()};
}

// The global settings that are not defaults, by key.
std::map<std::string, std::string> Globals(const lumo::ServiceConfig& config)
{
    std::map<std::string, std::string> globals;
    for (auto& [key, value] : lumo::FormatServiceConfig(config, {}))
        if (key.find('.') == std::string::npos)
            globals.emplace(key, value);
    return globals;
}

// A key's value; none for the default.
std::optional<std::string> ValueOf(const std::map<std::string, std::string>& values, const std::string& key)
{
    const auto found = values.find(key);
    return found == values.end() ? std::nullopt : std::optional(found->second);
}

}  // namespace

ApplyPlan PlanApply(const ScopeNow& now, const lumo::ScopeText& wanted, bool prune)
{
    ApplyPlan plan;
    const lumo::ServiceConfig inForce = now.settings.Config();
    const lumo::ServiceConfig& file = now.settings.file.settings;

    // The global settings are lumod.conf's alone: the file may say them only as they are.
    const auto globalsNow = Globals(inForce), globalsWanted = Globals(wanted.settings);
    for (const std::string& key : wanted.given)
        if (key.find('.') == std::string::npos && ValueOf(globalsNow, key) != ValueOf(globalsWanted, key))
            plan.onlyInSettingsFile.push_back(key);

    std::set<int> coms;
    for (const auto& [com, port] : wanted.settings.ports)
        coms.insert(com);
    if (prune) {
        for (const auto& [com, port] : inForce.ports)
            coms.insert(com);
        for (const auto& [key, value] : now.settings.changes)
            coms.insert(key.first);
    }
    const auto defaults = Fields({});
    for (const int com : coms) {
        const std::string prefix = mavo::ComName(com) + ".";
        const auto current = Fields(inForce.Port(com));
        const auto desired = Fields(wanted.settings.Port(com));
        const auto base = Fields(file.Port(com));
        for (const auto& [field, value] : current) {
            const bool given = wanted.given.count(prefix + field) > 0;
            if (!given && !prune)
                continue;
            const std::string& to = given ? desired.at(field) : defaults.at(field);
            if (to == value)
                continue;
            // No value says "none" over lumod.conf's.
            if (to.empty() && !base.at(field).empty()) {
                plan.onlyInSettingsFile.push_back(prefix + field);
                continue;
            }
            const lumo::SettingKey key{com, field};
            const auto made = now.settings.changes.find(key);
            plan.settings[key] = to == base.at(field) ? "" : to;  // lumod.conf, or the default, says it already
            plan.undo[key] = made == now.settings.changes.end() ? "" : made->second;
        }
    }

    lumo::Mappings mappings = prune ? lumo::Mappings{} : now.mappings;
    for (const auto& [com, mapping] : wanted.mappings)
        mappings[com] = mapping;
    for (const auto& [com, mapping] : mappings)
        if (const auto was = now.mappings.find(com); was == now.mappings.end() || was->second != mapping)
            plan.mappings.push_back({com, mapping});
    for (const auto& [com, mapping] : now.mappings)
        if (!mappings.count(com))
            plan.mappings.push_back({com, std::nullopt});

    lumo::SettingsInForce after = now.settings;
    lumo::MergeChanges(after.changes, plan.settings);
    const lumo::ConfigLines before = lumo::FormatServiceConfig(inForce, now.mappings);
    const std::map<std::string, std::string> earlier(before.begin(), before.end());
    std::set<std::string> kept;
    for (const auto& [key, value] : lumo::FormatServiceConfig(after.Config(), mappings)) {
        kept.insert(key);
        if (const auto old = earlier.find(key); old == earlier.end())
            plan.changes.push_back({ApplyChange::Kind::Added, key, value, {}});
        else if (old->second != value)
            plan.changes.push_back({ApplyChange::Kind::Changed, key, value, old->second});
    }
    for (const auto& [key, value] : before)
        if (!kept.count(key))
            plan.changes.push_back({ApplyChange::Kind::Removed, key, {}, value});
    return plan;
}

}  // namespace mavo::cli
