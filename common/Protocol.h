#pragma once
// Where discovery and temporary-IP requests go: every device server listens on one UDP port.

#include <cstdint>

namespace mavo {

constexpr std::uint16_t kDevicePort = 910;
constexpr std::uint32_t kBroadcastAddress = 0xFFFFFFFFu;  // the limited broadcast, host order

struct DatagramEndpoint {
    std::uint32_t address = kBroadcastAddress;  // host order
    std::uint16_t port = kDevicePort;
};

}  // namespace mavo
