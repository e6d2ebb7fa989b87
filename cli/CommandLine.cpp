#include "cli/CommandLine.h"

#include "common/ComName.h"
#include "common/Substitute.h"
#include "ports/PortTable.h"
#include "res/Strings.h"

#include <arpa/inet.h>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>

namespace mavo::cli {

const char kUsage[] =
    "usage: mavo [--version] [--help] [--lang zh|en] COMMAND [ARGS]\n"
    "  scan [--json | --csv] [--seconds N] [--interface IF]... [--range CIDR]... [--receive-buffer BYTES]\n"
    "                                 find the device servers (every interface, or the ranges)\n"
    "  temp-ip DEVICE NEW_ADDRESS     give a device (MAC or current address) a temporary address\n"
    "  ports [--json]                 the mapped COM ports and those taken by the system\n"
    "  ports export                   the scope's mappings and port service settings, as one file\n"
    "  ports apply FILE [--dry-run] [--prune]\n"
    "                                 make the scope say what FILE says, all of it or nothing\n"
    "  port set COMn ADDRESS SERIAL_PORT [--notify none|instant|periodic] [--keep-alive SECONDS]\n"
    "  port delete COMn\n"
    "  port trust COMn [--yes]        show the certificate of COMn's TLS device; trust its key\n"
    "  monitor COMn [--json | --time clock|relative|delta] [--modbus]\n"
    "                                 what crosses a mapped port, as it crosses it\n"
    "`mavo COMMAND --help` tells more.\n";

namespace {

const std::map<std::string, const char*> kCommandHelp = {
    {"scan", "usage: mavo scan [--json | --csv] [--seconds N] [--interface IF]... [--range CIDR]...\n"
             "                 [--receive-buffer BYTES]\n"
             "Asks every interface that can broadcast (or those named) six times, a second apart,\n"
             "which device servers are there; with --range, every address of the ranges instead\n"
             "(across routers; each at most a /16). Prints each device as it answers.\n"
             "--receive-buffer BYTES asks the system for another receive buffer a socket than\n"
             "4 MiB (where a socket gets less, up to 20 share the port).\n"
             "Exit: 0 the scan ran, 1 nothing could be sent, 2 usage.\n"},
    {"temp-ip", "usage: mavo temp-ip DEVICE NEW_ADDRESS\n"
                "DEVICE is a MAC (001a2b3c4d5e, 00:1a:2b:3c:4d:5e, 00-1a-2b-3c-4d-5e) or the device's\n"
                "current address. Finds it by a scan, asks it to take NEW_ADDRESS and waits 3 s.\n"
                "Exit: 0 the device confirmed, 1 time-out or no such device, 2 usage.\n"},
    {"ports", "usage: mavo ports [--json]\n"
              "       mavo ports export\n"
              "       mavo ports apply FILE [--dry-run] [--prune]\n"
              "Every COM port that is mapped or taken by the system, with its port path and, when\n"
              "the port service runs, its link state.\n"
              "export prints the mappings of the scope in use and every setting of its port service that\n"
              "is not a default, in lumod.conf's keys and the mappings' own (COM5.device, COM5.serial_port,\n"
              "COM5.notify, COM5.keep_alive): see lumod.conf(5).\n"
              "apply makes the scope say what FILE (that format) says: its mappings through the driver\n"
              "library, its settings by writing lumod.conf anew and having the service reload it, all at\n"
              "once; a bad line of FILE, or any change refused, changes nothing. What FILE does not mention\n"
              "stays, unless --prune: then it is removed. It prints each change; --dry-run prints them and\n"
              "changes nothing.\n"
              "Exit: 0 changed (with --dry-run: would change), 3 nothing to change, 1 failed, nothing\n"
              "changed, 2 usage.\n"},
    {"port", "usage: mavo port set COMn ADDRESS SERIAL_PORT [--notify none|instant|periodic]\n"
             "                      [--keep-alive SECONDS]\n"
             "       mavo port delete COMn\n"
             "       mavo port trust COMn [--yes]\n"
             "Defaults: --notify instant, --keep-alive 30. A refused value changes nothing: exit 1.\n"
             "trust connects once to COMn's device over TLS and shows its certificate (subject, issuer,\n"
             "validity, the sha256// pin of its key, and whether the port trusts it without a pin). With\n"
             "--yes, or when confirmed on a terminal, the pin is recorded in the service's settings file\n"
             "(COMn.tls = on, COMn.tls_pin); where that file cannot be written, the lines to add are\n"
             "printed and the exit is 1. The service applies it on a reload (lumod --reload).\n"},
    {"monitor", "usage: mavo monitor COMn [--json | --time clock|relative|delta] [--modbus]\n"
                "Shows each chunk that crosses the mapped port COMn, as it crosses it: time, direction,\n"
                "hex and printable text (--json: one object a line with time in seconds since the epoch,\n"
                "direction and data).\n"
                "--time tells the time as the time of day, to the microsecond (clock, the default), the\n"
                "seconds since the monitor started (relative) or since the line before (delta); a line\n"
                "\"--- DATE UTC+hh:mm ---\" comes first and again where the day changes. The times are the\n"
                "port service's own.\n"
                "--modbus groups the bytes into Modbus RTU frames by the silence of 3.5 characters at the\n"
                "port's baud rate, checks their CRC and names unit, function and registers.\n"
                "Goes on through a restart of the port service, after a line saying how long the port\n"
                "went unseen. Runs until interrupted. Exit: 1 when the port cannot be watched, or the\n"
                "service stops for good (it says so, or is not back within 10 s).\n"},
};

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

std::optional<MacAddress> ParseMac(std::string text)
{
    std::erase_if(text, [](char c) { return c == ':' || c == '-'; });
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

ScanOptions ParseScan(const Arguments& arguments)
{
    ScanOptions options;
    bool formChosen = false;
    std::string rangeText;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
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
            rangeText += arguments[++i] + " ";
        } else if (option == "--receive-buffer" && hasValue) {
            long bytes = 0;
            if (!Parse(arguments[++i], bytes) || bytes < 1024 || bytes > 1073741824)
                throw UsageError("--receive-buffer takes a number of bytes from 1024 to 1073741824");
            options.receiveBufferBytes = static_cast<int>(bytes);
        } else {
            throw UsageError("scan: unexpected '" + option + "'");
        }
    }
    if (!rangeText.empty()) {
        std::string error;
        options.ranges = ParseRanges(rangeText, error);
        if (!options.ranges)
            throw UsageError(error);
    }
    return options;
}

TempIpOptions ParseTempIp(const Arguments& arguments)
{
    if (arguments.size() != 2)
        throw UsageError("temp-ip takes DEVICE and NEW_ADDRESS");
    TempIpOptions options;
    options.device = arguments[0];
    options.mac = ParseMac(arguments[0]);
    options.current = options.mac ? std::nullopt : ParseAddress(arguments[0]);
    const std::optional<std::uint32_t> wanted = ParseAddress(arguments[1]);
    if (!options.mac && !options.current)
        throw UsageError("'" + arguments[0] + "' is neither a MAC nor an address");
    if (!wanted)
        throw UsageError("'" + arguments[1] + "' is no IPv4 address");
    options.wanted = *wanted;
    return options;
}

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

// Fills the line's port options; the action it names.
CommandLine::Action ParsePort(const Arguments& arguments, PortSetOptions& options)
{
    if (arguments.empty())
        throw UsageError("port takes set, delete or trust");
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
    if (action == "trust" && arguments.size() >= 2) {
        if (arguments.size() > 3 || (arguments.size() == 3 && arguments[2] != "--yes"))
            throw UsageError("port trust COMn [--yes]");
        options.trustWithoutAsking = arguments.size() == 3;
        return CommandLine::Action::PortTrust;
    }
    if (action != "set" || arguments.size() < 4)
        throw UsageError("port set COMn ADDRESS SERIAL_PORT [options] | port delete COMn");
    const std::optional<std::uint32_t> address = ParseAddress(arguments[2]);
    if (!address)
        throw RefusedValue("ADDRESS", arguments[2], Tr(text::kInvalidIp));
    options.address = *address;
    long devicePort = 0;
    if (!Parse(arguments[3], devicePort) || devicePort < 1 || devicePort > 255)
        throw RefusedValue("SERIAL_PORT", arguments[3], Tr(text::kInvalidDevicePort));
    options.devicePort = static_cast<int>(devicePort);
    for (std::size_t i = 4; i < arguments.size(); ++i) {
        const bool hasValue = i + 1 < arguments.size();
        if (arguments[i] == "--notify" && hasValue) {
            const std::string& value = arguments[++i];
            const std::optional<std::int32_t> mode = lumo::ParseNotifyMode(value);
            if (!mode)
                throw RefusedValue("--notify", value, Tr(text::kInvalidNotifyMode));
            options.notifyMode = *mode;
        } else if (arguments[i] == "--keep-alive" && hasValue) {
            long keepAlive = 0;
            if (!Parse(arguments[++i], keepAlive) || keepAlive < 1 || keepAlive > 0x7FFFFFFF)
                throw RefusedValue("--keep-alive", arguments[i], Tr(text::kInvalidKeepAlive));
            options.keepAlive = static_cast<int>(keepAlive);
        } else {
            throw UsageError("port set: unexpected '" + arguments[i] + "'");
        }
    }
    return CommandLine::Action::PortSet;
}

}  // namespace

RefusedValue::RefusedValue(std::string field, std::string value, std::string why)
    : std::runtime_error(Substitute(Tr(text::kValueRefused), {field, value, why})),
      field(std::move(field)),
      value(std::move(value)),
      why(std::move(why))
{
}

std::optional<InterfaceLanguage> TakeLanguageOption(Arguments& arguments)
{
    if (arguments.empty() || !(arguments[0] == "--lang" || arguments[0].starts_with("--lang=")))
        return std::nullopt;
    std::string value;
    if (arguments[0] == "--lang") {
        value = arguments.size() > 1 ? arguments[1] : "";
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
    const std::string& command = arguments[0];
    if (command == "--help" || command == "-h") {
        line.action = CommandLine::Action::Help;
        return line;
    }
    if (command == "--version") {
        line.action = CommandLine::Action::Version;
        return line;
    }
    const Arguments rest(arguments.begin() + 1, arguments.end());
    if (!rest.empty() && (rest[0] == "--help" || rest[0] == "-h") && kCommandHelp.count(command)) {
        line.action = CommandLine::Action::CommandHelp;
        line.helpFor = command;
        return line;
    }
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

const char* CommandHelp(const std::string& command)
{
    const auto help = kCommandHelp.find(command);
    return help == kCommandHelp.end() ? nullptr : help->second;
}

}  // namespace mavo::cli
