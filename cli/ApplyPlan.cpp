#include "cli/ApplyPlan.h"

#include <map>

namespace mavo::cli {

ApplyPlan PlanApply(const lumo::ScopeText& now, const lumo::ScopeText& wanted, bool prune)
{
    // The settings as the export format writes them, merged key by key: each is one field.
    lumo::ConfigLines settingLines = lumo::FormatServiceConfig(wanted.settings, {});
    if (!prune)
        for (const auto& line : lumo::FormatServiceConfig(now.settings, {}))
            if (!wanted.given.count(line.first))
                settingLines.push_back(line);
    std::vector<lumo::ConfigProblem> none;
    const lumo::ServiceConfig settings = lumo::ParseServiceConfig(lumo::ConfigText(settingLines), none);

    lumo::Mappings mappings = prune ? lumo::Mappings{} : now.mappings;
    for (const auto& [com, mapping] : wanted.mappings)
        mappings[com] = mapping;

    ApplyPlan plan;
    if (lumo::FormatServiceConfig(settings, {}) != lumo::FormatServiceConfig(now.settings, {}))
        plan.settings = settings;
    for (const auto& [com, mapping] : mappings)
        if (const auto was = now.mappings.find(com); was == now.mappings.end() || was->second != mapping)
            plan.mappings.push_back({com, mapping});
    for (const auto& [com, mapping] : now.mappings)
        if (!mappings.count(com))
            plan.mappings.push_back({com, std::nullopt});

    const lumo::ConfigLines before = lumo::FormatServiceConfig(now.settings, now.mappings);
    const std::map<std::string, std::string> earlier(before.begin(), before.end());
    std::map<std::string, std::string> after;
    for (const auto& [key, value] : lumo::FormatServiceConfig(settings, mappings)) {
        after.emplace(key, value);
        if (const auto old = earlier.find(key); old == earlier.end())
            plan.changes.push_back({ApplyChange::Kind::Added, key, value, {}});
        else if (old->second != value)
            plan.changes.push_back({ApplyChange::Kind::Changed, key, value, old->second});
    }
    for (const auto& [key, value] : before)
        if (!after.count(key))
            plan.changes.push_back({ApplyChange::Kind::Removed, key, {}, value});
    return plan;
}

}  // namespace mavo::cli
