/*
 * Reads `key = value` text into settings, mappings and pending changes, and writes them back in
 * the same form. Text goes through ForEachLine and SplitLine into either Parse, for whole files,
 * or ParseSettingChanges, for single changes; both gather every problem with its line number
 * instead of stopping at the first. PortSettingLines is the one list of a port's fields and their
 * written form, on which formatting, field lookup and the settings in force all rest. Changes are
 * kept apart from the file's settings and laid over them by SettingsInForce::Config, so the origin
 * of each value can still be told.
 */
#include "lumod/ConfigFile.h"

#include "common/ComName.h"
#include "common/Ipv4Text.h"
#include "lumo/PortValues.h"
#include "res/Strings.h"

#include <algorithm>
#include <arpa/inet.h>
#include <map>
#include <set>

namespace lumo {
namespace {

// "COM5.tls": the port's number and the field after the dot.
struct PortKey {
    int com;
    // A view into the text being parsed, so it must not outlive that text.
    std::string_view field;
};

std::optional<PortKey> ParsePortKey(std::string_view key)
{
    const std::size_t dot = key.find('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    // The key is cut at its first dot, and a prefix that is no COM name makes it no port key at
    // all; callers then report it as unknown. The field itself is not checked here.
    const std::optional<int> com = mavo::ParseComName(key.substr(0, dot));
    if (!com)
        return std::nullopt;
    return PortKey{*com, key.substr(dot + 1)};
}

bool IsMappingField(std::string_view field)
{
    return field == "device" || field == "serial_port" || field == "notify" || field == "keep_alive";
}

// A port's mapping as its lines give it, whole or not.
struct MappingLines {
    // 0 means that no line was seen yet, which works because lines are numbered from 1.
    int firstLine = 0;
    bool refused = false;  // a line of it was, which says enough
    std::optional<std::uint32_t> address;
    std::optional<std::int32_t> devicePort;
    std::int32_t notifyMode = kDefaultNotifyMode;
    std::int32_t keepAlive = kDefaultKeepAlive;
};

// One `COMn.field = value` of a mapping into `mapping`: nothing, or why the value is refused
// (the words of `mavo port set`).
const char* ParseMappingField(std::string_view field, std::string_view value, MappingLines& mapping)
{
    if (field == "device") {
        const std::string dotted(value);
        in_addr address{};
        // inet_pton stops at the first NUL, so a value with one inside would pass on the strength
        // of its beginning; it is refused before that.
        if (dotted.find('\0') != std::string::npos || ::inet_pton(AF_INET, dotted.c_str(), &address) != 1)
            return mavo::text::kInvalidIp;
        mapping.address = ntohl(address.s_addr);
    } else if (field == "serial_port") {
        int port = 0;
        if (!ParseWholeNumber(value, port) || port < 1 || port > 255)
            return mavo::text::kInvalidDevicePort;
        mapping.devicePort = port;
    } else if (field == "notify") {
        const auto mode = ParseNotifyMode(value);
        if (!mode)
            return mavo::text::kInvalidNotifyMode;
        mapping.notifyMode = *mode;
    } else {
        // What remains is taken as keep_alive without a look at the name, so callers must have
        // asked IsMappingField first; a new mapping field needs a branch of its own above.
        int seconds = 0;
        if (!ParseWholeNumber(value, seconds) || seconds < 1)
            return mavo::text::kInvalidKeepAlive;
        mapping.keepAlive = seconds;
    }
    return nullptr;
}

// One global key's value into `config`: nothing when the key is no global one, else an empty
// reason or why the value is refused.
std::optional<Reason> ParseGlobal(std::string_view key, std::string_view value, ServiceConfig& config)
{
    namespace text = mavo::text;
    if (key == "tcp_port_base") {
        int base = 0;
        // The highest serial port number is 255 or so: the whole range must be a TCP port.
        if (!ParseWholeNumber(value, base) || base < 0 || base > 65535 - 256)
            return Reason{text::kSettingTcpPortBase, {}};
        // The bound leaves room for 256 numbers above the base: 65279 passes, as 65279 + 256 =
        // 65535, while 65280 is refused.
        config.tcpPortBase = base;
    } else if (key == "metrics_file") {
        if (!IsWholePath(value))
            return Reason{text::kSettingWholePath, {std::string(key)}};
        config.metricsFile = std::string(value);
    } else if (key == "admin_group" || key == "port_group") {
        // A group's name as the system spells them; a number is taken as a group number.
        const bool plain = !value.empty() && value.find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") == std::string_view::npos;
        if (!plain)
            return Reason{text::kSettingGroup, {std::string(key)}};
        (key == "admin_group" ? config.adminGroup : config.portGroup) = std::string(value);
    } else if (key == "port_kind") {
        const auto chosen = ParsePortKind(value);
        if (!chosen)
            return Reason{text::kSettingPortKind, {}};
        config.portKind = *chosen;
    } else {
        // No value at all tells the caller to try the key as a port's, whereas the empty Reason
        // below means that the value was taken. A refused value leaves `config` as it was.
        return std::nullopt;
    }
    return Reason{};
}

// One line's key and value: nothing for a blank line or a comment, else a problem or the two.
struct KeyValue {
    std::string_view key;
    std::string_view value;
};
std::optional<KeyValue> SplitLine(std::string_view line, bool& problem)
{
    line = TrimSpace(line);
    problem = false;
    // A '#' starts a comment only at the front of a line; further on it belongs to the value.
    if (line.empty() || line.front() == '#')
        return std::nullopt;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        problem = true;
        return std::nullopt;
    }
    // The first '=' divides, so a value may hold more of them: `a = b=c` gives the key `a` and the
    // value `b=c`. An empty key or value passes here and is left to the caller to judge.
    return KeyValue{TrimSpace(line.substr(0, equals)), TrimSpace(line.substr(equals + 1))};
}

// Calls `each(number, line)` for each line of `text`, numbered from 1.
template <typename Each>
void ForEachLine(std::string_view text, Each each)
{
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        each(++number, text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
}

// Calls `each(number, key, value, report)` for each `key = value` line of `text`; `report`
// records a problem with that line. A line that is no such pair, a blank or a comment is
// reported here.
template <typename Each>
void ForEachPair(std::string_view text, std::vector<ConfigProblem>& problems, Each each)
{
    ForEachLine(text, [&](int number, std::string_view line) {
        const auto report = [&](Reason reason) { problems.push_back({number, std::move(reason)}); };
        bool problem = false;
        const auto pair = SplitLine(line, problem);
        if (problem)
            report({mavo::text::kSettingNotKeyValue, {}});
        if (pair)
            each(number, pair->key, pair->value, report);
    });
}

void SortByLine(std::vector<ConfigProblem>& problems)
{
    // Incomplete mappings are found after the last line yet carry the number of their first, so
    // the list is out of order until sorted. Stable, so that problems of one line stay in the
    // order they were reported.
    std::stable_sort(problems.begin(), problems.end(),
                     [](const ConfigProblem& one, const ConfigProblem& other) { return one.line < other.line; });
}

// Both texts, one parser: with `mappings`, the export format's.
void Parse(std::string_view text, std::vector<ConfigProblem>& problems, bool mappings, ScopeText& scope)
{
    namespace words = mavo::text;
    ServiceConfig& config = scope.settings;
    std::map<int, MappingLines> mapped;
    ForEachPair(text, problems, [&](int number, std::string_view key, std::string_view value, const auto& report) {
        // Global keys are compared whole, so `port_kind` is caught here while `COM5.port_kind`
        // falls through to the port's fields.
        if (auto refused = ParseGlobal(key, value, config)) {
            if (!refused->Empty())
                report(std::move(*refused));
            else
                scope.given.emplace(key);
            return;
        }
        const auto portKey = ParsePortKey(key);
        if (portKey && IsMappingField(portKey->field)) {
            if (!mappings) {
                report({words::kSettingIsMapping, {std::string(key)}});
                return;
            }
            // Lines of one mapping may stand anywhere in the text and in any order, so they are
            // gathered by COM number and judged once all have been read. A repeated field takes
            // the later value.
            MappingLines& mapping = mapped[portKey->com];
            if (mapping.firstLine == 0)
                mapping.firstLine = number;
            if (const char* refused = ParseMappingField(portKey->field, value, mapping)) {
                report({refused, {}});
                mapping.refused = true;
            }
            return;
        }
        // The port's options change only when the value is good: a typo never loosens them.
        PortOptions port = portKey ? config.Port(portKey->com) : PortOptions{};
        // Three outcomes: no value for an unknown key or field, a filled Reason for a bad value,
        // an empty one for success. With `COM5.hold = 5` followed by a refused `COM5.hold` line,
        // the 5 stands and the second line is reported.
        auto refused = portKey ? ParsePortField(portKey->field, value, port) : std::nullopt;
        if (!refused) {
            report({words::kSettingUnknownKey, {std::string(key)}});
        } else if (!refused->Empty()) {
            report(std::move(*refused));
        } else {
            config.ports[portKey->com] = std::move(port);
            // The name is rebuilt from the number and not copied from the text, because
            // PortSettingsInForce builds its lookup key the same way.
            scope.given.insert(mavo::ComName(portKey->com) + "." + std::string(portKey->field));
        }
    });
    for (const auto& [com, mapping] : mapped) {
        if (mapping.refused)
            continue;
        // Address and device port have no default, unlike notify and keep_alive. One missing field
        // is named, the device first: a lone `COM5.notify` line is reported as lacking
        // COM5.device.
        if (!mapping.address || !mapping.devicePort) {
            const std::string name = mavo::ComName(com);
            problems.push_back({mapping.firstLine, {words::kSettingMappingIncomplete,
                                                    {name, name + (mapping.address ? ".serial_port" : ".device")}}});
            continue;
        }
        scope.mappings[com] = {*mapping.address, *mapping.devicePort, mapping.notifyMode, mapping.keepAlive};
    }
    SortByLine(problems);
}

// A port's field as PortSettingLines writes it.
std::string FieldOf(const PortOptions& port, std::string_view field)
{
    // Reading a field back through PortSettingLines gives its one canonical spelling, however the
    // value was typed.
    for (auto& [key, value] : PortSettingLines(port))
        if (key == field)
            return value;
    return {};
}

bool IsPortField(std::string_view field)
{
    // The default port's lines serve as the list of known fields, so a field that ParsePortField
    // takes but PortSettingLines omits cannot be changed through ParseSettingChanges.
    for (const auto& [key, value] : PortSettingLines({}))
        if (key == field)
            return true;
    return false;
}

}  // namespace

ServiceConfig ParseServiceConfig(std::string_view text, std::vector<ConfigProblem>& problems)
{
    // Which keys were given is dropped here; use ParseSettingsFile where the origin of a value
    // matters.
    return ParseSettingsFile(text, problems).settings;
}

ScopeText ParseSettingsFile(std::string_view text, std::vector<ConfigProblem>& problems)
{
    ScopeText scope;
    Parse(text, problems, false, scope);
    return scope;
}

ScopeText ParseScopeText(std::string_view text, std::vector<ConfigProblem>& problems)
{
    ScopeText scope;
    // The flag lets mapping lines through, which ParseSettingsFile reports as problems.
    Parse(text, problems, true, scope);
    return scope;
}

ConfigLines FormatServiceConfig(const ServiceConfig& config, const Mappings& mappings)
{
    const ServiceConfig defaults;
    ConfigLines lines;
    // Values equal to the default are left out, so the text holds just what differs and reading it
    // back into a fresh config fills in the rest.
    if (config.tcpPortBase != defaults.tcpPortBase)
        lines.emplace_back("tcp_port_base", std::to_string(config.tcpPortBase));
    if (config.metricsFile != defaults.metricsFile)
        lines.emplace_back("metrics_file", config.metricsFile);
    if (config.portKind != defaults.portKind)
        lines.emplace_back("port_kind", PortKindName(config.portKind));
    if (config.adminGroup != defaults.adminGroup)
        lines.emplace_back("admin_group", config.adminGroup);
    if (config.portGroup != defaults.portGroup)
        lines.emplace_back("port_group", config.portGroup);
    // The union of ports with options and ports with a mapping, each once and in ascending order.
    // A port whose options are all default and that has no mapping adds no line.
    std::set<int> coms;
    for (const auto& [com, options] : config.ports)
        coms.insert(com);
    for (const auto& [com, mapping] : mappings)
        coms.insert(com);
    const PortOptions none;
    for (const int com : coms) {
        const std::string prefix = mavo::ComName(com) + ".";
        const auto add = [&](std::string_view field, std::string value) {
            lines.emplace_back(prefix + std::string(field), std::move(value));
        };
        // A mapping is written with all four fields, even where notify and keep_alive have their
        // default.
        if (const auto mapping = mappings.find(com); mapping != mappings.end()) {
            add("device", mavo::FormatIp(mapping->second.address));
            add("serial_port", std::to_string(mapping->second.devicePort));
            add("notify", NotifyModeName(mapping->second.notifyMode));
            add("keep_alive", std::to_string(mapping->second.keepAlive));
        }
        const ConfigLines defaults = PortSettingLines(none);
        const ConfigLines port = PortSettingLines(config.Port(com));
        // Compared by position, which holds because PortSettingLines returns the same fields in
        // the same order whatever the options are.
        for (std::size_t i = 0; i < port.size(); ++i)
            if (port[i].second != defaults[i].second)
                add(port[i].first, port[i].second);
    }
    return lines;
}

ConfigLines PortSettingLines(const PortOptions& port)
{
    std::string pins;
    for (const std::string& pin : port.tls.pins)
        pins += (pins.empty() ? "" : ";") + pin;
    // Every field is present even when unset, as an empty string, since callers rely on a fixed
    // list. The format is a data bits digit and a parity letter picked by index: 8 data bits with
    // parity 1 give "8N", and parity 3 gives "8E". For closing_wait, an absent value means waiting
    // for ever, "infinite", while a count of 0 is "none".
    return {
        {"protocol", port.protocol == LinkProtocol::Raw       ? "raw"
                     : port.protocol == LinkProtocol::Rfc2217 ? "rfc2217"
                                                              : "auto"},
        {"format", port.format ? std::string{static_cast<char>('0' + port.format->dataBits),
                                             "?NOEMS"[port.format->parity]}
                               : std::string()},
        {"hold", std::to_string(port.hold.count())},
        {"closing_wait", !port.closingWait                ? "infinite"
                         : port.closingWait->count() == 0 ? "none"
                                                          : std::to_string(port.closingWait->count())},
        {"port_kind", port.kind ? std::string(PortKindName(*port.kind)) : std::string()},
        {"tls", port.tls.on ? "on" : "off"},
        {"tls_pin", pins},
        {"tls_ca", port.tls.ca},
        {"tls_name", port.tls.name},
        {"tls_cert", port.tls.cert},
        {"tls_key", port.tls.key},
    };
}

std::string ConfigText(const ConfigLines& lines)
{
    std::string text;
    for (const auto& [key, value] : lines)
        text += key + " = " + value + "\n";
    return text;
}

std::string KeyOfLine(std::string_view text, int line)
{
    std::string key;
    // Numbers lines as the parsers do, so a ConfigProblem's line finds its key. The answer stays
    // empty for a blank line, a comment, a line without '=' or a number outside the text.
    ForEachLine(text, [&](int number, std::string_view each) {
        bool problem = false;
        if (number == line)
            if (const auto pair = SplitLine(each, problem))
                key = pair->key;
    });
    return key;
}

SettingChanges ParseSettingChanges(std::string_view text, std::vector<ConfigProblem>& problems)
{
    namespace words = mavo::text;
    // Good lines are returned even when others were refused, so a caller that wants all or nothing
    // must look at `problems` before using the result.
    SettingChanges changes;
    ForEachPair(text, problems, [&](int, std::string_view key, std::string_view value, const auto& report) {
        const auto portKey = ParsePortKey(key);
        if (!portKey) {
            // A throwaway config: the key is parsed just to learn whether it is a global one,
            // which gets a different reason from an unknown key. Even a bad value counts, as
            // ParseGlobal then still returns a Reason.
            ServiceConfig global;
            const bool isGlobal = ParseGlobal(key, value, global).has_value();
            report({isGlobal ? words::kSettingNotThroughService : words::kSettingUnknownKey, {std::string(key)}});
            return;
        }
        if (IsMappingField(portKey->field)) {
            report({words::kSettingIsMapping, {std::string(key)}});
            return;
        }
        const SettingKey setting{portKey->com, std::string(portKey->field)};
        PortOptions port;
        // The empty value is handled before ParsePortField, because here it is no value to check
        // but the request to give the key back. Otherwise the canonical spelling from FieldOf is
        // stored. When a key is repeated, the later good line wins.
        if (!IsPortField(portKey->field))
            report({words::kSettingUnknownKey, {std::string(key)}});
        else if (value.empty())
            changes[setting] = "";
        else if (auto refused = ParsePortField(portKey->field, value, port); refused && !refused->Empty())
            report(std::move(*refused));
        else
            changes[setting] = FieldOf(port, portKey->field);
    });
    SortByLine(problems);
    return changes;
}

std::string SettingChangesText(const SettingChanges& changes)
{
    std::string text;
    // A key to be given back comes out with nothing after the '=', which ParseSettingChanges reads
    // as the same request.
    for (const auto& [key, value] : changes)
        text += mavo::ComName(key.first) + "." + key.second + " = " + value + "\n";
    return text;
}

void MergeChanges(SettingChanges& done, const SettingChanges& more)
{
    // An empty value removes the earlier change instead of being stored: COM5.hold=5 merged with
    // an empty COM5.hold leaves no entry, so the file's value or the default shows again.
    for (const auto& [key, value] : more)
        if (value.empty())
            done.erase(key);
        else
            done[key] = value;
}

ServiceConfig SettingsInForce::Config() const
{
    ServiceConfig config = file.settings;
    for (const auto& [key, value] : changes) {
        PortOptions port = config.Port(key.first);
        // Starting from the port as built so far lets several changes to one port add up. A value
        // that does not parse is passed over, and the file's setting stays in force.
        if (const auto refused = ParsePortField(key.second, value, port); refused && refused->Empty())
            config.ports[key.first] = std::move(port);
    }
    return config;
}

std::vector<SettingInForce> PortSettingsInForce(const SettingsInForce& settings, int com)
{
    const std::string prefix = mavo::ComName(com) + ".";
    std::vector<SettingInForce> lines;
    for (auto& [key, value] : PortSettingLines(settings.Config().Port(com))) {
        // Asked in the order in which Config lays them: a change outranks the file. It is the
        // presence of a key that counts, not its value, so a file line that repeats the default
        // still reads "lumod.conf".
        const char* origin = settings.changes.count({com, key})      ? "service"
                             : settings.file.given.count(prefix + key) ? "lumod.conf"
                                                                       : "default";
        lines.push_back({key, value, origin});
    }
    return lines;
}

std::string PortSettingsText(const std::vector<SettingInForce>& settings)
{
    std::string text;
    // ArePortSettings in the driver library accepts an answer only with exactly two tabs in each
    // line and a newline after every one, the last included.
    for (const SettingInForce& setting : settings)
        text += setting.key + "\t" + setting.value + "\t" + setting.origin + "\n";
    return text;
}

}  // namespace lumo
