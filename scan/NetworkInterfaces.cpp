/*
 * Reads the machine's IPv4 addresses from the system and narrows such a list to the interfaces a
 * broadcast can leave by. Addresses and masks are put in host order on reading, and InSubnet
 * compares them in that form.
 */
#include "scan/NetworkInterfaces.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

namespace mavo {

std::vector<NetworkInterface> BroadcastInterfaces(const std::vector<NetworkInterface>& all)
{
    std::vector<NetworkInterface> usable;
    for (const NetworkInterface& candidate : all) {
        if (!candidate.up || candidate.loopback || !candidate.broadcast || candidate.address == 0)
            continue;
        // Only accepted entries are compared, so an interface's first usable address wins even if
        // an unusable one preceded it.
        const bool known = std::any_of(usable.begin(), usable.end(),
                                       [&](const NetworkInterface& taken) { return taken.index == candidate.index; });
        if (!known)
            usable.push_back(candidate);
    }
    return usable;
}

// A netmask of 0 makes both sides 0, so every address matches.
bool InSubnet(std::uint32_t address, const NetworkInterface& network)
{
    return (address & network.netmask) == (network.address & network.netmask);
}

std::vector<NetworkInterface> SystemInterfaces()
{
    std::vector<NetworkInterface> interfaces;
    ifaddrs* list = nullptr;
    // Failure yields an empty list, which callers cannot tell from a machine without IPv4
    // addresses.
    if (::getifaddrs(&list) != 0)
        return interfaces;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test must come first.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        NetworkInterface network;
        network.name = entry->ifa_name;
        network.index = ::if_nametoindex(entry->ifa_name);
        network.address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
        if (entry->ifa_netmask)
            network.netmask = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
        network.up = entry->ifa_flags & IFF_UP;
        network.loopback = entry->ifa_flags & IFF_LOOPBACK;
        network.broadcast = entry->ifa_flags & IFF_BROADCAST;
        interfaces.push_back(network);
    }
    ::freeifaddrs(list);
    return interfaces;
}

}  // namespace mavo
