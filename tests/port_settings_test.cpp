/*
 * Checks how settings given as text end up in a port record. WindowsWcstoul reads UTF-16 text as
 * an unsigned 32-bit number, and ApplyPortSettings judges a whole entry of address, port, mode and
 * keep-alive. A refused entry yields a message and leaves the record untouched; an accepted one
 * yields null, fills the record and sets its state to PORT_CHANGED.
 */
#include "ports/PortSettings.h"
#include "ports/PortTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace mavo {
namespace {

TEST(PortSettings, WindowsWcstoul)
{
    // A minus sign negates modulo 2^32, so "-4294967295" gives 4294967296 - 4294967295 = 1. A
    // magnitude above 4294967295 gives 0xFFFFFFFF with either sign, so "-4294967296" does not wrap
    // to 0. Reading stops at the first non-digit, and text with no digit where one is due, such as
    // "- 5", gives 0.
    const struct {
        const char16_t* text;
        std::uint32_t value;
    } cases[] = {
        {u"", 0},
        {u"0", 0},
        {u"7", 7},
        {u" 7", 7},
        {u"\t\n 42", 42},
        {u"\u3000" u"8", 8},
        {u"\uFF11\uFF12", 12},
        {u"12abc", 12},
        {u"abc", 0},
        {u"+5", 5},
        {u"-1", 0xFFFFFFFFu},
        {u"-4294967295", 1},
        {u"- 5", 0},
        {u"2147483647", 2147483647u},
        {u"2147483648", 2147483648u},
        {u"4294967295", 0xFFFFFFFFu},
        {u"4294967296", 0xFFFFFFFFu},
        {u"-4294967296", 0xFFFFFFFFu},
        {u"99999999999999999999999", 0xFFFFFFFFu},
        {u"00000000000000000000009", 9},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowsWcstoul(c.text), c.value) << std::u16string(c.text).size() << " chars";
}

TEST(PortSettings, ChecksRunInOrderAndWriteOnlyWhenAllPass)
{
    // The entry's first number counts the address fields filled in: 0 and 3 are refused, 4 passes.
    // "address before port" has every part wrong, and only the address is reported.
    const struct {
        const char* what;
        PortSettingsEntry entry;
        const char* refusal;
    } cases[] = {
        {"blank address", {0, 0, u"1", 1, u"30"}, "IP地址不正确"},
        {"three fields", {3, 0x0A000000u, u"1", 1, u"30"}, "IP地址不正确"},
        {"address before port", {3, 0, u"0", -1, u"0"}, "IP地址不正确"},
        {"port 0", {4, 0, u"0", 1, u"30"}, "串口号不正确"},
        {"port empty", {4, 0, u"", 1, u"30"}, "串口号不正确"},
        {"port abc", {4, 0, u"abc", 1, u"30"}, "串口号不正确"},
        {"port -1", {4, 0, u"-1", 1, u"30"}, "串口号不正确"},
        {"port 4294967296", {4, 0, u"4294967296", 1, u"30"}, "串口号不正确"},
        {"port 2147483648", {4, 0, u"2147483648", 1, u"30"}, "串口号不正确"},
        {"no mode selected", {4, 0, u"1", -1, u"30"}, "状态通知不正确"},
        {"keep-alive 0", {4, 0, u"1", 1, u"0"}, "保活时间不正确"},
        {"keep-alive text", {4, 0, u"2", 2, u"x"}, "保活时间不正确"},
    };
    for (const auto& c : cases) {
        SPortRecord record;
        record.nState = PORT_MAPPED;
        record.nCom = 4;
        record.dwIp = 0x01020304u;
        record.nDevicePort = 9;
        record.nNotifyMode = 2;
        record.nKeepAlive = 77;
        const SPortRecord before = record;
        const char* refusal = ApplyPortSettings(c.entry, record);
        ASSERT_NE(refusal, nullptr) << c.what;
        EXPECT_STREQ(refusal, c.refusal) << c.what;
        // Comparing the whole record also covers fields that no case names.
        EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0) << c.what << ": nothing is written";
    }
}

TEST(PortSettings, AcceptedEntriesAreWrittenAndMarkTheRecordChanged)
{
    const struct {
        PortSettingsEntry entry;
        std::uint32_t ip;
        std::int32_t devicePort, mode, keepAlive;
    } cases[] = {
        {{4, 0, u"1", 1, u"30"}, 0, 1, 1, 30},
        {{4, 0xC0A8010Au, u" 7", 0, u"12abc"}, 0xC0A8010Au, 7, 0, 12},
        {{4, 0xFFFFFFFFu, u"2147483647", 2, u"-4294967295"}, 0xFFFFFFFFu, 2147483647, 2, 1},
    };
    for (const auto& c : cases) {
        SPortRecord record;
        // The COM number and MAC are not part of an entry, so they must survive the write.
        record.nCom = 12;
        record.byMac[0] = 0xAA;
        EXPECT_EQ(ApplyPortSettings(c.entry, record), nullptr);
        EXPECT_EQ(record.nState, PORT_CHANGED);
        EXPECT_EQ(record.dwIp, c.ip);
        EXPECT_EQ(record.nDevicePort, c.devicePort);
        EXPECT_EQ(record.nNotifyMode, c.mode);
        EXPECT_EQ(record.nKeepAlive, c.keepAlive);
        EXPECT_EQ(record.nCom, 12);
        EXPECT_EQ(record.byMac[0], 0xAA);
    }
}

}  // namespace
}  // namespace mavo
