#pragma once
// A port's settings beyond its mapping (lumod.conf's COMn. keys) as the window shows and changes
// them: what the port service has in force and where from, what the operator changed and has not
// saved yet, each value checked by the reading the service and mavo use (lumo/PortValues.h).

#include "lumo/PortOptions.h"
#include "lumo/Reason.h"
#include "ports/LumoDriver.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mavo {

// One of a port's settings as the port service has it in force.
struct SettingInForce {
    std::string key;     // as lumod.conf names it after "COMn."
    std::string value;   // empty: not set
    std::string origin;  // default, lumod.conf or service
    bool operator==(const SettingInForce&) const = default;
};

// GetLumoPortSettings's text, "key<TAB>value<TAB>origin" a line; a line not so is passed over.
std::vector<SettingInForce> ParseSettingsInForce(std::string_view text);

// One setting of the advanced dialog: its key and the program's texts for it.
struct AdvancedField {
    const char* key;
    const char* label;
    const char* tip;
};
// In the dialog's order.
extern const std::array<AdvancedField, 11> kAdvancedFields;

// What saving changes, value by key; an empty value gives the key back to lumod.conf or the
// default.
using SettingChanges = std::map<std::string, std::string>;

// A port's settings while the operator edits them.
struct SettingsDraft {
    std::optional<std::vector<SettingInForce>> inForce;  // none: no port service answered
    SettingChanges changes;                              // not saved yet

    // What a field shows: the change, else the value in force.
    std::string Shown(const std::string& key) const;
    // Where that comes from, in the window's words; empty when nobody can tell.
    std::string Origin(const std::string& key) const;
};

// A field's entry that the reading of lumod.conf refuses.
struct SettingRefusal {
    std::string key;
    lumo::Reason reason;
};

// The advanced dialog's entries, text by key, as the draft's changes: an entry that shows what
// is in force changes nothing, an empty one gives back only what the port service set. Every
// entry is checked before anything is written: the first refused one is answered, and the
// draft stays as it was.
std::optional<SettingRefusal> ApplyAdvancedEntries(const std::map<std::string, std::string>& entries,
                                                   SettingsDraft& draft);

// The TLS settings the entries give, for a look at the device's certificate; the first refused
// entry instead.
std::optional<SettingRefusal> TlsOptionsOf(const std::map<std::string, std::string>& entries, lumo::TlsOptions& tls);

// The text SetLumoPortSettings takes.
std::string SettingChangesText(const SettingChanges& changes);

// Each setting in force on a line of its own, by its label, for the link cell's tip.
std::string SettingsInForceText(const std::vector<SettingInForce>& settings);

// The port service's settings in force on COMn; none when it does not answer.
std::optional<std::vector<SettingInForce>> ReadSettingsInForce(LumoDriver& driver, int com);

// Hands each port's changes to the port service, in COM order; the changes it applied are no
// longer pending. The first refusal, in the driver's words.
std::optional<std::string> SaveSettings(LumoDriver& driver, std::map<int, SettingChanges>& pending);

}  // namespace mavo
