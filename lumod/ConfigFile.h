#pragma once
// The port service's settings as text: lumod.conf, and the export format of `mavo ports
// export` and `mavo ports apply`, which is lumod.conf's keys and each port's mapping:
//   COM5.device = 10.200.0.21   the device server's address
//   COM5.serial_port = 2        its serial port, 1 to 255
//   COM5.notify = periodic      none, instant (without the key) or periodic
//   COM5.keep_alive = 60        seconds, 30 without the key
// lumod.conf never holds a mapping: the store does.

#include "lumo/LumoStore.h"
#include "lumo/Reason.h"
#include "lumod/ServiceConfig.h"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo {

// A line of a settings text that says nothing the service can take, and why.
struct ConfigProblem {
    int line;  // from 1
    Reason reason;
    bool operator==(const ConfigProblem&) const = default;
};

// Parses lumod.conf's text. A line that is blank or a comment counts for nothing; a line that
// is no `key = value`, an unknown key, a bad value and a mapping's key (the store keeps the
// mappings) are each reported in `problems`, and the setting keeps its default. Where a key is
// given twice the later line counts.
ServiceConfig ParseServiceConfig(std::string_view text, std::vector<ConfigProblem>& problems);

// What a text of the export format says: lumod.conf's settings and the mappings.
struct ScopeText {
    ServiceConfig settings;
    Mappings mappings;
    // The settings' keys its good lines give, as FormatServiceConfig writes them: a key given
    // with its default value is given all the same.
    std::set<std::string> given;
};
// Parses it as ParseServiceConfig does, with the mappings' keys; a mapping without its device
// or serial port is a problem too, and is not made.
ScopeText ParseScopeText(std::string_view text, std::vector<ConfigProblem>& problems);

// The export format's lines: every setting that is not its default and every mapping, the
// global keys first, then port by port, each port's mapping first, in the order of
// lumod.conf(5); values as the parser reads them back to the same settings and mappings.
using ConfigLines = std::vector<std::pair<std::string, std::string>>;
ConfigLines FormatServiceConfig(const ServiceConfig& config, const Mappings& mappings);
// Each of a port's settings as lumod.conf names it after "COMn." and its value, defaults too,
// in the order of lumod.conf(5); a value that is not set (format, port_kind, pins, files) empty.
ConfigLines PortSettingLines(const PortOptions& port);
// "key = value" a line.
std::string ConfigText(const ConfigLines& lines);

// The key a line of `text` gives (the number from 1), as written before its "="; empty when
// it gives none.
std::string KeyOfLine(std::string_view text, int line);

// Changes of ports' settings made through the service: by COM number and the key after "COMn.",
// each value as PortSettingLines writes it. In a change asked for, an empty value gives the key
// back (to lumod.conf, or the default).
using SettingKey = std::pair<int, std::string>;
using SettingChanges = std::map<SettingKey, std::string>;
// Lines of lumod.conf's per-port keys, each checked as ParseServiceConfig checks it, an empty
// value allowed. A global key (lumod.conf's alone), a mapping's key and a bad value are
// problems, and so is any other line ParseServiceConfig refuses.
SettingChanges ParseSettingChanges(std::string_view text, std::vector<ConfigProblem>& problems);
// "COMn.key = value" a line, by COM number.
std::string SettingChangesText(const SettingChanges& changes);
// `more` made over `done`: a value replaces the key's, an empty one takes it out.
void MergeChanges(SettingChanges& done, const SettingChanges& more);

// The settings in force: lumod.conf's, with the changes made through the service over them.
struct SettingsInForce {
    ScopeText file;  // lumod.conf's settings, and the keys its good lines give
    SettingChanges changes;
    ServiceConfig Config() const;
};
// lumod.conf's text as ParseServiceConfig reads it, with the keys its good lines give.
ScopeText ParseSettingsFile(std::string_view text, std::vector<ConfigProblem>& problems);

// One of a port's settings in force: its key after "COMn.", its value as PortSettingLines
// writes it, and where it comes from: "service", "lumod.conf" or "default".
struct SettingInForce {
    std::string key;
    std::string value;
    std::string origin;
    bool operator==(const SettingInForce&) const = default;
};
std::vector<SettingInForce> PortSettingsInForce(const SettingsInForce& settings, int com);
// "key<TAB>value<TAB>origin" a line, the answer to "settings COMn".
std::string PortSettingsText(const std::vector<SettingInForce>& settings);

}  // namespace lumo
