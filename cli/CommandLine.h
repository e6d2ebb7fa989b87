#pragma once
// mavo's command line read into a plain value, apart from running anything: what to do and
// with which values, or why the line is wrong. Parsing needs no process and no network.

#include "cli/DeviceOutput.h"
#include "common/InterfaceLanguage.h"
#include "lumo/LumoStore.h"
#include "ports/MonitorTimes.h"
#include "scan/AddressRanges.h"
#include "scan/Datagrams.h"
#include "scan/DiscoverySocket.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mavo::cli {

using Arguments = std::vector<std::string>;

// The scan's six requests take five seconds; late answers get a little longer.
constexpr double kDefaultScanSeconds = 6.5;

// The line is not one mavo understands: the program says why, shows the usage, exits 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value of the right form that a port command refuses: the program names it, says that
// nothing was written, and exits 1. All three in the user's language.
class RefusedValue : public std::runtime_error {
public:
    RefusedValue(std::string field, std::string value, std::string why);
    const std::string field;
    const std::string value;
    const std::string why;
};

struct ScanOptions {
    OutputForm form = OutputForm::Table;
    double seconds = kDefaultScanSeconds;
    std::vector<std::string> interfaces;  // only these when any are named
    std::optional<std::vector<AddressRange>> ranges;  // address by address instead of broadcast
    int receiveBufferBytes = DiscoverySocket::kReceiveBufferBytes;
};

struct TempIpOptions {
    std::string device;  // as given, for messages
    std::optional<MacAddress> mac;
    std::optional<std::uint32_t> current;  // host order; when no MAC names the device
    std::uint32_t wanted = 0;             // host order
};

struct PortSetOptions {
    int com = 0;
    std::string comText;  // as given, for messages
    std::uint32_t address = 0;  // host order
    int devicePort = 0;
    int notifyMode = lumo::kDefaultNotifyMode;
    int keepAlive = lumo::kDefaultKeepAlive;
    bool mapping = false;  // ADDRESS and SERIAL_PORT given: set alone may change settings only
    // The port's lumod.conf settings to change, as the file's fields ("hold", "tls_pin") and
    // values, already checked by lumod.conf's parser.
    std::vector<std::pair<std::string, std::string>> settings;
    bool trustWithoutAsking = false;  // port trust --yes
    bool json = false;                // port show --json
};

struct PortsApplyOptions {
    std::string file;
    bool dryRun = false;  // says what would change, and changes nothing
    bool prune = false;   // removes what the file does not mention
};

struct MonitorOptions {
    int com = 0;
    bool json = false;
    bool modbus = false;  // Modbus RTU frames instead of chunks
    std::optional<MonitorTimeStyle> time;  // text lines alone; the time of day when not given
};

struct CommandLine {
    enum class Action { Help, Version, Scan, TempIp, Ports, PortsExport, PortsApply, PortSet, PortShow, PortDelete, PortTrust, Monitor };
    Action action = Action::Help;
    std::string helpFor;  // whose help: "scan", "port set", ...; "" the program's usage
    ScanOptions scan;
    TempIpOptions tempIp;
    bool json = false;  // ports
    PortsApplyOptions apply;
    PortSetOptions port;  // set, and delete by its COM number
    MonitorOptions monitor;
};

// Takes "--lang VALUE" or "--lang=VALUE" off the front of the arguments: the language it names,
// or nothing when it is not given.
std::optional<InterfaceLanguage> TakeLanguageOption(Arguments& arguments);
// The arguments after the program's name and language. Texts of refusals speak the language
// already chosen.
CommandLine ParseCommandLine(const Arguments& arguments);
// The help ParseCommandLine names in helpFor, in the language chosen.
std::string Help(const std::string& command);

}  // namespace mavo::cli
