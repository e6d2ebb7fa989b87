#pragma once
// The port service's account of each mapped port's link, as the driver library hands it on,
// and the words the port window shows for it.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace mavo {

struct PortLink {
    std::string state;  // no-application, connecting, negotiating, rfc2217, telnet, raw, unreachable
    std::string device; // address:TCP port
    std::string path;   // where applications open the port
    std::uint64_t toDevice = 0;
    std::uint64_t fromDevice = 0;
    std::string lineState;
    std::string modemState;
    std::string errorTime;
    std::string error;  // the last failure, when there was one
};

// One `COMn key=value ...` line a port; lines that do not read so are passed over.
std::map<int, PortLink> ParseLinkStates(std::string_view text);

// The state in the window's words, with the last failure when the device is out of reach.
std::string LinkStateText(const PortLink& link);

}  // namespace mavo
