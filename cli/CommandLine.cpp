#include "cli/CommandLine.h"

#include "common/ComName.h"
#include "common/Substitute.h"
#include "lumod/ConfigFile.h"
#include "ports/PortTable.h"
#include "res/Strings.h"

#include <arpa/inet.h>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>

namespace mavo::cli {

namespace {

// The help of each command and port action; the program's usage under "".
const std::map<std::string, std::vector<const char*>> kHelp = {
    {"", {text::kUsage}},
    {"scan", {text::kScanHelp}},
    {"temp-ip", {text::kTempIpHelp}},
    {"ports", {text::kPortsHelp}},
    {"port", {text::kPortSetHelp, text::kPortShowHelp, text::kPortDeleteHelp, text::kPortTrustHelp}},
    {"port set", {text::kPortSetHelp}},
    {"port show", {text::kPortShowHelp}},
    {"port delete", {text::kPortDeleteHelp}},
    {"port trust", {text::kPortTrustHelp}},
    {"monitor", {text::kMonitorHelp}},
};

bool AsksForHelp(const std::string& argument)
{
    return argument == "--help" || argument == "-h";
}

// Whose help a line with --help or -h anywhere asks for: the port action's when one is named,
// else the command's; the usage when no command comes first.
std::string HelpAskedFor(const Arguments& arguments)
{
    const std::string& command = arguments[0];
    if (command.starts_with("-"))
        return "";
    if (!kHelp.count(command))
        throw UsageError("unknown command '" + command + "'");
    if (arguments.size() > 1 && kHelp.count(command + " " + arguments[1]))
        return command + " " + arguments[1];
    return command;
}

// Succeeds only when the whole text is one decimal number that fits a long: "12x" stops at the x,
// and "", "+5" and " 5" do not start as numbers. A minus sign is accepted, so callers check the
// range themselves. On failure value may already hold the leading digits and must not be used.
bool Parse(std::string_view text, long& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}

std::optional<std::uint32_t> ParseAddress(const std::string& text)
{
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1)
        return std::nullopt;
    return ntohl(address.s_addr);
}

// Takes its text by value because the separators are erased from it; "00:1a:2b:3c:4d:5e" and
// "001a2b3c4d5e" are the same from there on.
std::optional<MacAddress> ParseMac(std::string text)
{
    std::erase_if(text, [](char c) { return c == ':' || c == '-'; });
    // Two hex digits for each of six bytes; this check also keeps the pair reads below inside the
    // text.
    if (text.size() != 12)
        return std::nullopt;
    MacAddress mac{};
    for (std::size_t i = 0; i < mac.size(); ++i) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, value, 16);
        if (error != std::errc{} || end != text.data() + 2 * i + 2)
            return std::nullopt;
        mac[i] = static_cast<std::uint8_t>(value);
    }
    return mac;
}

// An option that takes a value matches only when another argument follows it, so "--seconds" at
// the end of the line reaches the last branch and is reported as unexpected.
ScanOptions ParseScan(const Arguments& arguments)
{
    ScanOptions options;
    bool formChosen = false;
    std::string rangeText;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        // Once a form is chosen, a second --json or --csv no longer matches and is refused as
        // unexpected, even when it repeats the first.
        if ((option == "--json" || option == "--csv") && !formChosen) {
            options.form = option == "--json" ? OutputForm::Json : OutputForm::Csv;
            formChosen = true;
        } else if (option == "--seconds" && hasValue) {
            long whole = 0;
            if (!Parse(arguments[++i], whole) || whole < 1 || whole > 3600)
                throw UsageError("--seconds takes a whole number from 1 to 3600");
            options.seconds = static_cast<double>(whole);
        } else if (option == "--interface" && hasValue) {
            options.interfaces.push_back(arguments[++i]);
        } else if (option == "--range" && hasValue) {
            // Ranges are collected with a space after each and parsed together after the loop:
            // "--range A --range B" becomes "A B ".
            rangeText += arguments[++i] + " ";
        } else if (option == "--receive-buffer" && hasValue) {
            long bytes = 0;
            // The upper limit, 2 to the power of 30, fits an int, so the cast below loses nothing.
            if (!Parse(arguments[++i], bytes) || bytes < 1024 || bytes > 1073741824)
                throw UsageError("--receive-buffer takes a number of bytes from 1024 to 1073741824");
            options.receiveBufferBytes = static_cast<int>(bytes);
        } else {
            throw UsageError("scan: unexpected '" + option + "'");
        }
    }
    // Without --range the optional stays empty, which is what tells a broadcast scan from one that
    // goes address by address.
    if (!rangeText.empty()) {
        std::string error;
        options.ranges = ParseRanges(rangeText, error);
        if (!options.ranges)
            throw UsageError(error);
    }
    return options;
}

// On return exactly one of mac and current is set, and wanted holds a valid address.
TempIpOptions ParseTempIp(const Arguments& arguments)
{
    if (arguments.size() != 2)
        throw UsageError("temp-ip takes DEVICE and NEW_ADDRESS");
    TempIpOptions options;
    options.device = arguments[0];
    options.mac = ParseMac(arguments[0]);
    // The MAC reading is tried first, and the text is read as an address only when that fails.
    options.current = options.mac ? std::nullopt : ParseAddress(arguments[0]);
    const std::optional<std::uint32_t> wanted = ParseAddress(arguments[1]);
    if (!options.mac && !options.current)
        throw UsageError("'" + arguments[0] + "' is neither a MAC nor an address");
    if (!wanted)
        throw UsageError("'" + arguments[1] + "' is no IPv4 address");
    options.wanted = *wanted;
    return options;
}

// COMn and the options may come in any order. Each is taken once: a repeated one fails its
// condition and ends in the last branch.
MonitorOptions ParseMonitor(const Arguments& arguments)
{
    MonitorOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--json" && !options.json) {
            options.json = true;
        } else if (argument == "--modbus" && !options.modbus) {
            options.modbus = true;
        } else if (argument == "--time" && !options.time && i + 1 < arguments.size()) {
            options.time = ParseMonitorTimeStyle(arguments[++i]);
            if (!options.time)
                throw UsageError("--time takes clock, relative or delta");
        } else if (options.com == 0 && argument.rfind("--", 0) != 0) {
            // Until a port is named com is 0, so the first argument without leading dashes is read
            // as the COM name and a second one is unexpected.
            const std::optional<int> com = mavo::ParseComName(argument);
            if (!com)
                throw RefusedValue(Tr(text::kFieldComPort), argument, Tr(text::kComRange));
            options.com = *com;
        } else {
            throw UsageError("monitor: unexpected '" + argument + "'");
        }
    }
    if (options.com == 0)
        throw UsageError("monitor takes COMn");
    // Checked after the loop so that the clash is found whichever of the two came first.
    if (options.json && options.time)
        throw UsageError("monitor: --json tells seconds since the epoch; --time is for text lines");
    return options;
}

// Fills the line's options of the ports command; the action it names.
CommandLine::Action ParsePorts(const Arguments& arguments, CommandLine& line)
{
    if (!arguments.empty() && arguments[0] == "export") {
        if (arguments.size() > 1)
            throw UsageError("ports export takes nothing more");
        return CommandLine::Action::PortsExport;
    }
    if (!arguments.empty() && arguments[0] == "apply") {
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            const std::string& argument = arguments[i];
            if (argument == "--dry-run" && !line.apply.dryRun)
                line.apply.dryRun = true;
            else if (argument == "--prune" && !line.apply.prune)
                line.apply.prune = true;
            else if (line.apply.file.empty() && !argument.empty() && argument.rfind("--", 0) != 0)
                line.apply.file = argument;
            else
                throw UsageError("ports apply: unexpected '" + argument + "'");
        }
        if (line.apply.file.empty())
            throw UsageError("ports apply takes FILE");
        return CommandLine::Action::PortsApply;
    }
    line.json = arguments.size() == 1 && arguments[0] == "--json";
    if (!arguments.empty() && !line.json)
        throw UsageError("ports takes --json, export or apply");
    return CommandLine::Action::Ports;
}

// The options of port set that are lumod.conf's port settings, by the file's field.
const std::map<std::string, std::string> kSettingOptions = {
    {"--protocol", "protocol"}, {"--format", "format"},     {"--hold", "hold"},         {"--closing-wait", "closing_wait"},
    {"--kind", "port_kind"},    {"--tls", "tls"},           {"--tls-pin", "tls_pin"},   {"--tls-ca", "tls_ca"},
    {"--tls-name", "tls_name"}, {"--tls-cert", "tls_cert"}, {"--tls-key", "tls_key"},
};

// A setting's value as lumod.conf's parser takes it: that parser's reason when it refuses.
void CheckSetting(int com, const std::string& option, const std::string& field, const std::string& value)
{
    // One line, or the value would say more than the option.
    if (value.find('\n') != std::string::npos)
        throw RefusedValue(option, value, Tr(text::kSettingNotKeyValue));
    std::vector<lumo::ConfigProblem> problems;
    lumo::ParseServiceConfig(mavo::ComName(com) + "." + field + " = " + value + "\n", problems);
    if (!problems.empty())
        throw RefusedValue(option, value, lumo::Worded(problems.front().reason));
}

// Fills the line's port options; the action it names.
CommandLine::Action ParsePort(const Arguments& arguments, PortSetOptions& options)
{
    if (arguments.empty())
        throw UsageError("port takes set, show, delete or trust");
    const std::string& action = arguments[0];
    if (arguments.size() > 1) {
        const std::optional<int> com = mavo::ParseComName(arguments[1]);
        if (!com)
            throw RefusedValue(Tr(text::kFieldComPort), arguments[1], Tr(text::kComRange));
        options.com = *com;
        options.comText = arguments[1];
    }
    if (action == "delete" && arguments.size() == 2)
        return CommandLine::Action::PortDelete;
    if (action == "show" && arguments.size() >= 2) {
        if (arguments.size() > 3 || (arguments.size() == 3 && arguments[2] != "--json"))
            throw UsageError("port show COMn [--json]");
        options.json = arguments.size() == 3;
        return CommandLine::Action::PortShow;
    }
    if (action == "trust" && arguments.size() >= 2) {
        if (arguments.size() > 3 || (arguments.size() == 3 && arguments[2] != "--yes"))
            throw UsageError("port trust COMn [--yes]");
        options.trustWithoutAsking = arguments.size() == 3;
        return CommandLine::Action::PortTrust;
    }
    const auto usage = [] {
        return UsageError("port set COMn [ADDRESS SERIAL_PORT] [options] | port show COMn | port delete COMn");
    };
    if (action != "set" || arguments.size() < 3)
        throw usage();
    std::size_t i = 2;
    if (!arguments[2].starts_with("--")) {
        if (arguments.size() < 4)
            throw usage();
        const std::optional<std::uint32_t> address = ParseAddress(arguments[2]);
        if (!address)
            throw RefusedValue("ADDRESS", arguments[2], Tr(text::kInvalidIp));
        options.address = *address;
        long devicePort = 0;
        if (!Parse(arguments[3], devicePort) || devicePort < 1 || devicePort > 255)
            throw RefusedValue("SERIAL_PORT", arguments[3], Tr(text::kInvalidDevicePort));
        options.devicePort = static_cast<int>(devicePort);
        options.mapping = true;
        i = 4;
    }
    std::map<std::string, std::size_t> given;  // a setting's place in options.settings
    for (; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        const auto setting = kSettingOptions.find(option);
        if ((option == "--notify" || option == "--keep-alive") && !options.mapping) {
            throw UsageError("port set: " + option + " is part of a mapping: it needs ADDRESS SERIAL_PORT");
        } else if (option == "--notify" && hasValue) {
            const std::string& value = arguments[++i];
            const std::optional<std::int32_t> mode = lumo::ParseNotifyMode(value);
            if (!mode)
                throw RefusedValue("--notify", value, Tr(text::kInvalidNotifyMode));
            options.notifyMode = *mode;
        } else if (option == "--keep-alive" && hasValue) {
            long keepAlive = 0;
            if (!Parse(arguments[++i], keepAlive) || keepAlive < 1 || keepAlive > 0x7FFFFFFF)
                throw RefusedValue("--keep-alive", arguments[i], Tr(text::kInvalidKeepAlive));
            options.keepAlive = static_cast<int>(keepAlive);
        } else if (setting != kSettingOptions.end() && hasValue) {
            const std::string& value = arguments[++i];
            CheckSetting(options.com, option, setting->second, value);
            const auto earlier = given.find(setting->second);
            if (earlier == given.end()) {
                given.emplace(setting->second, options.settings.size());
                options.settings.emplace_back(setting->second, value);
            } else if (setting->second == "tls_pin") {
                options.settings[earlier->second].second += ";" + value;
            } else {
                throw UsageError("port set: " + option + " is given twice");
            }
        } else {
            throw UsageError("port set: unexpected '" + option + "'");
        }
    }
    if (!options.mapping && options.settings.empty())
        throw usage();
    return CommandLine::Action::PortSet;
}

}  // namespace

// The base class is initialised before the members, so the message is built from the parameters
// while they are still whole; the moves come after. Inside the initialisers the names mean the
// parameters, which hide the members.
RefusedValue::RefusedValue(std::string field, std::string value, std::string why)
    : std::runtime_error(Substitute(Tr(text::kValueRefused), {field, value, why})),
      field(std::move(field)),
      value(std::move(value)),
      why(std::move(why))
{
}

// Looks only at the first argument: in "scan --lang en" the option is left in place and the scan
// parser refuses it. The option is erased before its value is checked, so the list is already
// shorter when this throws.
std::optional<InterfaceLanguage> TakeLanguageOption(Arguments& arguments)
{
    if (arguments.empty() || !(arguments[0] == "--lang" || arguments[0].starts_with("--lang=")))
        return std::nullopt;
    std::string value;
    if (arguments[0] == "--lang") {
        value = arguments.size() > 1 ? arguments[1] : "";
        // With "--lang" alone there is one element to erase and not two; the minimum keeps the end
        // of the erased span inside the vector.
        arguments.erase(arguments.begin(), arguments.begin() + std::min<std::ptrdiff_t>(2, arguments.size()));
    } else {
        value = arguments[0].substr(std::strlen("--lang="));
        arguments.erase(arguments.begin());
    }
    const std::optional<InterfaceLanguage> language = ParseLanguageOption(value);
    if (!language)
        throw UsageError("--lang takes zh or en");
    return language;
}

CommandLine ParseCommandLine(const Arguments& arguments)
{
    if (arguments.empty())
        throw UsageError("a command is needed");
    CommandLine line;
    if (std::any_of(arguments.begin(), arguments.end(), AsksForHelp)) {
        line.action = CommandLine::Action::Help;
        line.helpFor = HelpAskedFor(arguments);
        return line;
    }
    const std::string& command = arguments[0];
    if (command == "--version") {
        line.action = CommandLine::Action::Version;
        return line;
    }
    const Arguments rest(arguments.begin() + 1, arguments.end());
    if (command == "scan") {
        line.action = CommandLine::Action::Scan;
        line.scan = ParseScan(rest);
    } else if (command == "temp-ip") {
        line.action = CommandLine::Action::TempIp;
        line.tempIp = ParseTempIp(rest);
    } else if (command == "ports") {
        line.action = ParsePorts(rest, line);
    } else if (command == "port") {
        line.action = ParsePort(rest, line.port);
    } else if (command == "monitor") {
        line.action = CommandLine::Action::Monitor;
        line.monitor = ParseMonitor(rest);
    } else {
        throw UsageError("unknown command '" + command + "'");
    }
    return line;
}

std::string Help(const std::string& command)
{
    std::string help;
    for (const char* part : kHelp.at(command))
        help += (help.empty() ? "" : "\n") + Tr(part);
    return help;
}

}  // namespace mavo::cli
