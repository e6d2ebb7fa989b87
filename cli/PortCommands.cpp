#include "cli/PortCommands.h"

#include "cli/PortOutput.h"
#include "common/ComName.h"
#include "common/Substitute.h"
#include "lumo/lumo.h"
#include "lumo/ServiceClient.h"
#include "lumo/SmallFiles.h"
#include "lumod/ConfigFile.h"
#include "lumod/TlsProbe.h"
#include "ports/LinkStates.h"
#include "ports/LumoDriver.h"
#include "ports/PortSettings.h"
#include "ports/PortTable.h"
#include "res/Strings.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace mavo::cli {
namespace {

std::unique_ptr<LumoDriver> Driver()
{
    std::unique_ptr<LumoDriver> driver = LoadLumoLibrary();
    if (!driver)
        std::fprintf(stderr, "mavo: %s\n",
                     DriverInitFailureText({text::kReasonLibraryNotFound, {LUMO_LIBRARY_NAME}}).c_str());
    return driver;
}

// The library, ready for changes; nothing, with the reason said, when it is not.
std::unique_ptr<LumoDriver> Initialised()
{
    std::unique_ptr<LumoDriver> driver = Driver();
    if (driver && !driver->InitLumoDriver(0)) {
        std::fprintf(stderr, "mavo: %s\n", DriverInitFailureText(driver->LastReason()).c_str());
        return nullptr;
    }
    return driver;
}

// Why the library did not make a change.
std::string Because(LumoDriver& driver, int result)
{
    const lumo::Reason reason = driver.LastReason();
    return reason.Empty() ? Substitute(Tr(text::kReasonErrorNumber), {std::to_string(result)}) : lumo::Worded(reason);
}

// How long a look at a device's certificate may take, handshake and all.
constexpr std::chrono::seconds kTrustLook{10};

// Replaces `path` with `text` whole or not at all, keeping its mode (0644 when new).
bool WriteWhole(const std::string& path, const std::string& text, std::string& error)
{
    struct stat before {};
    const mode_t mode = ::stat(path.c_str(), &before) == 0 ? before.st_mode & 07777 : 0644;
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                   ::fsync(fd) == 0;
    if (fd >= 0)
        written = ::close(fd) == 0 && written;
    written = written && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!written) {
        error = std::strerror(errno);
        ::unlink(temporary.c_str());
    }
    return written;
}

bool Confirmed(const std::string& com)
{
    if (!::isatty(STDIN_FILENO))
        return false;
    std::printf("Trust this key for %s? [y/N] ", com.c_str());
    std::fflush(stdout);
    std::string answer;
    std::getline(std::cin, answer);
    return answer == "y" || answer == "Y" || answer == "yes";
}

}  // namespace

int RunPorts(bool json)
{
    const std::unique_ptr<LumoDriver> driver = Driver();
    if (!driver)
        return 1;
    lumo::Reason error;
    const lumo::ServiceLayout layout = lumo::ChosenLayout(error);
    if (!error.Empty()) {
        std::fprintf(stderr, "mavo: %s\n", lumo::Worded(error).c_str());
        return 1;
    }
    const std::string scope(lumo::ScopeName(layout.scope));
    const std::optional<std::string> states = driver->LinkStates();
    const std::map<int, lumo::PortStatus> links = states ? lumo::ParseStatus(*states) : std::map<int, lumo::PortStatus>{};
    if (!json)
        std::fputs(PortsHeader(scope, layout.store).c_str(), stdout);
    for (int com = 1; com <= PORT_COUNT; ++com) {
        std::uint32_t address = 0;
        int port = 0, mode = 0, keepAlive = 0, reserved = 0;
        const int result = driver->GetLumoPort(com, &address, &port, &mode, &keepAlive, &reserved);
        if (result != LUMO_OK && result != LUMO_SYSTEM_PORT)
            continue;
        PortLine line;
        line.com = com;
        line.system = result == LUMO_SYSTEM_PORT;
        line.address = ntohl(address);
        line.devicePort = port;
        line.notifyMode = mode;
        line.keepAlive = keepAlive;
        line.scope = scope;
        if (const auto link = links.find(com); link != links.end()) {
            const lumo::PortStatus& status = link->second;
            line.link = status.state;
            line.path = status.path;
            line.toDevice = status.toDevice;
            line.fromDevice = status.fromDevice;
            line.dropped = status.droppedStale + status.droppedFull;
            line.connects = status.connects;
            line.disconnects = status.disconnects;
            line.lastError = status.error;
            line.tls = status.tls;
        }
        line.serviceAnswered = states.has_value();
        std::fputs(FormatPort(line, json).c_str(), stdout);
    }
    return 0;
}

int RunPortDelete(const PortSetOptions& options)
{
    const std::unique_ptr<LumoDriver> driver = Initialised();
    if (!driver)
        return 1;
    if (const int result = driver->DeleteLumoPort(options.com); result != LUMO_OK)
        throw RefusedValue(Tr(text::kFieldComPort), options.comText, Because(*driver, result));
    return 0;
}

int RunPortSet(const PortSetOptions& options)
{
    // The settings dialog's own checks, on values already read as plain numbers.
    const std::string portDigits = std::to_string(options.devicePort);
    const std::u16string portText(portDigits.begin(), portDigits.end());
    const std::string keepText = std::to_string(options.keepAlive);
    const std::u16string keepAliveText(keepText.begin(), keepText.end());
    SPortRecord record;
    if (const char* refusal =
            ApplyPortSettings({4, options.address, portText, options.notifyMode, keepAliveText}, record))
        throw RefusedValue(Tr(text::kFieldSetting), options.comText, Tr(refusal));
    const std::unique_ptr<LumoDriver> driver = Initialised();
    if (!driver)
        return 1;
    const int result = driver->SetLumoPort(options.com, htonl(record.dwIp), record.nDevicePort, record.nNotifyMode,
                                           record.nKeepAlive, 0, 1);
    switch (result) {
    case LUMO_OK:
        return 0;
    case LUMO_SYSTEM_PORT:
        throw RefusedValue(Tr(text::kFieldComPort), options.comText, Tr(text::kSystemPort));
    default:
        throw RefusedValue(Tr(text::kFieldComPort), options.comText, Because(*driver, result));
    }
}

int RunPortTrust(const PortSetOptions& options)
{
    const std::string com = mavo::ComName(options.com);
    const std::unique_ptr<LumoDriver> driver = Driver();
    if (!driver)
        return 1;
    lumo::Reason scopeError;
    const lumo::ServiceLayout layout = lumo::ChosenLayout(scopeError);
    std::string error = scopeError.Empty() ? std::string() : lumo::Worded(scopeError);
    std::uint32_t address = 0;
    int devicePort = 0, mode = 0, keepAlive = 0, reserved = 0;
    if (error.empty() && driver->GetLumoPort(options.com, &address, &devicePort, &mode, &keepAlive, &reserved) != LUMO_OK)
        error = com + " is not mapped to a device";
    std::string text;
    if (error.empty() && lumo::ReadSmallFile(layout.config, text) == lumo::ReadResult::Failed)
        error = layout.config + ": cannot be read";
    std::vector<lumo::ConfigProblem> problems;
    const lumo::ServiceConfig config = lumo::ParseServiceConfig(text, problems);
    const int tcpPort = config.tcpPortBase + devicePort;
    if (error.empty() && (tcpPort < 1 || tcpPort > 65535))
        error = com + "'s serial port is at no TCP port";
    const std::string device = FormatIp(ntohl(address)) + ":" + std::to_string(tcpPort);
    std::optional<lumo::Probed> probed;
    if (error.empty()) {
        probed = lumo::ProbeCertificate(ntohl(address), static_cast<std::uint16_t>(tcpPort), config.Port(options.com).tls,
                                        kTrustLook, error);
        if (!probed)
            error = device + ": " + error;
    }
    if (!probed) {
        std::fprintf(stderr, "mavo: %s\n", error.c_str());
        return 1;
    }
    const lumo::PresentedCertificate& certificate = probed->certificate;
    std::printf("%s: %s\n  subject:  %s\n  issuer:   %s\n  valid:    %s to %s\n  pin:      %s\n  without a pin: %s\n",
                com.c_str(), device.c_str(), certificate.subject.c_str(), certificate.issuer.c_str(),
                certificate.validFrom.c_str(), certificate.validUntil.c_str(), certificate.pin.c_str(),
                probed->refusal.empty() ? "trusted" : ("refused, " + probed->refusal).c_str());
    const std::vector<std::string>& pins = config.Port(options.com).tls.pins;
    if (config.Port(options.com).tls.on && std::find(pins.begin(), pins.end(), certificate.pin) != pins.end()) {
        std::printf("%s already trusts this key.\n", com.c_str());
        return 0;
    }
    if (!options.trustWithoutAsking && !Confirmed(com)) {
        std::printf("Nothing was written (--yes records the pin).\n");
        return 1;
    }
    const std::string lines = com + ".tls = on\n" + com + ".tls_pin = " + certificate.pin + "\n";
    if (layout.scope == lumo::Scope::User)
        lumo::MakeDirectories(lumo::DirectoryOf(layout.config));
    if (!WriteWhole(layout.config, lumo::WithTrustedPin(text, options.com, certificate.pin), error)) {
        std::fprintf(stderr, "mavo: %s cannot be written (%s); add these lines to it instead:\n%s", layout.config.c_str(),
                     error.c_str(), lines.c_str());
        return 1;
    }
    std::printf("Recorded in %s:\n%sThe port service reads it when it starts: restart it to use it.\n",
                layout.config.c_str(), lines.c_str());
    return 0;
}

}  // namespace mavo::cli
