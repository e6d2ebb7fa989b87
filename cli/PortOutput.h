#pragma once
// How `mavo ports` prints a COM port: an aligned table for people, one JSON object a line for
// scripts.

#include "lumo/ServiceProtocol.h"
#include "lumod/ConfigFile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mavo::cli {

// One setting in force for a port: its key, value ("" when not set) and where it comes from
// ("store" for the mapping's, else the port service's: "service", "lumod.conf" or "default").
using PortSetting = lumo::SettingInForce;

struct PortLine {
    int com = 0;
    bool system = false;  // taken by the system: nothing else is said of it
    std::uint32_t address = 0;  // host order
    int devicePort = 0;
    int notifyMode = 0;
    int keepAlive = 0;
    std::string link;  // the link state the port service reports, empty when it reports none
    std::string path;
    std::string kind;  // what programs open there ("device" or "pty"), empty when not reported
    bool serviceAnswered = false;
    // What the service counted since it started, and its last error.
    std::uint64_t toDevice = 0;
    std::uint64_t fromDevice = 0;
    std::uint64_t dropped = 0;
    std::uint64_t connects = 0;
    std::uint64_t disconnects = 0;
    std::string lastError;
    std::optional<lumo::TlsStatus> tls;  // while a TLS link is up
    std::string scope;  // whose ports: "user" or "system"
    std::vector<PortSetting> settings;  // in the JSON form when any
};

// The lines before the first port (the table's only): whose ports they are, and the header.
std::string PortsHeader(const std::string& scope, const std::string& store);
std::string FormatPort(const PortLine& port, bool json);
// ",\"settings\":{...}" for a JSON object; nothing when there are none.
std::string SettingsJson(const std::vector<PortSetting>& settings);
// The port's settings, a line each: key, value, origin.
std::string FormatSettings(const std::vector<PortSetting>& settings);

}  // namespace mavo::cli
