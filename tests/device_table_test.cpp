/*
 * Checks that DeviceTable::Find gives the same index as a plain search from the first record,
 * through random appends and address changes. One test pins which fields IsSameDevice compares;
 * the plain search relies on that function, so the other test judges Find relative to it. Each
 * step queries a candidate before using it to change the table.
 */
#include "scan/DeviceTable.h"

#include <gtest/gtest.h>

#include <random>

namespace mavo {
namespace {

// The rule the table must keep: the first record, searched from the start, that is the same device.
int FirstSameDevice(const DeviceTable& table, const SPortRecord& candidate)
{
    for (int i = 0; i < table.Size(); ++i)
        if (IsSameDevice(table.At(i), candidate))
            return i;
    return -1;
}

SPortRecord Device(std::mt19937& random)
{
    // Few distinct values, so collisions, equal records and address changes are common.
    SPortRecord record;
    // 40 addresses, 30 last MAC bytes and 3 port counts give 3600 possible devices for 3000 steps
    // a round.
    record.dwIp = 0x0A000000u + static_cast<std::uint32_t>(random() % 40);
    record.byMac[5] = static_cast<std::uint8_t>(random() % 30);
    record.nDevicePort = static_cast<std::int32_t>(random() % 3);
    record.nState = static_cast<std::int32_t>(random() % 5);  // not compared
    return record;
}

TEST(DeviceTable, SameDeviceComparesAddressMacAndPortCountOnly)
{
    SPortRecord a;
    a.dwIp = 1;
    a.byMac[0] = 9;
    a.nDevicePort = 4;
    SPortRecord b = a;
    b.nState = 3;
    b.nCom = 7;
    b.nKeepAlive = 60;
    EXPECT_TRUE(IsSameDevice(a, b));
    b.byMac[5] = 1;
    EXPECT_FALSE(IsSameDevice(a, b));
    b = a;
    b.dwIp = 2;
    EXPECT_FALSE(IsSameDevice(a, b));
    b = a;
    b.nDevicePort = 5;
    EXPECT_FALSE(IsSameDevice(a, b));
}

TEST(DeviceTable, FindAgreesWithASearchFromTheFirstRecord)
{
    std::mt19937 random(910);
    DeviceTable table;
    for (int round = 0; round < 3; ++round) {
        // The same table is reused, so anything Clear left behind could surface as a wrong index.
        table.Clear();
        for (int step = 0; step < 3000; ++step) {
            const SPortRecord candidate = Device(random);
            ASSERT_EQ(table.Find(candidate), FirstSameDevice(table, candidate)) << "step " << step;
            // Candidates already present are appended too, so Find must return the lowest of
            // several matches. An empty table forces an append, as a remainder by 0 is undefined.
            if (random() % 3 != 0 || table.Size() == 0)
                table.Append(candidate);
            else
                table.SetIp(static_cast<int>(random() % table.Size()), candidate.dwIp);
        }
        for (int i = 0; i < table.Size(); ++i)
            ASSERT_EQ(table.Find(table.At(i)), FirstSameDevice(table, table.At(i)));
    }
}

}  // namespace
}  // namespace mavo
