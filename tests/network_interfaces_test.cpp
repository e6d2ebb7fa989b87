/*
 * Checks which network interfaces are picked for a broadcast and whether an address lies in an
 * interface's subnet, using made-up interfaces so that the machine's own don't matter.
 */
#include "scan/NetworkInterfaces.h"

#include <gtest/gtest.h>

namespace mavo {
namespace {

TEST(NetworkInterfaces, WhichOnesAreAskedAndWhatTheyReach)
{
    const NetworkInterface eth0{"eth0", 2, 0xC0A80105u, 0xFFFFFF00u, true, false, true};
    const NetworkInterface eth0Second{"eth0", 2, 0x0A000005u, 0xFF000000u, true, false, true};
    const NetworkInterface down{"eth1", 3, 0x0A010101u, 0xFFFF0000u, false, false, true};
    const NetworkInterface loopback{"lo", 1, 0x7F000001u, 0xFF000000u, true, true, false};
    const NetworkInterface pointToPoint{"tun0", 4, 0x0A080001u, 0xFFFFFFFFu, true, false, false};
    const NetworkInterface noAddress{"eth2", 5, 0, 0, true, false, true};
    const NetworkInterface wifi{"wlan0", 6, 0xAC100A02u, 0xFFFFF000u, true, false, true};
    // Each interface left out fails on one point: loopback, down, no broadcast, no address, or a
    // name already taken. The order given is kept.
    const auto asked = BroadcastInterfaces({loopback, eth0, down, eth0Second, pointToPoint, noAddress, wifi});
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].name, "eth0");
    EXPECT_EQ(asked[0].address, 0xC0A80105u) << "an interface is asked once, by its first address";
    EXPECT_EQ(asked[1].name, "wlan0");

    // The last address fits the second entry of eth0 but not the first, and only the entry passed
    // in counts.
    const struct {
        std::uint32_t address;
        bool inside;
    } cases[] = {{0xC0A80101u, true}, {0xC0A801FEu, true}, {0xC0A80201u, false}, {0x0A000001u, false}};
    for (const auto& c : cases)
        EXPECT_EQ(InSubnet(c.address, eth0), c.inside) << std::hex << c.address;
    // The mask keeps the upper 20 bits, so 0FFF is the last lower half inside and 1000 the first
    // outside.
    EXPECT_TRUE(InSubnet(0xAC100FFFu, wifi));
    EXPECT_FALSE(InSubnet(0xAC101000u, wifi));
}

}  // namespace
}  // namespace mavo
