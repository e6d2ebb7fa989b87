// Answers read many at a time: whatever arrives in one batch, or in one receive notification,
// is accepted or refused exactly as when each arrives alone, in arrival order, and the list is
// told of the new devices once a notification.

#include "ScanRecording.h"

#include <gtest/gtest.h>

namespace mavo {
namespace {

using namespace mavo::test;

// How the logic ended up: rows, refusals and what else it told.
struct Result {
    // Holds the texts and the item data of each row in list order, so two results differ even when
    // the same devices were listed in another order.
    std::vector<std::array<std::string, kDeviceColumnCount>> rows;
    std::vector<int> itemData;
    int stale = 0, digest = 0, length = 0;
    std::vector<std::string> outcomes;

    // Compares member by member, so a field added later takes part without further work.
    bool operator==(const Result&) const = default;
};

// GoogleTest prints both results through this when they differ. Rows are cut down to name@address
// to keep the message readable.
std::ostream& operator<<(std::ostream& out, const Result& result)
{
    out << result.rows.size() << " rows:";
    for (const auto& row : result.rows)
        out << " " << row[kColumnName] << "@" << row[kColumnIp];
    return out << "; refused " << result.stale << "/" << result.digest << "/" << result.length << "; "
               << result.outcomes.size() << " outcomes";
}

// A scan on its second request, beta's temporary address asked for, and the datagrams of a
// case built against its challenges.
class BatchScenario {
public:
    // Declared before the core, which is built on it, so it is made first and destroyed last.
    RecordingPlatform platform;
    ScanCore core{platform, platform};
    Bytes firstChallengeAnswer;  // alpha's answer to the first request: stale after the second

    // The answer must be made between the two requests, because Challenge() reads whatever was
    // sent last. After the timer it would fit the second request and no longer be stale.
    BatchScenario()
    {
        core.SetUp();
        core.Scan();
        firstChallengeAnswer = Answer(kAlpha, Challenge());
        core.OnTimer(kScanTimer);
    }
    // Points into the last datagram sent, just past its first byte. It is good only until the next
    // request is sent.
    const std::uint8_t* Challenge() const { return platform.sent.back().data() + 1; }

    Result Outcome() const
    {
        Result result;
        for (const auto& row : platform.rows) {
            result.rows.push_back(row.texts);
            result.itemData.push_back(row.itemData);
        }
        result.stale = core.Refused(Refusal::StaleChallenge);
        result.digest = core.Refused(Refusal::WrongDigest);
        result.length = core.Refused(Refusal::WrongLengthOrType);
        result.outcomes = platform.outcomes;
        return result;
    }
};

// The number goes into the name, the last two bytes of the MAC and the address. For 300 (0x12C)
// the MAC ends in 01 2C and the address is 0xC0A8032C. MACs are distinct below 65536.
Device Numbered(int i)
{
    Device device{"dev" + std::to_string(i), {0, 2, 0, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)},
                  0xC0A80200u + static_cast<std::uint32_t>(i), 2};
    return device;
}

using Datagrams = std::vector<Bytes>;
using CaseBuilder = std::function<Datagrams(const BatchScenario&)>;

TEST(BatchReading, AcceptanceIsTheSameAloneOrInOneBatch)
{
    const struct {
        const char* what;
        // A function and not a ready list, because the datagrams have to be built against the
        // challenges of the scenario that receives them.
        CaseBuilder datagrams;
    } cases[] = {
        {"stale challenge, wrong digest, duplicate, wrong length among good answers",
         [](const BatchScenario& s) {
             Bytes forged = Answer(kBeta, s.Challenge());
             // One flipped bit in the last byte keeps the length right and spoils only the digest.
             forged.back() ^= 1;
             Bytes cut = Answer(kBeta, s.Challenge());
             cut.pop_back();
             // A valid answer with the MAC and address of beta but another name. It follows beta's
             // first answer and must not rename the row.
             Bytes renamed = Answer({"beta-renamed", kBeta.mac, kBeta.ip, kBeta.ports}, s.Challenge());
             return Datagrams{s.firstChallengeAnswer, forged, Answer(kBeta, s.Challenge()), renamed,
                              Answer(kBeta, s.Challenge()), cut, Bytes{9, 9, 9}, Bytes(2000, 2),
                              Answer(kAlpha, s.Challenge())};
         }},
        {"the first answer of a device stands, wherever it is in the batch",
         [](const BatchScenario& s) {
             Bytes renamed = Answer({"alpha-2", kAlpha.mac, kAlpha.ip, kAlpha.ports}, s.Challenge());
             return Datagrams{renamed, Answer(kAlpha, s.Challenge()), renamed};
         }},
        {"more answers than one read takes",
         [](const BatchScenario& s) {
             Datagrams datagrams;
             // Three full reads and five more, even before the extras are counted, so the last
             // devices need at least a fourth read.
             for (int i = 0; i < 3 * static_cast<int>(DatagramBatch::kCapacity) + 5; ++i) {
                 datagrams.push_back(Answer(Numbered(i), s.Challenge()));
                 // i / 2 is never above i, so that device has been added already: 14 repeats 7,
                 // and 0 repeats itself.
                 if (i % 7 == 0)
                     datagrams.push_back(Answer(Numbered(i / 2), s.Challenge()));  // a repeat
                 if (i % 11 == 0)
                     datagrams.push_back(s.firstChallengeAnswer);
             }
             return datagrams;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BatchScenario alone;
        for (const Bytes& datagram : c.datagrams(alone)) {
            alone.platform.inbox.emplace_back(datagram, 2);
            // One notification for each datagram gives the result that the single batch is
            // measured against.
            alone.core.OnReceive();
        }
        BatchScenario together;
        for (const Bytes& datagram : c.datagrams(together))
            together.platform.inbox.emplace_back(datagram, 2);
        together.core.OnReceive();

        EXPECT_TRUE(together.platform.inbox.empty());
        EXPECT_EQ(together.Outcome(), alone.Outcome());
        // Each entry is the number of rows added by one change of the list, so a single entry
        // equal to the row count means one change for the lot.
        EXPECT_EQ(together.platform.listings, std::vector<std::size_t>{together.platform.rows.size()})
            << "one notification, one change of the list";
    }
}

TEST(BatchReading, ANotificationReadsABoundedAmount)
{
    BatchScenario scenario;
    // The most datagrams one notification takes. Ten more are queued, and they must stay in the
    // inbox until the next one.
    const int perNotification = kBatchesPerNotification * static_cast<int>(DatagramBatch::kCapacity);
    for (int i = 0; i < perNotification + 10; ++i)
        scenario.platform.inbox.emplace_back(Answer(Numbered(i), scenario.Challenge()), 2);
    scenario.core.OnReceive();
    EXPECT_EQ(scenario.platform.rows.size(), static_cast<std::size_t>(perNotification))
        << "the timers and the window get their turn";
    scenario.core.OnReceive();
    ASSERT_EQ(scenario.platform.rows.size(), static_cast<std::size_t>(perNotification + 10));
    // The names count up without a gap, so nothing is lost or reordered where the two
    // notifications meet.
    for (std::size_t row = 0; row < scenario.platform.rows.size(); ++row)
        ASSERT_EQ(scenario.platform.rows[row].texts[kColumnName], "dev" + std::to_string(row));
    EXPECT_EQ(scenario.platform.listings, (std::vector<std::size_t>{static_cast<std::size_t>(perNotification), 10}));
}

TEST(BatchReading, AReadAfterTheListFillsKeepsTheOrderOfEvents)
{
    BatchScenario scenario;
    // Fills the list to one short of its limit without the inbox. The temporary answer lives until
    // the call returns, so passing its data is enough.
    for (int i = 0; i < kMaxListedDevices - 1; ++i)
        scenario.core.TakeDatagram(Answer(Numbered(i), scenario.Challenge()).data(), sizeof(DiscoveryReply), 2);
    scenario.platform.log.clear();
    // Three more devices for one free row: the first fits and two are left over, yet the log must
    // hold a single entry.
    for (int i = kMaxListedDevices - 1; i < kMaxListedDevices + 2; ++i)
        scenario.platform.inbox.emplace_back(Answer(Numbered(i), scenario.Challenge()), 2);
    scenario.core.OnReceive();
    EXPECT_EQ(scenario.platform.rows.size(), static_cast<std::size_t>(kMaxListedDevices));
    EXPECT_EQ(scenario.platform.log, std::vector<std::string>{"list full with 65536 rows"})
        << "the last device is told of before the list is full";
}

}  // namespace
}  // namespace mavo
