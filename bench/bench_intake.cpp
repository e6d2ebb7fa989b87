// Reply intake: authenticate, decode, look up in the device table, append a row.

#include "scan/Md5.h"
#include "scan/ScanCore.h"
#include "scan/ScanTexts.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace mavo {
namespace {

// Takes the listed devices' row texts as a window would, and forgets them.
class IdlePlatform : public ScanTransport, public ScanEvents {
public:
    bool OpenBroadcastSocket() override { return true; }
    std::vector<NetworkInterface> InterfacesToAsk() override
    {
        // The 2 is the same number that Feed hands over with each datagram.
        return {{"eth0", 2, 0xC0A80105u, 0xFFFF0000u, true, false, true}};
    }
    void SendDatagram(const std::uint8_t*, std::size_t, const NetworkInterface&) override {}
    void ReceiveBatch(DatagramBatch& batch) override { batch.count = 0; }
    void SendTo(const std::uint8_t*, std::size_t, std::uint32_t) override {}
    ReceiveBuffer ReceiveBufferSize() const override { return {}; }
    void StartTimer(int, unsigned) override {}
    void StopTimer(int) override {}
    void DevicesListed(std::span<const FoundDevice> devices) override
    {
        for (const FoundDevice& device : devices) {
            const auto texts = DeviceRowTexts(device);
            // Keeps the compiler from dropping the making of the texts, which is part of the
            // measured cost.
            benchmark::DoNotOptimize(texts.data());
        }
    }
};

constexpr std::uint32_t kSeed = 20261215;

// Replies of `count` distinct devices, signed for the challenge that a scan seeded with kSeed draws.
std::vector<DiscoveryReply> Replies(int count)
{
    // Seeding and then drawing once gives the challenge that StartScan's scan will draw from the
    // same seed, so the replies can be signed before any scan runs.
    SeedChallengeGenerator(kSeed);
    const Challenge challenge = DrawChallenge();
    std::vector<DiscoveryReply> replies(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        DiscoveryReply& reply = replies[static_cast<std::size_t>(i)];
        reply.byType = kTypeDiscoveryReply;
        std::snprintf(reinterpret_cast<char*>(reply.byName), sizeof reply.byName, "device-%05d", i);
        // The index fills the last three bytes, high byte first, so each device has its own
        // address: i = 300 ends in 00 01 2c, and i = 65535 in 00 ff ff.
        const std::uint8_t mac[6] = {0x00, 0x1a, 0x2b, static_cast<std::uint8_t>(i >> 16),
                                     static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
        std::memcpy(reply.byMac, mac, sizeof mac);
        WriteBe32(reply.byIp, 0x0A000000u + static_cast<std::uint32_t>(i));
        // Port counts run through 1 to 8 and start again, so the rows are not all alike.
        reply.byPortCount = static_cast<std::uint8_t>(1 + i % 8);
        // The digest is taken over the whole reply while the challenge stands in the digest field,
        // and only then takes the challenge's place. Every other field must be filled in before
        // this, or the digest would not cover it.
        std::memcpy(reply.byDigest, challenge.data(), kChallengeSize);
        const Md5Digest digest = MD5(reinterpret_cast<const std::uint8_t*>(&reply), sizeof reply);
        std::memcpy(reply.byDigest, digest.data(), kChallengeSize);
    }
    return replies;
}

void StartScan(ScanCore& core)
{
    // Seeding again before every scan brings back the same challenge. Without it a second scan
    // would draw another one, and the prepared replies would no longer match.
    SeedChallengeGenerator(kSeed);
    core.Scan();
}

void Feed(ScanCore& core, const std::vector<DiscoveryReply>& replies)
{
    // Hands the replies straight to the core one at a time, so no socket or batch reading enters
    // the figures.
    for (const DiscoveryReply& reply : replies)
        core.TakeDatagram(reinterpret_cast<const std::uint8_t*>(&reply), sizeof reply, 2);
}

// Every reply is a new device: the table grows from empty to range(0) devices.
void IntakeNewDevices(benchmark::State& state)
{
    const auto replies = Replies(static_cast<int>(state.range(0)));
    IdlePlatform platform;
    ScanCore core(platform, platform);
    core.SetUp();
    for (auto _ : state) {
        // Starting the scan is left out of the time; what is measured is the intake of the replies
        // alone.
        state.PauseTiming();
        StartScan(core);
        state.ResumeTiming();
        Feed(core, replies);
    }
    // Replies turned away would make the run look fast, so the table left by the last round must
    // hold every device.
    if (core.Devices().Size() != state.range(0))
        state.SkipWithError("not every reply was taken");
    // Counts replies, not rounds, so the rates for different table sizes can be compared.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * replies.size()));
}
BENCHMARK(IntakeNewDevices)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Arg(65536);

// Every reply repeats a device already in a table of range(0) devices.
void IntakeRepeatedDevices(benchmark::State& state)
{
    const auto replies = Replies(static_cast<int>(state.range(0)));
    IdlePlatform platform;
    ScanCore core(platform, platform);
    core.SetUp();
    StartScan(core);
    // This first pass fills the table outside the timed loop, so that each timed reply meets a
    // device already listed.
    Feed(core, replies);
    for (auto _ : state)
        Feed(core, replies);
    // A repeat taken for a new device would add a row and show up here.
    if (core.Devices().Size() != state.range(0))
        state.SkipWithError("the table changed");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * replies.size()));
}
BENCHMARK(IntakeRepeatedDevices)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Arg(65536);

}  // namespace
}  // namespace mavo
