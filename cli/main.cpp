// mavo: the device servers and virtual COM ports from a terminal or a script.

#include "cli/DeviceOutput.h"
#include "cli/ScanSession.h"
#include "common/InterfaceLanguage.h"
#include "common/Ipv4Text.h"
#include "common/Translation.h"
#include "lumo/lumo.h"
#include "ports/LinkStates.h"
#include "ports/LumoDriver.h"
#include "ports/PortSettings.h"
#include "ports/PortTable.h"
#include "res/Strings.h"
#include "scan/ScanTexts.h"

#include <arpa/inet.h>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace mavo::cli {
namespace {

using Arguments = std::vector<std::string>;

constexpr int kUsageError = 2;
// The scan's six requests take five seconds; late answers get a little longer.
constexpr double kDefaultScanSeconds = 6.5;

const char kUsage[] =
    "usage: mavo [--version] [--help] [--lang zh|en] COMMAND [ARGS]\n"
    "  scan [--json | --csv] [--seconds N] [--interface IF]... [--range CIDR]...\n"
    "                                 find the device servers (every interface, or the ranges)\n"
    "  temp-ip DEVICE NEW_ADDRESS     give a device (MAC or current address) a temporary address\n"
    "  ports [--json]                 the mapped COM ports and those taken by the system\n"
    "  port set COMn ADDRESS SERIAL_PORT [--notify none|instant|periodic] [--keep-alive SECONDS]\n"
    "  port delete COMn\n"
    "`mavo COMMAND --help` tells more.\n";

const std::map<std::string, const char*> kCommandHelp = {
    {"scan", "usage: mavo scan [--json | --csv] [--seconds N] [--interface IF]... [--range CIDR]...\n"
             "Asks every interface that can broadcast (or those named) six times, a second apart,\n"
             "which device servers are there; with --range, every address of the ranges instead\n"
             "(across routers; each at most a /16). Prints each device as it answers.\n"
             "Exit: 0 the scan ran, 1 nothing could be sent, 2 usage.\n"},
    {"temp-ip", "usage: mavo temp-ip DEVICE NEW_ADDRESS\n"
                "DEVICE is a MAC (001a2b3c4d5e, 00:1a:2b:3c:4d:5e, 00-1a-2b-3c-4d-5e) or the device's\n"
                "current address. Finds it by a scan, asks it to take NEW_ADDRESS and waits 3 s.\n"
                "Exit: 0 the device confirmed, 1 time-out or no such device, 2 usage.\n"},
    {"ports", "usage: mavo ports [--json]\n"
              "Every COM port that is mapped or taken by the system, with its port path and, when\n"
              "the port service runs, its link state.\n"},
    {"port", "usage: mavo port set COMn ADDRESS SERIAL_PORT [--notify none|instant|periodic]\n"
             "                      [--keep-alive SECONDS]\n"
             "       mavo port delete COMn\n"
             "Defaults: --notify instant, --keep-alive 30. A refused value changes nothing: exit 1.\n"},
};

int Usage(const char* problem)
{
    std::fprintf(stderr, "mavo: %s\n%s", problem, kUsage);
    return kUsageError;
}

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

// Why nothing could be sent, as people read it, on standard error.
void ReportNothingSent(const ScanSession& session)
{
    if (session.SocketFailed())
        std::fprintf(stderr, "mavo: %s\n", Tr(text::kScanPortError).c_str());
    if (session.NoInterfaceToAsk())
        std::fprintf(stderr, "mavo: %s\n", Tr(text::kNoInterface).c_str());
}

bool NothingSent(const ScanSession& session)
{
    return session.SocketFailed() || session.NoInterfaceToAsk();
}

int Scan(const Arguments& arguments)
{
    OutputForm form = OutputForm::Table;
    bool formChosen = false;
    double seconds = kDefaultScanSeconds;
    std::vector<std::string> interfaces;
    std::string rangeText;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if ((option == "--json" || option == "--csv") && !formChosen) {
            form = option == "--json" ? OutputForm::Json : OutputForm::Csv;
            formChosen = true;
        } else if (option == "--seconds" && hasValue) {
            long whole = 0;
            if (!Parse(arguments[++i], whole) || whole < 1 || whole > 3600)
                return Usage("--seconds takes a whole number from 1 to 3600");
            seconds = static_cast<double>(whole);
        } else if (option == "--interface" && hasValue) {
            interfaces.push_back(arguments[++i]);
        } else if (option == "--range" && hasValue) {
            rangeText += arguments[++i] + " ";
        } else {
            return Usage(("scan: unexpected '" + option + "'").c_str());
        }
    }
    std::optional<std::vector<AddressRange>> ranges;
    if (!rangeText.empty()) {
        std::string error;
        ranges = ParseRanges(rangeText, error);
        if (!ranges)
            return Usage(error.c_str());
    }
    ScanSession session(interfaces);
    std::string unknown;
    if (session.UnknownInterface(unknown))
        return Usage(("no interface named " + unknown).c_str());
    if (form == OutputForm::Table || form == OutputForm::Csv)
        std::fputs(Header(form).c_str(), stdout);
    session.OnDevice([&](const FoundDevice& device) {
        std::fputs(FormatDevice(device, form).c_str(), stdout);
        std::fflush(stdout);
    });
    if (ranges)
        session.Core().ScanRanges(*ranges, kDefaultRangeRate);
    else
        session.Core().Scan();
    const auto deadline = ScanSession::Clock::now() + std::chrono::duration_cast<ScanSession::Clock::duration>(
                                                          std::chrono::duration<double>(seconds));
    session.RunUntil([] { return false; }, deadline);
    ReportNothingSent(session);
    if (NothingSent(session))
        return 1;
    if (session.Summary())
        std::fprintf(stderr, "%s\n", SummaryTip(*session.Summary()).c_str());
    return 0;
}

int TempIp(const Arguments& arguments)
{
    if (arguments.size() != 2)
        return Usage("temp-ip takes DEVICE and NEW_ADDRESS");
    const std::optional<MacAddress> mac = ParseMac(arguments[0]);
    const std::optional<std::uint32_t> current = mac ? std::nullopt : ParseAddress(arguments[0]);
    const std::optional<std::uint32_t> wanted = ParseAddress(arguments[1]);
    if (!mac && !current)
        return Usage(("'" + arguments[0] + "' is neither a MAC nor an address").c_str());
    if (!wanted)
        return Usage(("'" + arguments[1] + "' is no IPv4 address").c_str());

    ScanSession session({});
    int found = -1;
    session.OnDevice([&](const FoundDevice& device) {
        const SPortRecord& record = device.record;
        if (found < 0 && (mac ? std::equal(mac->begin(), mac->end(), record.byMac) : record.dwIp == *current))
            found = device.index;
    });
    session.Core().Scan();
    // The scan runs to its end (the device may be found at once) before anything else is sent.
    session.RunUntil([&] { return session.ScanOver(); }, ScanSession::Clock::now() + std::chrono::seconds(10));
    if (found < 0 || NothingSent(session)) {
        ReportNothingSent(session);
        std::fprintf(stderr, "mavo: no device %s answered\n", arguments[0].c_str());
        return 1;
    }
    session.Core().AssignTempIp(found, *wanted);
    session.RunUntil([&] { return session.TempIp() != ScanSession::TempIpOutcome::Waiting; },
                     ScanSession::Clock::now() + std::chrono::seconds(5));
    const bool confirmed = session.TempIp() == ScanSession::TempIpOutcome::Confirmed;
    if (confirmed)
        std::printf("%s\n", FormatIp(*wanted).c_str());
    else
        std::fprintf(stderr, "mavo: the device did not confirm %s within 3 s (%s)\n", FormatIp(*wanted).c_str(),
                     Tr(text::kTempIpFailed).c_str());
    return confirmed ? 0 : 1;
}

std::unique_ptr<LumoDriver> Driver()
{
    std::unique_ptr<LumoDriver> driver = LoadLumoLibrary();
    if (!driver)
        std::fprintf(stderr, "mavo: %s (" LUMO_LIBRARY_NAME " not found)\n", Tr(text::kDriverInitFailed).c_str());
    return driver;
}

int Ports(const Arguments& arguments)
{
    const bool json = arguments.size() == 1 && arguments[0] == "--json";
    if (!arguments.empty() && !json)
        return Usage("ports takes only --json");
    const std::unique_ptr<LumoDriver> driver = Driver();
    if (!driver)
        return 1;
    const std::optional<std::string> states = driver->LinkStates();
    const std::map<int, PortLink> links = states ? ParseLinkStates(*states) : std::map<int, PortLink>{};
    static const char* const kModes[] = {"none", "instant", "periodic"};
    if (!json)
        std::printf("%-7s %-21s %-9s %-10s %-14s %s\n", "PORT", "DEVICE", "NOTIFY", "KEEPALIVE", "LINK", "PATH");
    for (int com = 1; com <= PORT_COUNT; ++com) {
        std::uint32_t address = 0;
        int port = 0, mode = 0, keepAlive = 0, reserved = 0;
        const int result = driver->GetLumoPort(com, &address, &port, &mode, &keepAlive, &reserved);
        if (result != LUMO_OK && result != LUMO_SYSTEM_PORT)
            continue;
        const auto link = links.find(com);
        const std::string state = link != links.end() ? link->second.state : "";
        const std::string path = link != links.end() ? link->second.path : "";
        const std::string modeText = mode >= 0 && mode <= 2 ? kModes[mode] : std::to_string(mode);
        if (json) {
            if (result == LUMO_SYSTEM_PORT)
                std::printf("{\"com\":%d,\"system\":true}\n", com);
            else
                std::printf("{\"com\":%d,\"system\":false,\"address\":\"%s\",\"serial_port\":%d,\"notify\":\"%s\","
                            "\"keep_alive\":%d,\"link\":%s,\"path\":%s}\n",
                            com, FormatIp(ntohl(address)).c_str(), port, modeText.c_str(), keepAlive,
                            JsonString(state).c_str(), JsonString(path).c_str());
        } else if (result == LUMO_SYSTEM_PORT) {
            std::printf("COM%-4d %s\n", com, "taken by the system");
        } else {
            const std::string device = FormatIp(ntohl(address)) + " port " + std::to_string(port);
            std::printf("COM%-4d %-21s %-9s %-10d %-14s %s\n", com, device.c_str(), modeText.c_str(), keepAlive,
                        state.empty() ? (states ? "-" : "no service") : state.c_str(), path.c_str());
        }
    }
    return 0;
}

std::optional<int> ParseCom(const std::string& text)
{
    long com = 0;
    if (text.size() < 4 || text.compare(0, 3, "COM") != 0 || !Parse(std::string_view(text).substr(3), com) ||
        com < 1 || com > PORT_COUNT)
        return std::nullopt;
    return static_cast<int>(com);
}

int Refused(const std::string& field, const std::string& value, const std::string& why)
{
    std::fprintf(stderr, "mavo: %s '%s' refused: %s; nothing was written\n", field.c_str(), value.c_str(), why.c_str());
    return 1;
}

int Port(const Arguments& arguments)
{
    if (arguments.empty())
        return Usage("port takes set or delete");
    const std::string& action = arguments[0];
    const std::optional<int> com = arguments.size() > 1 ? ParseCom(arguments[1]) : std::nullopt;
    if (arguments.size() > 1 && !com)
        return Refused("COM port", arguments[1], "COM1 to COM256");
    if (action == "delete" && arguments.size() == 2) {
        const std::unique_ptr<LumoDriver> driver = Driver();
        if (!driver || !driver->InitLumoDriver(0))
            return 1;
        return driver->DeleteLumoPort(*com) == LUMO_OK ? 0 : Refused("COM port", arguments[1], "the store cannot be written");
    }
    if (action != "set" || arguments.size() < 4)
        return Usage("port set COMn ADDRESS SERIAL_PORT [options] | port delete COMn");
    const std::optional<std::uint32_t> address = ParseAddress(arguments[2]);
    if (!address)
        return Refused("ADDRESS", arguments[2], Tr(text::kInvalidIp));
    long devicePort = 0;
    if (!Parse(arguments[3], devicePort) || devicePort < 1 || devicePort > 255)
        return Refused("SERIAL_PORT", arguments[3], Tr(text::kInvalidDevicePort));
    int mode = 1;
    long keepAlive = 30;
    for (std::size_t i = 4; i < arguments.size(); ++i) {
        const bool hasValue = i + 1 < arguments.size();
        if (arguments[i] == "--notify" && hasValue) {
            const std::string& value = arguments[++i];
            mode = value == "none" ? 0 : value == "instant" ? 1 : value == "periodic" ? 2 : -1;
            if (mode < 0)
                return Refused("--notify", value, Tr(text::kInvalidNotifyMode));
        } else if (arguments[i] == "--keep-alive" && hasValue) {
            if (!Parse(arguments[++i], keepAlive) || keepAlive < 1 || keepAlive > 0x7FFFFFFF)
                return Refused("--keep-alive", arguments[i], Tr(text::kInvalidKeepAlive));
        } else {
            return Usage(("port set: unexpected '" + arguments[i] + "'").c_str());
        }
    }
    // The settings dialog's own checks, on values already read as plain numbers.
    const std::string portDigits = std::to_string(devicePort);
    const std::u16string portText(portDigits.begin(), portDigits.end());
    const std::string keepText = std::to_string(keepAlive);
    const std::u16string keepAliveText(keepText.begin(), keepText.end());
    SPortRecord record;
    if (const char* refusal = ApplyPortSettings({4, *address, portText, mode, keepAliveText}, record))
        return Refused("setting", arguments[1], Tr(refusal));
    const std::unique_ptr<LumoDriver> driver = Driver();
    if (!driver || !driver->InitLumoDriver(0))
        return 1;
    switch (driver->SetLumoPort(*com, htonl(record.dwIp), record.nDevicePort, record.nNotifyMode, record.nKeepAlive, 0, 1)) {
    case LUMO_OK:
        return 0;
    case LUMO_SYSTEM_PORT:
        return Refused("COM port", arguments[1], Tr(text::kSystemPort));
    default:
        return Refused("COM port", arguments[1], "the store cannot be written");
    }
}

// The core's texts in English, from the program's translation.
struct Translated {
    std::string_view source;
    std::string_view english;
};
constexpr Translated kEnglishTexts[] = {
#include "cli/EnglishTexts.inc"
};

std::string EnglishText(const char* source)
{
    for (const Translated& text : kEnglishTexts)
        if (text.source == source)
            return std::string(text.english);
    return source;
}

// Messages speak the user's language, or the one --lang names; false if it names neither.
bool TakeLanguage(Arguments& arguments)
{
    std::optional<InterfaceLanguage> language =
        LanguageFromEnvironment([](const char* name) -> const char* { return std::getenv(name); });
    if (!arguments.empty() && (arguments[0] == "--lang" || arguments[0].starts_with("--lang="))) {
        std::string value;
        if (arguments[0] == "--lang") {
            value = arguments.size() > 1 ? arguments[1] : "";
            arguments.erase(arguments.begin(), arguments.begin() + std::min<std::ptrdiff_t>(2, arguments.size()));
        } else {
            value = arguments[0].substr(std::strlen("--lang="));
            arguments.erase(arguments.begin());
        }
        language = ParseLanguageOption(value);
        if (!language)
            return false;
    }
    SetTextTranslator(*language == InterfaceLanguage::English ? &EnglishText : nullptr);
    return true;
}

int Main(int argc, char* argv[])
{
    Arguments all(argv + 1, argv + argc);
    if (!TakeLanguage(all))
        return Usage("--lang takes zh or en");
    if (all.empty())
        return Usage("a command is needed");
    const std::string& command = all[0];
    if (command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("mavo %s\n", MAVO_VERSION);
        return 0;
    }
    const Arguments rest(all.begin() + 1, all.end());
    if (!rest.empty() && (rest[0] == "--help" || rest[0] == "-h") && kCommandHelp.count(command)) {
        std::fputs(kCommandHelp.at(command), stdout);
        return 0;
    }
    if (command == "scan")
        return Scan(rest);
    if (command == "temp-ip")
        return TempIp(rest);
    if (command == "ports")
        return Ports(rest);
    if (command == "port")
        return Port(rest);
    return Usage(("unknown command '" + command + "'").c_str());
}

}  // namespace
}  // namespace mavo::cli

int main(int argc, char* argv[])
{
    return mavo::cli::Main(argc, argv);
}
