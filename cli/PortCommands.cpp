#include "cli/PortCommands.h"

#include "cli/PortOutput.h"
#include "lumo/lumo.h"
#include "lumo/ServiceClient.h"
#include "ports/LinkStates.h"
#include "ports/LumoDriver.h"
#include "ports/PortSettings.h"
#include "ports/PortTable.h"
#include "res/Strings.h"

#include <arpa/inet.h>
#include <cstdio>
#include <map>
#include <memory>

namespace mavo::cli {
namespace {

std::unique_ptr<LumoDriver> Driver()
{
    std::unique_ptr<LumoDriver> driver = LoadLumoLibrary();
    if (!driver)
        std::fprintf(stderr, "mavo: %s (" LUMO_LIBRARY_NAME " not found)\n", Tr(text::kDriverInitFailed).c_str());
    return driver;
}

// The library, ready for changes; nothing, with the reason said, when it is not.
std::unique_ptr<LumoDriver> Initialised()
{
    std::unique_ptr<LumoDriver> driver = Driver();
    if (driver && !driver->InitLumoDriver(0)) {
        const std::string reason = driver->LastError();
        std::fprintf(stderr, "mavo: %s%s%s\n", Tr(text::kDriverInitFailed).c_str(), reason.empty() ? "" : ": ",
                     reason.c_str());
        return nullptr;
    }
    return driver;
}

// Why the library did not make a change, in its own words.
std::string Because(LumoDriver& driver)
{
    const std::string reason = driver.LastError();
    return reason.empty() ? "the store cannot be written" : reason;
}

}  // namespace

int RunPorts(bool json)
{
    const std::unique_ptr<LumoDriver> driver = Driver();
    if (!driver)
        return 1;
    std::string error;
    const lumo::ServiceLayout layout = lumo::ChosenLayout(error);
    if (!error.empty()) {
        std::fprintf(stderr, "mavo: %s\n", error.c_str());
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
    if (driver->DeleteLumoPort(options.com) != LUMO_OK)
        throw RefusedValue("COM port", options.comText, Because(*driver));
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
        throw RefusedValue("setting", options.comText, Tr(refusal));
    const std::unique_ptr<LumoDriver> driver = Initialised();
    if (!driver)
        return 1;
    switch (driver->SetLumoPort(options.com, htonl(record.dwIp), record.nDevicePort, record.nNotifyMode,
                                record.nKeepAlive, 0, 1)) {
    case LUMO_OK:
        return 0;
    case LUMO_SYSTEM_PORT:
        throw RefusedValue("COM port", options.comText, Tr(text::kSystemPort));
    default:
        throw RefusedValue("COM port", options.comText, Because(*driver));
    }
}

}  // namespace mavo::cli
