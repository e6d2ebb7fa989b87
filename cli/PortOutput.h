#pragma once
// How `mavo ports` prints a COM port: an aligned table for people, one JSON object a line for
// scripts.

#include <cstdint>
#include <string>

namespace mavo::cli {

struct PortLine {
    int com = 0;
    bool system = false;  // taken by the system: nothing else is said of it
    std::uint32_t address = 0;  // host order
    int devicePort = 0;
    int notifyMode = 0;
    int keepAlive = 0;
    std::string link;  // the link state the port service reports, empty when it reports none
    std::string path;
    bool serviceAnswered = false;
};

// The line before the first port (the table's only).
std::string PortsHeader();
std::string FormatPort(const PortLine& port, bool json);

}  // namespace mavo::cli
