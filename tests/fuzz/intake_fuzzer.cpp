// Feeds arbitrary datagrams, timer ticks and temporary-IP requests to the scan logic. Some
// datagrams get a valid authenticator first, so decoding and the device table are reached too.

#include "scan/Md5.h"
#include "scan/ScanCore.h"
#include "scan/ScanTexts.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace mavo {
namespace {

class QuietPlatform : public ScanTransport, public ScanEvents {
public:
    std::vector<std::uint8_t> lastSent;
    std::vector<int> rows;  // item data per row
    std::vector<std::array<std::string, kDeviceColumnCount>> texts;

    bool OpenBroadcastSocket() override { return true; }
    std::vector<NetworkInterface> InterfacesToAsk() override
    {
        return {{"eth0", 2, 0xC0A80105u, 0xFFFFFF00u, true, false, true}, {"eth1", 3, 0x0A000001u, 0xFF000000u, true, false, true}};
    }
    void SendDatagram(const std::uint8_t* data, std::size_t length, const NetworkInterface&) override
    {
        lastSent.assign(data, data + length);
    }
    void ReceiveBatch(DatagramBatch& batch) override { batch.count = 0; }
    void SendTo(const std::uint8_t*, std::size_t, std::uint32_t) override {}
    ReceiveBuffer ReceiveBufferSize() const override { return {}; }
    void StartTimer(int, unsigned) override {}
    void StopTimer(int) override {}

    void ScanStarted() override
    {
        rows.clear();
        texts.clear();
    }
    void DevicesListed(std::span<const FoundDevice> devices) override
    {
        for (const FoundDevice& device : devices) {
            rows.push_back(device.index);
            texts.push_back(DeviceRowTexts(device));
            InterfaceTip(device);
        }
    }
    void TempIpConfirmed(int device, std::uint32_t address) override
    {
        // A scan started meanwhile may have emptied the list.
        if (device >= 0 && device < static_cast<int>(rows.size()))
            texts[static_cast<std::size_t>(device)][kColumnIp] = FormatIp(address);
    }
};

void Sign(std::uint8_t* datagram, std::size_t length, const std::uint8_t* challenge)
{
    std::memcpy(datagram + length - kChallengeSize, challenge, kChallengeSize);
    const Md5Digest digest = MD5(datagram, length);
    std::memcpy(datagram + length - kChallengeSize, digest.data(), kChallengeSize);
}

}  // namespace
}  // namespace mavo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace mavo;
    QuietPlatform platform;
    ScanCore core(platform, platform);
    core.SetUp();
    core.Scan();

    // Chunks: one control byte, one length byte (times 8 when bit 4 is set), then the datagram.
    std::size_t at = 0;
    std::size_t listed = 0;
    while (at + 2 <= size) {
        const std::uint8_t control = data[at];
        std::size_t length = data[at + 1];
        if (control & 0x10)
            length *= 8;
        at += 2;
        length = std::min(length, size - at);
        std::vector<std::uint8_t> datagram(data + at, data + at + length);
        at += length;

        if ((control & 0x01) && length == sizeof(DiscoveryReply))
            Sign(datagram.data(), length, core.DiscoveryChallenge().data());
        if ((control & 0x02) && length == sizeof(TempIpReply)) {
            std::memcpy(datagram.data() + 1, reinterpret_cast<const std::uint8_t*>(&core.KeptTempIpRequest()) + 1,
                        kTempIpEchoSize);
            Sign(datagram.data(), length, core.KeptTempIpRequest().byChallenge);
        }
        core.TakeDatagram(datagram.data(), static_cast<std::ptrdiff_t>(datagram.size()), control & 0x04 ? 3 : 2);
        if (control & 0x20)
            core.OnTimer(control & 0x40 ? kTempIpTimer : kScanTimer);
        if (control & 0x80) {
            const int device = platform.rows.empty() ? -1 : static_cast<int>(control & 0x0F) % static_cast<int>(platform.rows.size());
            core.AssignTempIp(device, static_cast<std::uint32_t>(length * 2654435761u));
        }
        if (control == 0x0C) {
            core.Scan();
            listed = 0;
        }

        // The table and the list agree: row n holds record n, and no device is listed twice.
        if (static_cast<int>(platform.rows.size()) != core.Devices().Size())
            std::abort();
        for (std::size_t row = 0; row < platform.rows.size(); ++row) {
            if (platform.rows[row] != static_cast<int>(row))
                std::abort();
        }
        // A row just listed is the first of its device (an address change may make two equal later).
        for (; listed < platform.rows.size(); ++listed) {
            const int index = static_cast<int>(listed);
            if (core.Devices().Find(core.Devices().At(index)) != index)
                std::abort();
        }
    }
    return 0;
}
