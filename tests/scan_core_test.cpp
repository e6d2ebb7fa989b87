/*
 * Drives ScanCore by hand: the test calls its timer and receive handlers, while a recording
 * platform stands in for sockets, timers and the window and keeps what was sent, listed and
 * logged. A scan sends rounds of requests, each round with a fresh challenge, and an answer is
 * listed only if it carries the challenge of the latest one. Scan asks on network interfaces,
 * ScanRanges asks single addresses at a set pace, and both end after six rounds. SetUp must come
 * first, and a device's temporary address is requested through its row's item data.
 */
#include "ScanRecording.h"

#include <gtest/gtest.h>

namespace mavo {
namespace {

using namespace mavo::test;

class ScanCoreTest : public ::testing::Test {
protected:
    // Declared before core, which takes it by its constructor: members are built in this order and
    // destroyed in reverse. It is passed twice because it fills both of the core's platform roles.
    RecordingPlatform platform;
    ScanCore core{platform, platform};

    // The challenge of the latest request the platform sent.
    const std::uint8_t* LatestChallenge() const { return platform.sent.back().data() + 1; }

    // Queues the datagram first and then notifies, as the core fetches it from the platform inside
    // OnReceive. Interface 2 is eth0 in these tests.
    void Deliver(const Bytes& datagram, unsigned arrivedOn = 2)
    {
        platform.inbox.emplace_back(datagram, arrivedOn);
        core.OnReceive();
    }

    void TickScanTimer(int times) { TickScanTimer(core, times); }
    // Static, so that a test that builds its own ScanCore can tick that one instead of the
    // fixture's.
    static void TickScanTimer(ScanCore& scan, int times)
    {
        for (int i = 0; i < times; ++i)
            scan.OnTimer(kScanTimer);
    }
};

TEST_F(ScanCoreTest, SetUpRunsOnceAndOffersOnlyTheScan)
{
    EXPECT_FALSE(core.CanScan());
    EXPECT_EQ(core.PendingDevice(), -1);
    core.SetUp();
    // The second call must do nothing: the log below holds one "socket" and one "set up".
    core.SetUp();
    EXPECT_EQ(platform.log, (std::vector<std::string>{"socket", "set up"}));
    EXPECT_TRUE(core.CanScan());
    EXPECT_FALSE(core.CanAssignTempIp());
    EXPECT_TRUE(platform.sent.empty()) << "no scan starts by itself";
}

TEST_F(ScanCoreTest, SocketFailureIsReportedAndTheScanStaysUnoffered)
{
    platform.socketWorks = false;
    core.SetUp();
    // The window is still set up when the socket fails, but told so, and scanning stays
    // unavailable.
    EXPECT_EQ(platform.log, (std::vector<std::string>{"socket", "set up without socket"}));
    EXPECT_FALSE(core.CanScan());
}

TEST_F(ScanCoreTest, ScanSendsSixFreshRequestsThenEnds)
{
    core.SetUp();
    platform.log.clear();
    core.Scan();
    EXPECT_EQ(platform.log, (std::vector<std::string>{"scan started", "start timer 1"}));
    EXPECT_EQ(platform.timers.at(kScanTimer), 1000u);
    EXPECT_FALSE(core.CanScan());

    // Scan itself sent the first request, so five ticks of 1000 ms bring the total to six. The
    // sixth tick sends nothing and ends the scan, which leaves the last request a full second for
    // its answers.
    TickScanTimer(5);
    ASSERT_EQ(platform.sent.size(), 6u);
    for (std::size_t i = 0; i < platform.sent.size(); ++i) {
        // A request is the type byte 1 followed by the challenge, which is why LatestChallenge
        // skips one byte.
        ASSERT_EQ(platform.sent[i].size(), 17u);
        EXPECT_EQ(platform.sent[i][0], 1);
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(platform.sent[i], platform.sent[j]) << "request " << i << " repeats the challenge of " << j;
    }
    EXPECT_EQ(0, std::memcmp(core.DiscoveryChallenge().data(), LatestChallenge(), kChallengeSize));

    platform.log.clear();
    TickScanTimer(1);
    EXPECT_EQ(platform.sent.size(), 6u);
    EXPECT_EQ(platform.log, (std::vector<std::string>{"stop timer 1", "scan ended"}));
    EXPECT_TRUE(platform.timers.empty());
    EXPECT_TRUE(core.CanScan());
    EXPECT_TRUE(core.CanAssignTempIp());
}

TEST_F(ScanCoreTest, TableKeepsFirstAnswersInArrivalOrder)
{
    core.SetUp();
    core.Scan();
    // Built now, while the first challenge is current, and delivered after the next request has
    // replaced it.
    const Bytes staleAlpha = Answer(kAlpha, LatestChallenge());
    Deliver(Answer(kBeta, LatestChallenge()));
    TickScanTimer(1);  // second request: the first challenge is stale now
    Deliver(staleAlpha);
    EXPECT_EQ(platform.rows.size(), 1u) << "an answer to an earlier request is dropped";

    Deliver(Answer(kAlpha, LatestChallenge()));
    // Of the three variants of beta, the renamed one adds no row and the row keeps the first name,
    // while another address or port count makes a new row. That gives beta, alpha, moved and
    // morePorts: four rows.
    Device renamed = kBeta;
    renamed.name = "beta-renamed";
    Deliver(Answer(renamed, LatestChallenge()));
    Device moved = kBeta;
    moved.ip = 0xC0A80112u;
    Deliver(Answer(moved, LatestChallenge()));
    Device morePorts = kBeta;
    morePorts.ports = 2;
    Deliver(Answer(morePorts, LatestChallenge()));

    ASSERT_EQ(platform.rows.size(), 4u);
    EXPECT_EQ(platform.rows[0].texts, (std::array<std::string, 5>{"beta", "192.168.1.17", "000102030406", "1", "eth0"}));
    EXPECT_EQ(platform.rows[1].texts[0], "alpha");
    EXPECT_EQ(platform.rows[2].texts[1], "192.168.1.18");
    EXPECT_EQ(platform.rows[3].texts[3], "2");
    // Item data is the device's index in the list; AssignTempIp takes it to find the device.
    for (std::size_t row = 0; row < platform.rows.size(); ++row)
        EXPECT_EQ(platform.rows[row].itemData, static_cast<int>(row));
    ASSERT_EQ(core.Devices().Size(), 4);
    const SPortRecord& record = core.Devices().At(1);
    EXPECT_EQ(record.nState, 3);
    EXPECT_EQ(record.nCom, 1);
    EXPECT_EQ(record.dwIp, kAlpha.ip);
    EXPECT_EQ(record.nDevicePort, 4);
    EXPECT_EQ(record.nKeepAlive, 0);
    EXPECT_EQ(record.nNotifyMode, 0);
}

TEST_F(ScanCoreTest, AnswersAfterTheEndCountAndANewScanStartsEmpty)
{
    core.SetUp();
    core.Scan();
    Deliver(Answer(kAlpha, LatestChallenge()));
    // Five more requests and then the end. No newer request replaces the sixth challenge, so
    // beta's answer to it is still accepted.
    TickScanTimer(6);
    ASSERT_TRUE(core.CanScan());
    Deliver(Answer(kBeta, LatestChallenge()));
    EXPECT_EQ(platform.rows.size(), 2u) << "an answer to the sixth request after the end is appended";

    // This answer would be valid until Scan draws a new challenge; the old one must not bring a
    // device into the emptied list.
    const Bytes lateBeta = Answer(kBeta, LatestChallenge());
    core.Scan();
    EXPECT_TRUE(platform.rows.empty());
    EXPECT_EQ(core.Devices().Size(), 0);
    Deliver(lateBeta);
    EXPECT_TRUE(platform.rows.empty()) << "the previous scan's challenge no longer counts";
    Deliver(Answer(kBeta, LatestChallenge()));
    ASSERT_EQ(platform.rows.size(), 1u);
    EXPECT_EQ(platform.rows[0].itemData, 0);
}

TEST_F(ScanCoreTest, NoAnswerCountsBeforeTheFirstRequest)
{
    core.SetUp();
    const Challenge unsent{};
    Deliver(Answer(kAlpha, unsent.data()));
    EXPECT_TRUE(platform.rows.empty()) << "before any request, the challenge is no secret";
    EXPECT_EQ(core.Devices().Size(), 0);
    // The same device is listed once a request is out, so the earlier answer was dropped for lack
    // of a request and not for the device itself.
    core.Scan();
    Deliver(Answer(kAlpha, LatestChallenge()));
    EXPECT_EQ(platform.rows.size(), 1u);
}

TEST_F(ScanCoreTest, ListStopsGrowingAtItsCapAndSaysSo)
{
    core.SetUp();
    core.Scan();
    TickScanTimer(6);  // answers to the last challenge still count after the end
    Device device = kAlpha;
    for (int i = 0; i < kMaxListedDevices; ++i) {
        device.ip = 0x0A000000u + static_cast<std::uint32_t>(i);
        Deliver(Answer(device, LatestChallenge()));
    }
    ASSERT_EQ(platform.rows.size(), static_cast<std::size_t>(kMaxListedDevices));
    // A list that is exactly full has lost nothing, so the tip mentions the cap only after a
    // device was dropped.
    EXPECT_EQ(platform.statusTip.find("设备列表已满"), std::string::npos);
    device.ip = 0x0B000000u;
    Deliver(Answer(device, LatestChallenge()));
    EXPECT_EQ(platform.rows.size(), static_cast<std::size_t>(kMaxListedDevices)) << "one more is dropped";
    EXPECT_NE(platform.statusTip.find("\n设备列表已满（65536台），其余设备未列出"), std::string::npos) << platform.statusTip;

    core.Scan();
    // The storage itself must be released; clearing the list while keeping its capacity would fail
    // here.
    EXPECT_EQ(core.Devices().CapacityBytes(), 0u) << "a new scan gives the flood's memory back";
    EXPECT_EQ(platform.statusTip.find("设备列表已满"), std::string::npos);
    Deliver(Answer(kBeta, LatestChallenge()));
    EXPECT_EQ(platform.rows.size(), 1u);
}

TEST_F(ScanCoreTest, EveryInterfaceIsAskedAndEachDeviceSaysWhereItWasFound)
{
    platform.interfaces = {{"eth0", 2, 0xC0A80105u, 0xFFFFFF00u, true, false, true},
                           {"lo", 1, 0x7F000001u, 0xFF000000u, true, true, false},
                           {"eth1", 3, 0x0A000001u, 0xFFFF0000u, true, false, true}};
    core.SetUp();
    core.Scan();
    // Two requests for three interfaces: lo is not asked.
    ASSERT_EQ(platform.sent.size(), 2u);
    EXPECT_EQ(platform.sentVia, (std::vector<std::string>{"eth0", "eth1"}));
    EXPECT_EQ(platform.sent[0], platform.sent[1]) << "the same datagram and challenge on each";

    Deliver(Answer(kAlpha, LatestChallenge()), 3);  // 192.168.1.16, heard on eth1 first
    Deliver(Answer(kAlpha, LatestChallenge()), 2);
    Deliver(Answer(kBeta, LatestChallenge()), 2);
    ASSERT_EQ(platform.rows.size(), 2u) << "a device heard on two interfaces is one row";
    EXPECT_EQ(platform.rows[0].texts[kColumnInterface], "eth1（网段不符）");
    EXPECT_NE(platform.rows[0].interfaceTip.find("192.168.1.16"), std::string::npos);
    EXPECT_NE(platform.rows[0].interfaceTip.find("10.0.0.0/16"), std::string::npos);
    EXPECT_NE(platform.rows[0].interfaceTip.find("临时IP"), std::string::npos);
    EXPECT_EQ(platform.rows[1].texts[kColumnInterface], "eth0");
    EXPECT_TRUE(platform.rows[1].interfaceTip.empty());

    // The temporary address goes out where the device was found.
    TickScanTimer(6);
    core.AssignTempIp(platform.rows[0].itemData, 0x0A000010u);
    EXPECT_EQ(platform.sentVia.back(), "eth1");
    EXPECT_EQ(platform.sent.back()[0], kTypeTempIpRequest);
}

TEST_F(ScanCoreTest, NoInterfaceSaysSoAtOnce)
{
    platform.interfaces = {{"lo", 1, 0x7F000001u, 0xFF000000u, true, true, false}};
    core.SetUp();
    platform.log.clear();
    core.Scan();
    EXPECT_TRUE(platform.sent.empty());
    // With nobody to ask, no timer is started and neither "scan started" nor "scan ended" is
    // logged, so a new scan can be started at once.
    EXPECT_EQ(platform.log, (std::vector<std::string>{"no interface"}));
    EXPECT_EQ(platform.statusTip, "已询问的网卡：无\n拒绝的回答：过期的挑战 0，摘要错误 0，长度或类型错误 0");
    EXPECT_TRUE(platform.timers.empty());
    EXPECT_TRUE(core.CanScan());
}

TEST_F(ScanCoreTest, TheTipNamesTheInterfacesAndTheAnswersTurnedAway)
{
    platform.interfaces.push_back({"wlan0", 6, 0xAC100A02u, 0xFFFFF000u, true, false, true});
    core.SetUp();
    core.Scan();
    const Bytes stale = Answer(kAlpha, LatestChallenge());
    TickScanTimer(1);
    Deliver(stale);
    Bytes forged = Answer(kBeta, LatestChallenge());
    // Flipping one bit of the last byte keeps length, type and challenge intact, so only the
    // digest check can reject this answer.
    forged.back() ^= 1;
    Deliver(forged);
    // Sent twice on purpose: each rejected datagram counts, repeats included. The tip therefore
    // shows 1 stale challenge, 2 wrong digests and 2 wrong lengths or types, the latter being the
    // cut answer and the three-byte one.
    Deliver(forged);
    Bytes cut = Answer(kBeta, LatestChallenge());
    cut.pop_back();
    Deliver(cut);
    Deliver(Bytes{9, 9, 9});
    Deliver(Answer(kBeta, LatestChallenge()));
    TickScanTimer(5);
    EXPECT_EQ(platform.statusTip, "已询问的网卡：eth0、wlan0\n拒绝的回答：过期的挑战 1，摘要错误 2，长度或类型错误 2");
    EXPECT_EQ(platform.rows.size(), 1u);
}

TEST_F(ScanCoreTest, TheTipSaysWhenTheSystemGrantedLessReceiveBuffer)
{
    // The sizes are shown in KiB: 212992 / 1024 = 208 and 4194304 / 1024 = 4096.
    const std::string shortLine =
        "\n系统只给了 208 KiB 接收缓冲区（扫描要求 4096 KiB），设备很多时可能漏掉回答；可调高 net.core.rmem_max。";
    const struct {
        ReceiveBuffer buffer;
        // The line appears only if less was granted than asked. A grant of 0 does not count as a
        // shortfall, and 212992 of 212992 is no shortfall however small it is.
        bool said;
    } cases[] = {{{4194304, 212992}, true}, {{4194304, 4194304}, false}, {{212992, 212992}, false}, {{4194304, 0}, false}};
    for (const auto& c : cases) {
        // Hides the fixture's platform: each case needs its own core, because SetUp does its work
        // only once.
        RecordingPlatform platform;
        platform.receiveBuffer = c.buffer;
        ScanCore core(platform, platform);
        core.SetUp();
        core.Scan();
        TickScanTimer(core, 6);
        const bool said = platform.statusTip.ends_with(shortLine);
        EXPECT_EQ(said, c.said) << c.buffer.asked << " " << c.buffer.granted << ": " << platform.statusTip;
    }
}

TEST_F(ScanCoreTest, RangeSearchAsksEveryAddressSixTimesAtItsPace)
{
    core.SetUp();
    std::string error;
    const auto ranges = ParseRanges("10.9.0.0/24 10.9.7.5", error);
    ASSERT_TRUE(ranges);
    core.ScanRanges(*ranges, 20000);  // 200 a tick of 10 ms
    EXPECT_EQ(platform.timers.at(kRangeTimer), kRangeTickMs);
    EXPECT_TRUE(platform.sent.empty()) << "the first requests go with the first tick";
    core.OnTimer(kRangeTimer);
    EXPECT_EQ(platform.sentTo.size(), 200u);
    core.OnTimer(kRangeTimer);
    ASSERT_EQ(platform.sentTo.size(), 257u);
    EXPECT_EQ(platform.sentTo.front(), 0x0A090000u);
    EXPECT_EQ(platform.sentTo[255], 0x0A0900FFu);
    EXPECT_EQ(platform.sentTo.back(), 0x0A090705u);
    const Bytes firstRound = platform.sent.back();

    // A device beyond a router answers; it is listed and not taken for a subnet mismatch.
    Device remote = kAlpha;
    remote.ip = 0x0A090705u;
    Deliver(Answer(remote, LatestChallenge()));
    ASSERT_EQ(platform.rows.size(), 1u);
    EXPECT_EQ(platform.rows[0].texts[kColumnInterface], "eth0");

    // A round lasts a second; the next has a fresh challenge; after six, the search ends.
    for (int tick = 2; tick < 100; ++tick)
        core.OnTimer(kRangeTimer);
    EXPECT_EQ(platform.sentTo.size(), 257u);
    core.OnTimer(kRangeTimer);
    EXPECT_EQ(platform.sentTo.size(), 457u);
    EXPECT_NE(platform.sent.back(), firstRound);
    EXPECT_FALSE(core.CanScan());
    // Rounds start at ticks 1, 101, 201, 301, 401 and 501. These 500 ticks lead to tick 601, where
    // a seventh round would start and the search ends instead, after 6 * 257 = 1542 requests.
    for (int tick = 0; tick < 5 * 100; ++tick)
        core.OnTimer(kRangeTimer);
    EXPECT_EQ(platform.sentTo.size(), 6u * 257u);
    EXPECT_TRUE(platform.timers.empty());
    EXPECT_EQ(platform.log.back(), "scan ended");
    EXPECT_TRUE(core.CanScan());

    // Its temporary address is asked for directly: a broadcast would not cross the router.
    core.AssignTempIp(platform.rows[0].itemData, 0x0A090706u);
    EXPECT_EQ(platform.sentTo.back(), 0x0A090705u);
    EXPECT_EQ(platform.sent.back()[0], kTypeTempIpRequest);
}

TEST_F(ScanCoreTest, GarbageChangesNothing)
{
    core.SetUp();
    core.Scan();
    const std::vector<std::string> before = platform.log;
    Deliver(Bytes{});
    // 68 bytes is the length of a real answer and 31 that of an echo, so a fitting length alone
    // must not be enough to get listed.
    Deliver(Bytes(68, 2));
    Deliver(Bytes(2000, 2));
    Deliver(Bytes(31, 4));
    core.OnReceive();  // a notification with nothing to read
    // An id that belongs to neither of the core's timers must not send a request or advance the
    // scan; the one request counted below is the one from Scan.
    core.OnTimer(7);
    EXPECT_TRUE(platform.rows.empty());
    EXPECT_EQ(platform.log, before);
    EXPECT_EQ(platform.sent.size(), 1u);
}

}  // namespace
}  // namespace mavo
