#pragma once
// An IPv4 address held in host order, as people read it.

#include <cstdint>
#include <string>

namespace mavo {

// Dotted decimal, most significant byte first, no leading zeros.
std::string FormatIp(std::uint32_t hostOrderIp);

}  // namespace mavo
