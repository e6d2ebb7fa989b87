/*
 * Runs ParseRanges over a table of typed texts and compares both the ranges it returns and the
 * error it leaves, so a change of wording fails here too.
 */
#include "scan/AddressRanges.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace mavo {
namespace {

TEST(AddressRanges, ParsedOrRefusedWithAReason)
{
    const struct {
        const char* text;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;  // first, count
        // Empty text marks a row that must parse. One /16 plus one address makes 65537 and is
        // refused.
        const char* error;
    } cases[] = {
        {"192.168.5.0/24", {{0xC0A80500u, 256}}, ""},
        {"192.168.5.77/24", {{0xC0A80500u, 256}}, ""},
        {"10.1.0.0/16, 10.2.3.4\n", {{0x0A010000u, 65536}}, "地址段合计超过 65536 个地址"},
        {"10.2.3.4 172.16.0.0/30", {{0x0A020304u, 1}, {0xAC100000u, 4}}, ""},
        {"10.0.0.0/15", {}, "地址段太大（最多 /16）：10.0.0.0/15"},
        {"10.0.0.0/33", {}, "地址段不正确：10.0.0.0/33"},
        {"10.0.0/24", {}, "地址段不正确：10.0.0/24"},
        {"host.example", {}, "地址段不正确：host.example"},
        {"  ", {}, "请输入地址段"},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto ranges = ParseRanges(c.text, error);
        EXPECT_EQ(error, c.error) << c.text;
        if (*c.error) {
            EXPECT_FALSE(ranges) << c.text;
            continue;
        }
        ASSERT_TRUE(ranges) << c.text;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
        for (const AddressRange& range : *ranges)
            got.emplace_back(range.first, range.count);
        EXPECT_EQ(got, c.ranges) << c.text;
    }
}

}  // namespace
}  // namespace mavo
