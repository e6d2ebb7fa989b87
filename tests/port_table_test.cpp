/*
 * Runs LoadPorts and SavePorts against a scripted driver that logs its calls as text, so a test
 * compares whole call sequences. Loading asks the driver about each COM number and turns the
 * answer into a record's state and values. Edits then go only into the records, through
 * ApplyPortSettings or MarkDeleted, and reach the driver when SavePorts walks the table. The
 * record's state decides which calls are made, and a save leaves that state alone.
 */
#include "ports/PortSettings.h"
#include "ports/PortTable.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <map>

namespace mavo {
namespace {

struct Mapped {
    std::uint8_t address[4];  // network order, as the driver hands it over
    int devicePort, notifyMode, keepAlive;
};

// Answers from a script and writes down every call.
class RecordingDriver : public LumoDriver {
public:
    // Only COM numbers without an entry in mappings get their result from here, as GetLumoPort
    // looks in mappings first.
    std::map<int, int> results;  // GetLumoPort result per COM number; absent: 1 (free)
    std::map<int, Mapped> mappings;
    std::vector<std::string> calls;
    std::map<int, int> refusals;  // SetLumoPort and DeleteLumoPort result per COM number; absent: 0
    lumo::Reason lastReason;

    int InitLumoDriver(std::uintptr_t) override
    {
        calls.push_back("init");
        return 1;
    }
    int GetLumoPort(int com, std::uint32_t* address, int* devicePort, int* notifyMode, int* keepAlive,
                    int* reserved) override
    {
        calls.push_back("get " + std::to_string(com));
        const auto found = mappings.find(com);
        if (found != mappings.end()) {
            // Copying bytes keeps network order in memory whatever the host's byte order, so the
            // table has to convert: C0 A8 01 0A must be read as 0xC0A8010A.
            std::memcpy(address, found->second.address, 4);
            *devicePort = found->second.devicePort;
            *notifyMode = found->second.notifyMode;
            *keepAlive = found->second.keepAlive;
            *reserved = 77;
            return 0;
        }
        // Outputs hold junk when the port is not mapped: they must not be read.
        *address = 0xDEADBEEF;
        *devicePort = *notifyMode = *keepAlive = 99;
        const auto result = results.find(com);
        return result == results.end() ? 1 : result->second;
    }
    int SetLumoPort(int com, std::uint32_t address, int devicePort, int notifyMode, int keepAlive, int reserved0,
                    int reserved1) override
    {
        // The address is printed byte by byte as it lies in memory. "C0A8010A" in an expected call
        // therefore proves that the table converted back to network order before the call.
        std::uint8_t bytes[4];
        std::memcpy(bytes, &address, 4);
        char text[96];
        std::snprintf(text, sizeof text, "set %d %02X%02X%02X%02X %d %d %d %d %d", com, bytes[0], bytes[1], bytes[2],
                      bytes[3], devicePort, notifyMode, keepAlive, reserved0, reserved1);
        calls.emplace_back(text);
        return Result(com);
    }
    int DeleteLumoPort(int com) override
    {
        calls.push_back("delete " + std::to_string(com));
        return Result(com);
    }
    lumo::Reason LastReason() override { return lastReason; }

private:
    int Result(int com)
    {
        const auto refused = refusals.find(com);
        if (refused == refusals.end())
            return 0;
        // The reason is set only on a refusal and keeps its value until the next one, so it must
        // be read before another call is refused.
        lastReason = {text::kReasonSystemPort, {std::to_string(com)}};
        return refused->second;
    }
};

// A table read from a driver that has COM1 and COM2 taken and COM5 mapped to 192.168.1.10.
class LoadedTable {
public:
    RecordingDriver driver;
    PortTable table;
    std::vector<int> refreshed;

    LoadedTable()
    {
        // COM3, COM4 and COM6 give three different results (-1, -2, 1), all of which must load as
        // free; only -3 means taken by the system.
        driver.results = {{1, -3}, {2, -3}, {3, -1}, {4, -2}, {6, 1}};
        driver.mappings[5] = {{0xC0, 0xA8, 0x01, 0x0A}, 2, 2, 60};
        LoadPorts(driver, table, [this](int index) {
            refreshed.push_back(index);
            driver.calls.push_back("refresh " + std::to_string(index));
        });
        // Drops the calls made while loading, so that tests see only what comes after.
        driver.calls.clear();
    }

    // COM numbers start at 1 and table indexes at 0: COM5 is table[4].
    SPortRecord& Com(int n) { return table[static_cast<std::size_t>(n - 1)]; }

    void Enter(int com, const char16_t* devicePort, int mode, const char16_t* keepAlive,
               std::uint32_t address = 0xC0A8010Au)
    {
        // A failed ASSERT returns from Enter only; the calling test runs on, though it is marked
        // as failed.
        ASSERT_EQ(ApplyPortSettings({4, address, devicePort, mode, keepAlive}, Com(com)), nullptr);
    }
};

// LoadedTable is kept apart from the gtest fixture so that a test can also build further tables of
// its own, as SaveCallSequences does for each case.
class PortTableTest : public ::testing::Test, protected LoadedTable {};

TEST_F(PortTableTest, LoadReadsEveryPortOnceAndRefreshesEachRowInTurn)
{
    RecordingDriver fresh;
    fresh.results = {{1, -3}};
    PortTable loaded;
    std::vector<int> refreshedRows;
    LoadPorts(fresh, loaded, [&](int index) {
        // Each row is refreshed once its record holds what the driver said.
        EXPECT_EQ(loaded[static_cast<std::size_t>(index)].nCom, index + 1);
        refreshedRows.push_back(index);
        fresh.calls.push_back("refresh " + std::to_string(index));
    });
    // Each port leaves two entries, its read and then its refresh: COM5 has "get 5" at index 8 and
    // "refresh 4" at index 9. Reading all ports first and refreshing afterwards would fail here.
    ASSERT_EQ(fresh.calls.size(), 2u * PORT_COUNT);
    for (int com = 1; com <= PORT_COUNT; ++com) {
        EXPECT_EQ(fresh.calls[2 * (com - 1)], "get " + std::to_string(com));
        EXPECT_EQ(fresh.calls[2 * (com - 1) + 1], "refresh " + std::to_string(com - 1));
    }
    ASSERT_EQ(refreshedRows.size(), std::size_t{PORT_COUNT});
    EXPECT_EQ(loaded[0].nState, PORT_SYSTEM);
    EXPECT_EQ(loaded[1].nState, PORT_FREE);
}

TEST_F(PortTableTest, StatesAndRowTextsAsRead)
{
    ASSERT_EQ(table.size(), std::size_t{PORT_COUNT});
    for (int com = 1; com <= PORT_COUNT; ++com)
        EXPECT_EQ(Com(com).nCom, com);
    EXPECT_EQ(Com(5).nState, PORT_MAPPED);
    // The record holds the address in host order, with the first octet in the top byte.
    EXPECT_EQ(Com(5).dwIp >> 24, 0xC0u);
    EXPECT_EQ(Com(5).dwIp, 0xC0A8010Au);
    EXPECT_EQ(RowTexts(Com(5)), (std::array<std::string, 4>{"192.168.1.10", "2", "周期发送", "60"}));
    for (int com : {1, 2}) {
        EXPECT_EQ(Com(com).nState, PORT_SYSTEM);
        EXPECT_EQ(RowTexts(Com(com)), (std::array<std::string, 4>{"系统占用", "", "", ""}));
    }
    // The driver left 0xDEADBEEF and 99 in the outputs for these ports; zeros in the record show
    // that they were ignored.
    for (int com : {3, 4, 6, 7, 256}) {
        EXPECT_EQ(Com(com).nState, PORT_FREE) << "COM" << com;
        EXPECT_EQ(Com(com).dwIp, 0u);
        EXPECT_EQ(Com(com).nDevicePort, 0);
        EXPECT_EQ(RowTexts(Com(com)), (std::array<std::string, 4>{"", "", "", ""}));
    }
    // A mode without a text of its own is shown as its number, so an unexpected value from the
    // driver stays visible.
    SPortRecord odd = Com(5);
    odd.nNotifyMode = 7;
    EXPECT_EQ(RowTexts(odd)[2], "7");
    MarkDeleted(odd);
    EXPECT_EQ(RowTexts(odd), (std::array<std::string, 4>{"", "", "", ""}));
    EXPECT_EQ(odd.dwIp, 0xC0A8010Au) << "a deleted record keeps its values";
}

TEST_F(PortTableTest, SaveCallSequences)
{
    using Calls = std::vector<std::string>;
    // A changed port is deleted before it is set, even if it was free, and a deleted one is only
    // deleted. Only the record's final state counts: entering COM3 twice gives one pair of calls,
    // and MarkDeleted after an entry drops the set.
    const struct {
        const char* what;
        std::function<void(LoadedTable&)> change;
        Calls calls;
    } cases[] = {
        {"nothing changed: no call", [](LoadedTable&) {}, {}},
        {"address goes over in network byte order, then 0 and 1",
         [](LoadedTable& t) { t.Enter(9, u"3", 0, u"45"); }, {"delete 9", "set 9 C0A8010A 3 0 45 0 1"}},
        {"changed twice: one delete and one set with the last values",
         [](LoadedTable& t) {
             t.Enter(3, u"1", 1, u"30");
             t.Enter(3, u"4", 2, u"90", 0x0A000001u);
         },
         {"delete 3", "set 3 0A000001 4 2 90 0 1"}},
        {"changed, then deleted: delete alone",
         [](LoadedTable& t) {
             t.Enter(3, u"1", 1, u"30");
             MarkDeleted(t.Com(3));
         },
         {"delete 3"}},
        {"deleted, then entered again: delete, then set",
         [](LoadedTable& t) {
             MarkDeleted(t.Com(5));
             t.Enter(5, u"2", 2, u"61");
         },
         {"delete 5", "set 5 C0A8010A 2 2 61 0 1"}},
        {"a free port marked deleted is deleted", [](LoadedTable& t) { MarkDeleted(t.Com(200)); }, {"delete 200"}},
        {"ascending COM order whatever the order of changes",
         [](LoadedTable& t) {
             t.Enter(256, u"1", 0, u"1");
             MarkDeleted(t.Com(5));
             t.Enter(1, u"1", 0, u"1");
         },
         {"delete 1", "set 1 C0A8010A 1 0 1 0 1", "delete 5", "delete 256", "set 256 C0A8010A 1 0 1 0 1"}},
    };
    for (const auto& c : cases) {
        // A new table for each case, since edits and logged calls would otherwise carry over into
        // the next.
        LoadedTable fixture;
        c.change(fixture);
        const PortTable before = fixture.table;
        SavePorts(fixture.driver, fixture.table);
        EXPECT_EQ(fixture.driver.calls, c.calls) << c.what;
        for (std::size_t i = 0; i < before.size(); ++i)
            ASSERT_EQ(fixture.table[i].nState, before[i].nState) << c.what << ": a save changes no record";
    }
}

// Because a save does not reset the states, the second one sends COM5 and COM7 again along with
// the new COM3. The order is by COM number, not by time of change.
TEST_F(PortTableTest, LaterSaveRepeatsEveryChangeSinceOpening)
{
    Enter(7, u"1", 1, u"30");
    MarkDeleted(Com(5));
    SavePorts(driver, table);
    driver.calls.clear();
    Enter(3, u"2", 0, u"10");
    SavePorts(driver, table);
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"delete 3", "set 3 C0A8010A 2 0 10 0 1", "delete 5", "delete 7",
                                                      "set 7 C0A8010A 1 1 30 0 1"}));
}

TEST_F(PortTableTest, ASaveTheDriverRefusesSaysWhyAndTheRestIsStillHandedOver)
{
    Enter(3, u"2", 0, u"10");
    Enter(7, u"1", 1, u"30");
    // Applies to both the delete and the set of COM3. The set is still tried after the refused
    // delete, COM7 follows as usual, and the two refusals give a single message: the port, then
    // the driver's reason with its number filled in.
    driver.refusals[3] = -5;
    const auto failure = SavePorts(driver, table);
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, "COM3：COM3 是系统自己的串口");
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"delete 3", "set 3 C0A8010A 2 0 10 0 1", "delete 7",
                                                      "set 7 C0A8010A 1 1 30 0 1"}));
    driver.refusals.clear();
    EXPECT_FALSE(SavePorts(driver, table)) << "nothing refused: nothing to say";
}

}  // namespace
}  // namespace mavo
