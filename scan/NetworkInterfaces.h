#pragma once
// The PC's IPv4 interfaces as discovery sees them: which ones a broadcast can go out of, and
// whether a device's address lies in an interface's subnet.

#include <cstdint>
#include <string>
#include <vector>

namespace mavo {

struct NetworkInterface {
    std::string name;
    unsigned index = 0;         // the kernel's interface index; 0: let the routes decide
    std::uint32_t address = 0;  // host order
    std::uint32_t netmask = 0;  // host order
    bool up = false;
    bool loopback = false;
    bool broadcast = false;     // the interface can broadcast
};

// Up, not loopback, with an address, and able to broadcast: one entry per interface (its
// first IPv4 address), in the order given.
std::vector<NetworkInterface> BroadcastInterfaces(const std::vector<NetworkInterface>& all);

bool InSubnet(std::uint32_t address, const NetworkInterface& network);

// Every IPv4 address of every interface of this machine (getifaddrs), one entry each.
std::vector<NetworkInterface> SystemInterfaces();

}  // namespace mavo
