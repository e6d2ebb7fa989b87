/*
 * Drives the scan core through giving a found device a temporary IP address, with a recording
 * platform in place of the network, the timers and the window. Requests are read from the
 * platform's sent list; replies go into its inbox and are announced with OnReceive, and time-outs
 * are played as timer ticks. What the core did is then read from the platform's log, outcomes,
 * rows and timers. Replies are made from the latest request sent, so an address must be assigned
 * before one is played.
 */
#include "ScanRecording.h"

#include <gtest/gtest.h>

namespace mavo {
namespace {

using namespace mavo::test;

// A scan that found alpha and beta, with beta's row selected and an address entered.
class TempIpScenario {
public:
    static constexpr std::uint32_t kNewIp = 0xC0A801C8u;  // 192.168.1.200
    // Each altered reply differs from the authentic one in one respect. The three ReplyOther steps
    // carry a digest that matches their changed content, so only the field can give them away;
    // ReplyBadDigest has the right fields and a wrong digest.
    enum Step { Reply, ReplyOtherMac, ReplyOtherCurrent, ReplyOtherTemp, ReplyBadDigest, Timeout };

    // The core is built from the platform, which fills both of its roles, so the platform must be
    // declared first: members are initialised in order of declaration.
    RecordingPlatform platform;
    ScanCore core{platform, platform};

    // Both answers are made with the challenge of the discovery request just sent, which starts
    // after its type byte. The six ticks bring the scan to its end, so that a new scan or an
    // assignment is possible, and the log is emptied so that a test sees only its own entries.
    TempIpScenario()
    {
        core.SetUp();
        core.Scan();
        Deliver(Answer(kAlpha, platform.sent.back().data() + 1));
        Deliver(Answer(kBeta, platform.sent.back().data() + 1));
        for (int tick = 0; tick < 6; ++tick)
            core.OnTimer(kScanTimer);
        platform.log.clear();
    }

    // The operator picks beta's row and enters the new address.
    void AssignToBeta(std::uint32_t address = kNewIp) { core.AssignTempIp(platform.rows[1].itemData, address); }

    void Deliver(const Bytes& datagram, unsigned arrivedOn = 2)
    {
        platform.inbox.emplace_back(datagram, arrivedOn);
        core.OnReceive();
    }

    // The device's echo of the latest temporary-IP request, altered as the step says.
    Bytes Echo(Step step) const
    {
        Bytes reply = platform.sent.back();
        reply[0] = kTypeTempIpReply;
        if (step == ReplyOtherMac)
            reply[6] ^= 1;
        if (step == ReplyOtherCurrent)
            reply[10] ^= 1;
        if (step == ReplyOtherTemp)
            reply[14] ^= 1;
        // The type and fields must be final by now, since the digest covers them together with the
        // request's challenge. It then takes the challenge's place. The bad digest is made
        // afterwards, or it would be signed over again.
        const Md5Digest digest = MD5(reply.data(), reply.size());  // the challenge is still in place
        std::memcpy(&reply[15], digest.data(), kChallengeSize);
        if (step == ReplyBadDigest)
            reply[30] ^= 1;
        return reply;
    }

    void Play(const std::vector<Step>& steps)
    {
        for (Step step : steps) {
            if (step == Timeout)
                core.OnTimer(kTempIpTimer);
            else
                Deliver(Echo(step));
        }
    }
};

// Each test starts from a finished scan of its own. Tests that try several sequences build a
// separate TempIpScenario for each one.
class TempIpTest : public ::testing::Test, protected TempIpScenario {};

TEST_F(TempIpTest, NoSuchDeviceSendsNothing)
{
    const std::size_t sentBefore = platform.sent.size();
    // With two devices found, the valid indexes are 0 and 1: these are below the range, just past
    // it and far past it.
    for (const int device : {-1, 2, 1000}) {
        core.AssignTempIp(device, kNewIp);
        EXPECT_TRUE(platform.log.empty()) << device;
        EXPECT_EQ(platform.sent.size(), sentBefore);
        EXPECT_EQ(core.PendingDevice(), -1);
        EXPECT_TRUE(core.CanScan());
    }
}

TEST_F(TempIpTest, RequestNamesTheSelectedDeviceAndWaitsThreeSeconds)
{
    AssignToBeta();
    const Bytes& request = platform.sent.back();
    ASSERT_EQ(request.size(), 31u);
    EXPECT_EQ(Bytes(request.begin(), request.begin() + 15),
              (Bytes{3, 0, 1, 2, 3, 4, 6, 192, 168, 1, 17, 192, 168, 1, 200}));
    EXPECT_EQ(core.PendingDevice(), 1);
    EXPECT_FALSE(core.CanScan());
    EXPECT_FALSE(core.CanAssignTempIp());
    EXPECT_EQ(platform.log, (std::vector<std::string>{"temp ip sent 1 192.168.1.200", "start timer 2"}));
    EXPECT_EQ(platform.timers.at(kTempIpTimer), 3000u);
}

// The timer must be stopped before the outcome is reported. The second assignment also shows that
// a confirmed request leaves the core ready for another.
TEST_F(TempIpTest, SuccessAndTimeOutSettleTheRequestFirst)
{
    AssignToBeta();
    platform.log.clear();
    Play({Reply});
    EXPECT_EQ(platform.log, (std::vector<std::string>{"stop timer 2", "temp ip confirmed 1 192.168.1.200"}));

    AssignToBeta();
    platform.log.clear();
    Play({Timeout});
    EXPECT_EQ(platform.log, (std::vector<std::string>{"stop timer 2", "temp ip timed out 1"}));
}

TEST_F(TempIpTest, OutcomesOfReplySequences)
{
    const std::string ok = "confirmed";
    const std::string failed = "timed out";
    const struct {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::string> outcomes;
        bool changed;
    } cases[] = {
        {"authentic echo", {Reply}, {ok}, true},
        {"second copy of the echo", {Reply, Reply}, {ok}, true},
        {"time-out tick after success", {Reply, Timeout}, {ok}, true},
        {"echo of another MAC", {ReplyOtherMac, Timeout}, {failed}, false},
        {"echo of another current address", {ReplyOtherCurrent, Timeout}, {failed}, false},
        {"echo of another temporary address", {ReplyOtherTemp, Timeout}, {failed}, false},
        {"bad digest", {ReplyBadDigest, Timeout}, {failed}, false},
        {"echo after the time-out", {Timeout, Reply}, {failed}, false},
        {"two time-out ticks", {Timeout, Timeout}, {failed}, false},
    };
    // A fresh scenario for each row, since a confirmed address would otherwise carry over into the
    // next. The local names hide the fixture's own platform and core.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempIpScenario scenario;
        RecordingPlatform& platform = scenario.platform;
        ScanCore& core = scenario.core;
        scenario.AssignToBeta();
        scenario.Play(c.steps);
        EXPECT_EQ(platform.outcomes, c.outcomes);
        EXPECT_EQ(core.PendingDevice(), -1);
        EXPECT_TRUE(core.CanScan());
        EXPECT_TRUE(platform.timers.empty());
        EXPECT_FALSE(platform.progressShown);
        // The device list and the displayed row must agree: both change on a confirmed echo and
        // both stay as they were otherwise.
        EXPECT_EQ(core.Devices().At(1).dwIp, c.changed ? kNewIp : kBeta.ip);
        EXPECT_EQ(platform.rows[1].texts[1], c.changed ? "192.168.1.200" : "192.168.1.17");
        EXPECT_EQ(platform.rows[0].texts[1], "192.168.1.16") << "no other row is touched";
        EXPECT_EQ(platform.rows[1].texts[0], "beta");
    }
}

// A message box runs a nested event loop: a second echo or a time-out tick arriving inside it
// must find the request no longer outstanding.
TEST_F(TempIpTest, RequestIsSettledBeforeEitherMessageBox)
{
    for (const Step outcome : {Reply, Timeout}) {
        TempIpScenario scenario;
        scenario.AssignToBeta();
        // Runs while the outcome is being reported. Were the request still outstanding, the echo
        // or the tick played here would record a second outcome and the count below would not be
        // 1.
        scenario.platform.duringOutcome = [&scenario] {
            EXPECT_TRUE(scenario.core.CanScan());
            scenario.Play({Reply, Timeout});
        };
        scenario.Play({outcome});
        EXPECT_EQ(scenario.platform.outcomes.size(), 1u) << (outcome == Reply ? "success" : "time-out");
        EXPECT_EQ(scenario.core.PendingDevice(), -1);
    }
}

// The echo arrives in one batch with answers of new devices, and more arrive while its message
// box runs its nested loop: each is taken once, in the order of arrival.
TEST_F(TempIpTest, ANestedLoopGoesOnWithTheBatchInOrder)
{
    const Device gamma{"gamma", {0, 1, 2, 3, 4, 7}, 0xC0A80112u, 2};
    const Device delta{"delta", {0, 1, 2, 3, 4, 8}, 0xC0A80113u, 2};
    AssignToBeta();
    // Taken from the core, because the latest datagram sent is now the temporary-IP request, whose
    // challenge is not the one discovery answers are checked against.
    const std::uint8_t* challenge = core.DiscoveryChallenge().data();
    platform.inbox.emplace_back(Echo(Reply), 2);
    platform.inbox.emplace_back(Echo(Reply), 2);
    platform.inbox.emplace_back(Answer(gamma, challenge), 2);
    // Delta is queued behind the second echo and gamma, then the core is entered again from inside
    // the first echo's outcome. Gamma must still get row 2 and delta row 3.
    platform.duringOutcome = [&] {
        platform.inbox.emplace_back(Answer(delta, challenge), 2);
        core.OnReceive();
    };
    core.OnReceive();
    core.OnReceive();
    EXPECT_EQ(platform.outcomes, std::vector<std::string>{"confirmed"});
    ASSERT_EQ(platform.rows.size(), 4u);
    EXPECT_EQ(platform.rows[2].texts[kColumnName], "gamma");
    EXPECT_EQ(platform.rows[3].texts[kColumnName], "delta");
    EXPECT_EQ(platform.rows[3].itemData, 3);
}

TEST_F(TempIpTest, LaterRequestCarriesTheNewAddress)
{
    AssignToBeta();
    Play({Reply});
    AssignToBeta(0x0A0A0A0Au);
    const Bytes& request = platform.sent.back();
    EXPECT_EQ(Bytes(request.begin() + 7, request.begin() + 15), (Bytes{192, 168, 1, 200, 10, 10, 10, 10}));
}

}  // namespace
}  // namespace mavo
