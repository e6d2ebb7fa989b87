/*
 * Turns the text the port service reports into a list of settings, lays the operator's unsaved
 * changes over it and sends those changes back as text. ParseSettingsInForce builds the list a
 * SettingsDraft holds in inForce; Shown and Origin ask the draft's changes first and that list
 * second. ApplyAdvancedEntries turns entries into changes, and SaveSettings later hands such
 * changes to the driver port by port. The keys in kAdvancedFields decide which entries
 * ApplyAdvancedEntries looks at and which settings get a label in the summary text.
 */
#include "ports/AdvancedSettings.h"

#include "common/Substitute.h"
#include "lumo/PortValues.h"
#include "lumo/lumo.h"
#include "ports/PortTable.h"
#include "res/Strings.h"

#include <algorithm>

namespace mavo {
namespace {

// The pointer leads into the vector inside settings, so it holds only while that vector is left
// alone. Null means either that no service answered or that the key is not listed; the callers
// treat both alike.
const SettingInForce* Find(const std::optional<std::vector<SettingInForce>>& settings, std::string_view key)
{
    if (!settings)
        return nullptr;
    const auto found = std::find_if(settings->begin(), settings->end(),
                                    [&](const SettingInForce& setting) { return setting.key == key; });
    return found == settings->end() ? nullptr : &*found;
}

std::string OriginWords(const std::string& origin)
{
    if (origin == "default")
        return Tr(text::kOriginDefault);
    if (origin == "service")
        return Tr(text::kOriginService);
    return origin;  // lumod.conf, a file's name
}

}  // namespace

// The dialog keeps pointers to the widgets it makes for tls and tls_pin, so those two rows must
// stay. Another row needs the count raised here and in the header.
const std::array<AdvancedField, 11> kAdvancedFields = {{
    {"protocol", text::kProtocolLabel, text::kProtocolTip},
    {"format", text::kFormatLabel, text::kFormatTip},
    {"hold", text::kHoldLabel, text::kHoldTip},
    {"closing_wait", text::kClosingWaitLabel, text::kClosingWaitTip},
    {"tls", text::kTlsLabel, text::kTlsTip},
    {"tls_pin", text::kTlsPinLabel, text::kTlsPinTip},
    {"tls_ca", text::kTlsCaLabel, text::kTlsCaTip},
    {"tls_name", text::kTlsNameLabel, text::kTlsNameTip},
    {"tls_cert", text::kTlsCertLabel, text::kTlsCertTip},
    {"tls_key", text::kTlsKeyLabel, text::kTlsKeyTip},
    {"port_kind", text::kPortKindLabel, text::kPortKindTip},
}};

std::vector<SettingInForce> ParseSettingsInForce(std::string_view text)
{
    std::vector<SettingInForce> settings;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // The line is cut off before it is checked, so the continue below moves on to the next
        // one. A last line without a newline leaves the text empty and ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // For hold, 5 and service parted by tabs, first is 4 and second is 6, so the value is 6 -
        // 4 - 1 = 1 character long. Two tabs side by side give an empty value, which is kept; a
        // further tab stays in the origin.
        const std::size_t first = line.find('\t');
        const std::size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
        if (second == std::string_view::npos || first == 0)
            continue;
        settings.push_back({std::string(line.substr(0, first)), std::string(line.substr(first + 1, second - first - 1)),
                            std::string(line.substr(second + 1))});
    }
    return settings;
}

std::string SettingsDraft::Shown(const std::string& key) const
{
    // An empty change counts too: a key about to be given back shows as empty, not as the value
    // still in force.
    if (const auto change = changes.find(key); change != changes.end())
        return change->second;
    const SettingInForce* now = Find(inForce, key);
    return now ? now->value : std::string();
}

std::string SettingsDraft::Origin(const std::string& key) const
{
    if (changes.count(key))
        return Tr(text::kOriginUnsaved);
    const SettingInForce* now = Find(inForce, key);
    return now ? OriginWords(now->origin) : std::string();
}

std::optional<SettingRefusal> ApplyAdvancedEntries(const std::map<std::string, std::string>& entries,
                                                   SettingsDraft& draft)
{
    // The results go into a copy, so a refusal at a later field leaves no earlier one in the
    // draft. A field without an entry keeps the change it had.
    SettingChanges changes = draft.changes;
    for (const AdvancedField& field : kAdvancedFields) {
        const auto entry = entries.find(field.key);
        if (entry == entries.end())
            continue;
        const std::string value(lumo::TrimSpace(entry->second));
        const SettingInForce* now = Find(draft.inForce, field.key);
        // Only what the port service set can be given back; the rest is lumod.conf's or the default already.
        if (value == (now ? now->value : std::string()) || (value.empty() && (!now || now->origin != "service"))) {
            // This also drops an earlier unsaved change. With hold at 5 from the service, typing 5
            // ends here, while clearing the field records an empty change; with hold at 5 from
            // lumod.conf, clearing it ends here as well.
            changes.erase(field.key);
            continue;
        }
        // Only the verdict matters, so the parsed value goes into a throwaway. An empty value is
        // not parsed, since it gives the key back.
        lumo::PortOptions scratch;
        if (!value.empty())
            if (const auto refused = lumo::ParsePortField(field.key, value, scratch); refused && !refused->Empty())
                return SettingRefusal{field.key, *refused};
        changes[field.key] = value;
    }
    draft.changes = std::move(changes);
    return std::nullopt;
}

std::optional<SettingRefusal> TlsOptionsOf(const std::map<std::string, std::string>& entries, lumo::TlsOptions& tls)
{
    // The four keys gather in one scratch port and tls is assigned after the last has passed, so a
    // refusal leaves the caller's options untouched. The pin is not read here, and TLS is switched
    // on whatever the entries say for it.
    lumo::PortOptions port;
    for (const char* key : {"tls_ca", "tls_name", "tls_cert", "tls_key"}) {
        const auto entry = entries.find(key);
        const std::string_view value = entry == entries.end() ? std::string_view{} : lumo::TrimSpace(entry->second);
        if (!value.empty())
            if (const auto refused = lumo::ParsePortField(key, value, port); refused && !refused->Empty())
                return SettingRefusal{key, *refused};
    }
    tls = port.tls;
    tls.on = true;
    return std::nullopt;
}

std::string SettingChangesText(const SettingChanges& changes)
{
    std::string text;
    // The map yields its keys sorted: hold at 5 and an emptied tls_pin give "hold = 5" and then
    // "tls_pin = ", each ended by a newline.
    for (const auto& [key, value] : changes)
        text += key + " = " + value + "\n";
    return text;
}

std::string SettingsInForceText(const std::vector<SettingInForce>& settings)
{
    std::string text;
    for (const SettingInForce& setting : settings) {
        const auto field = std::find_if(kAdvancedFields.begin(), kAdvancedFields.end(),
                                        [&](const AdvancedField& known) { return setting.key == known.key; });
        const std::string label = field == kAdvancedFields.end() ? setting.key : Tr(field->label);
        if (!text.empty())
            text += "\n";
        text += Substitute(Tr(text::kSettingInForce),
                           {label, setting.value.empty() ? "-" : setting.value, OriginWords(setting.origin)});
    }
    return text;
}

std::optional<std::vector<SettingInForce>> ReadSettingsInForce(LumoDriver& driver, int com)
{
    const std::optional<std::string> text = driver.PortSettings(com);
    if (!text)
        return std::nullopt;
    return ParseSettingsInForce(*text);
}

std::optional<std::string> SaveSettings(LumoDriver& driver, std::map<int, SettingChanges>& pending)
{
    std::optional<std::string> failure;
    for (auto port = pending.begin(); port != pending.end();) {
        // A port whose changes were all taken back counts as saved without a call to the driver.
        const int result = port->second.empty() ? LUMO_OK : driver.SetPortSettings(port->first, SettingChangesText(port->second));
        if (result == LUMO_OK) {
            port = pending.erase(port);
            continue;
        }
        // Only the first refusal is worded, but the loop goes on: later ports still get their
        // changes, and each refused one stays in pending for another try.
        if (!failure)
            failure = DriverRefusal(driver, port->first, result);
        ++port;
    }
    return failure;
}

}  // namespace mavo
