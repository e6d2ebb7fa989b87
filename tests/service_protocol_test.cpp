// What the port service and its clients say: a status written by one side reads back the same
// on the other, whatever an error says.

#include "lumo/ServiceProtocol.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

TEST(ServiceProtocol, StatusRoundTrips)
{
    PortStatus busy;
    busy.state = LinkStateName(LinkState::Rfc2217);
    busy.device = "192.168.1.10:4002";
    busy.path = "/run/lumo/COM5";
    busy.toDevice = 18446744073709551615ull;
    busy.fromDevice = 7;
    busy.droppedStale = 45;
    busy.droppedFull = 3;
    busy.connects = 2;
    busy.disconnects = 1;
    busy.linkToDevice = 5;
    busy.linkFromDevice = 6;
    busy.linkSince = "2026-12-16T09:31:00";
    busy.lineState = "0x10";
    busy.modemState = "0xb0";
    busy.errorTime = "2026-12-16T09:30:00";
    busy.error = "connect to 192.168.1.10:4002: Connection refused";
    PortStatus quiet;
    quiet.state = LinkStateName(LinkState::NoApplication);

    const std::string text = FormatStatusLine(5, busy) + "\n" + FormatStatusLine(256, quiet) + "\n";
    const auto parsed = ParseStatus(text);
    ASSERT_EQ(parsed.size(), 2u) << text;
    EXPECT_EQ(parsed.at(5), busy) << text;
    EXPECT_EQ(parsed.at(256), quiet) << text;
}

TEST(ServiceProtocol, ALineBreakInAnErrorStaysInItsLine)
{
    PortStatus status;
    status.state = LinkStateName(LinkState::Unreachable);
    status.error = "bad\nCOM9 state=raw";
    const auto parsed = ParseStatus(FormatStatusLine(1, status));
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed.at(1).error, "bad COM9 state=raw");
}

TEST(ServiceProtocol, UnreadableLinesAndUnknownKeysArePassedOver)
{
    const auto parsed = ParseStatus("COMx state=raw\nhello\nCOM3 state=raw colour=blue to_device=9\n\n");
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed.at(3).state, "raw");
    EXPECT_EQ(parsed.at(3).toDevice, 9u);
}

}  // namespace
}  // namespace lumo
