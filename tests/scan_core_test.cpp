#include "scan/Md5.h"
#include "scan/ScanCore.h"
#include "scan/ScanTexts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace mavo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Records what the logic asks of its socket and timers and what it tells, in order, and
// plays back datagrams. Rows and tips are worded as the window words them.
class RecordingPlatform : public ScanTransport, public ScanEvents {
public:
    struct Row {
        std::array<std::string, kDeviceColumnCount> texts;
        int itemData;
        std::string interfaceTip;
    };

    std::vector<std::string> log;
    std::vector<Bytes> sent;
    std::vector<std::string> sentVia;  // the interface of each datagram sent
    std::deque<std::pair<Bytes, unsigned>> inbox;  // datagram, interface it arrives on
    std::vector<NetworkInterface> interfaces{{"eth0", 2, 0xC0A80105u, 0xFFFFFF00u, true, false, true}};
    std::vector<Row> rows;
    std::string statusTip;
    // Runs while an outcome is shown, as a message box's nested event loop would let other
    // events in.
    std::function<void()> duringOutcome;
    std::map<int, unsigned> timers;  // running timers and their periods
    std::vector<std::string> outcomes;
    bool socketWorks = true;
    bool progressShown = false;

    bool OpenBroadcastSocket() override
    {
        log.push_back("socket");
        return socketWorks;
    }
    std::vector<NetworkInterface> InterfacesToAsk() override { return BroadcastInterfaces(interfaces); }
    void SendDatagram(const std::uint8_t* data, std::size_t length, const NetworkInterface& via) override
    {
        sent.emplace_back(data, data + length);
        sentVia.push_back(via.name);
    }
    std::vector<std::uint32_t> sentTo;  // unicast destinations, in order
    void SendTo(const std::uint8_t* data, std::size_t length, std::uint32_t address) override
    {
        sent.emplace_back(data, data + length);
        sentTo.push_back(address);
    }
    std::ptrdiff_t ReceiveDatagram(std::uint8_t* buffer, std::size_t capacity, unsigned* arrivedOn) override
    {
        if (inbox.empty())
            return -1;
        Bytes next = std::move(inbox.front().first);
        *arrivedOn = inbox.front().second;
        inbox.pop_front();
        if (next.size() > capacity)
            return -1;
        std::memcpy(buffer, next.data(), next.size());
        return static_cast<std::ptrdiff_t>(next.size());
    }
    void StartTimer(int id, unsigned periodMs) override
    {
        log.push_back("start timer " + std::to_string(id));
        timers[id] = periodMs;
    }
    void StopTimer(int id) override
    {
        log.push_back("stop timer " + std::to_string(id));
        timers.erase(id);
    }

    void SetUpDone(bool socketOpened) override { log.push_back(socketOpened ? "set up" : "set up without socket"); }
    void ScanStarted() override
    {
        log.push_back("scan started");
        rows.clear();
        statusTip.clear();
    }
    void NoInterface(const ScanSummary& summary) override
    {
        log.push_back("no interface");
        rows.clear();
        statusTip = SummaryTip(summary);
    }
    void DevicesListed(std::span<const FoundDevice> devices) override
    {
        for (const FoundDevice& device : devices)
            rows.push_back({DeviceRowTexts(device), device.index, InterfaceTip(device)});
    }
    void ListFull(const ScanSummary& summary) override { statusTip = SummaryTip(summary); }
    void ScanEnded(const ScanSummary& summary) override
    {
        log.push_back("scan ended");
        statusTip = SummaryTip(summary);
    }
    void TempIpSent(int device, std::uint32_t address) override
    {
        log.push_back("temp ip sent " + std::to_string(device) + " " + FormatIp(address));
        progressShown = true;
    }
    void TempIpConfirmed(int device, std::uint32_t address) override
    {
        log.push_back("temp ip confirmed " + std::to_string(device) + " " + FormatIp(address));
        rows.at(static_cast<std::size_t>(device)).texts[kColumnIp] = FormatIp(address);
        Outcome("confirmed");
    }
    void TempIpTimedOut(int device) override
    {
        log.push_back("temp ip timed out " + std::to_string(device));
        Outcome("timed out");
    }

private:
    void Outcome(const std::string& outcome)
    {
        progressShown = false;
        outcomes.push_back(outcome);
        if (duringOutcome)
            std::exchange(duringOutcome, nullptr)();
    }
};

struct Device {
    std::string name;
    MacAddress mac;
    std::uint32_t ip;
    std::uint8_t ports;
};

// A device's answer to the request that carried the given challenge.
Bytes Answer(const Device& device, const std::uint8_t* challenge)
{
    DiscoveryReply reply{};
    reply.byType = kTypeDiscoveryReply;
    std::memcpy(reply.byName, device.name.data(), std::min(device.name.size(), kDeviceNameSize));
    std::memcpy(reply.byMac, device.mac.data(), device.mac.size());
    WriteBe32(reply.byIp, device.ip);
    reply.byPortCount = device.ports;
    std::memcpy(reply.byDigest, challenge, kChallengeSize);
    const Md5Digest digest = MD5(reinterpret_cast<const std::uint8_t*>(&reply), sizeof reply);
    std::memcpy(reply.byDigest, digest.data(), kChallengeSize);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&reply);
    return Bytes(bytes, bytes + sizeof reply);
}

const Device kAlpha{"alpha", {0, 1, 2, 3, 4, 5}, 0xC0A80110u, 4};
const Device kBeta{"beta", {0, 1, 2, 3, 4, 6}, 0xC0A80111u, 1};

class ScanCoreTest : public ::testing::Test {
protected:
    RecordingPlatform platform;
    ScanCore core{platform, platform};

    // The challenge of the latest request the platform sent.
    const std::uint8_t* LatestChallenge() const { return platform.sent.back().data() + 1; }

    void Deliver(const Bytes& datagram, unsigned arrivedOn = 2)
    {
        platform.inbox.emplace_back(datagram, arrivedOn);
        core.OnReceive();
    }

    void TickScanTimer(int times)
    {
        for (int i = 0; i < times; ++i)
            core.OnTimer(kScanTimer);
    }
};

TEST_F(ScanCoreTest, SetUpRunsOnceAndOffersOnlyTheScan)
{
    EXPECT_FALSE(core.CanScan());
    EXPECT_EQ(core.PendingDevice(), -1);
    core.SetUp();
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

    TickScanTimer(5);
    ASSERT_EQ(platform.sent.size(), 6u);
    for (std::size_t i = 0; i < platform.sent.size(); ++i) {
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
    const Bytes staleAlpha = Answer(kAlpha, LatestChallenge());
    Deliver(Answer(kBeta, LatestChallenge()));
    TickScanTimer(1);  // second request: the first challenge is stale now
    Deliver(staleAlpha);
    EXPECT_EQ(platform.rows.size(), 1u) << "an answer to an earlier request is dropped";

    Deliver(Answer(kAlpha, LatestChallenge()));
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
    TickScanTimer(6);
    ASSERT_TRUE(core.CanScan());
    Deliver(Answer(kBeta, LatestChallenge()));
    EXPECT_EQ(platform.rows.size(), 2u) << "an answer to the sixth request after the end is appended";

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
    EXPECT_EQ(platform.statusTip.find("设备列表已满"), std::string::npos);
    device.ip = 0x0B000000u;
    Deliver(Answer(device, LatestChallenge()));
    EXPECT_EQ(platform.rows.size(), static_cast<std::size_t>(kMaxListedDevices)) << "one more is dropped";
    EXPECT_NE(platform.statusTip.find("\n设备列表已满（65536台），其余设备未列出"), std::string::npos) << platform.statusTip;

    core.Scan();
    EXPECT_EQ(core.Devices().CapacityBytes(), 0u) << "a new scan gives the flood's memory back";
    EXPECT_EQ(platform.statusTip.find("设备列表已满"), std::string::npos);
    Deliver(Answer(kBeta, LatestChallenge()));
    EXPECT_EQ(platform.rows.size(), 1u);
}

TEST(NetworkInterfaces, WhichOnesAreAskedAndWhatTheyReach)
{
    const NetworkInterface eth0{"eth0", 2, 0xC0A80105u, 0xFFFFFF00u, true, false, true};
    const NetworkInterface eth0Second{"eth0", 2, 0x0A000005u, 0xFF000000u, true, false, true};
    const NetworkInterface down{"eth1", 3, 0x0A010101u, 0xFFFF0000u, false, false, true};
    const NetworkInterface loopback{"lo", 1, 0x7F000001u, 0xFF000000u, true, true, false};
    const NetworkInterface pointToPoint{"tun0", 4, 0x0A080001u, 0xFFFFFFFFu, true, false, false};
    const NetworkInterface noAddress{"eth2", 5, 0, 0, true, false, true};
    const NetworkInterface wifi{"wlan0", 6, 0xAC100A02u, 0xFFFFF000u, true, false, true};
    const auto asked = BroadcastInterfaces({loopback, eth0, down, eth0Second, pointToPoint, noAddress, wifi});
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].name, "eth0");
    EXPECT_EQ(asked[0].address, 0xC0A80105u) << "an interface is asked once, by its first address";
    EXPECT_EQ(asked[1].name, "wlan0");

    const struct {
        std::uint32_t address;
        bool inside;
    } cases[] = {{0xC0A80101u, true}, {0xC0A801FEu, true}, {0xC0A80201u, false}, {0x0A000001u, false}};
    for (const auto& c : cases)
        EXPECT_EQ(InSubnet(c.address, eth0), c.inside) << std::hex << c.address;
    EXPECT_TRUE(InSubnet(0xAC100FFFu, wifi));
    EXPECT_FALSE(InSubnet(0xAC101000u, wifi));
}

TEST_F(ScanCoreTest, EveryInterfaceIsAskedAndEachDeviceSaysWhereItWasFound)
{
    platform.interfaces = {{"eth0", 2, 0xC0A80105u, 0xFFFFFF00u, true, false, true},
                           {"lo", 1, 0x7F000001u, 0xFF000000u, true, true, false},
                           {"eth1", 3, 0x0A000001u, 0xFFFF0000u, true, false, true}};
    core.SetUp();
    core.Scan();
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
    forged.back() ^= 1;
    Deliver(forged);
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

TEST(AddressRanges, ParsedOrRefusedWithAReason)
{
    const struct {
        const char* text;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;  // first, count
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
    Deliver(Bytes(68, 2));
    Deliver(Bytes(2000, 2));
    Deliver(Bytes(31, 4));
    core.OnReceive();  // a notification with nothing to read
    core.OnTimer(7);
    EXPECT_TRUE(platform.rows.empty());
    EXPECT_EQ(platform.log, before);
    EXPECT_EQ(platform.sent.size(), 1u);
}

// A scan that found alpha and beta, with beta's row selected and an address entered.
class TempIpScenario {
public:
    static constexpr std::uint32_t kNewIp = 0xC0A801C8u;  // 192.168.1.200
    enum Step { Reply, ReplyOtherMac, ReplyOtherCurrent, ReplyOtherTemp, ReplyBadDigest, Timeout };

    RecordingPlatform platform;
    ScanCore core{platform, platform};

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

class TempIpTest : public ::testing::Test, protected TempIpScenario {};

TEST_F(TempIpTest, NoSuchDeviceSendsNothing)
{
    const std::size_t sentBefore = platform.sent.size();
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
        scenario.platform.duringOutcome = [&scenario] {
            EXPECT_TRUE(scenario.core.CanScan());
            scenario.Play({Reply, Timeout});
        };
        scenario.Play({outcome});
        EXPECT_EQ(scenario.platform.outcomes.size(), 1u) << (outcome == Reply ? "success" : "time-out");
        EXPECT_EQ(scenario.core.PendingDevice(), -1);
    }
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
