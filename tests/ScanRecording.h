#pragma once
// What the scan tests share: a recording stand-in for the socket, timers and window, and
// devices that answer as the real ones do.

#include "scan/Md5.h"
#include "scan/ScanCore.h"
#include "scan/ScanTexts.h"

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace mavo::test {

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
    // Everything waiting, up to a batch: datagrams delivered together arrive in one batch.
    void ReceiveBatch(DatagramBatch& batch) override
    {
        batch.count = 0;
        ++reads;
        while (!inbox.empty() && batch.count < DatagramBatch::kCapacity) {
            DatagramBatch::Datagram& datagram = batch.datagrams[batch.count++];
            Bytes next = std::move(inbox.front().first);
            datagram.arrivedOn = inbox.front().second;
            inbox.pop_front();
            datagram.length = next.size() > datagram.bytes.size() ? -1 : static_cast<std::ptrdiff_t>(next.size());
            if (datagram.length >= 0)
                std::memcpy(datagram.bytes.data(), next.data(), next.size());
        }
    }
    int reads = 0;
    ReceiveBuffer ReceiveBufferSize() const override { return receiveBuffer; }
    ReceiveBuffer receiveBuffer{4194304, 4194304};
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
        listings.push_back(devices.size());
        for (const FoundDevice& device : devices)
            rows.push_back({DeviceRowTexts(device), device.index, InterfaceTip(device)});
    }
    std::vector<std::size_t> listings;  // devices told of at each turn
    void ListFull(const ScanSummary& summary) override
    {
        log.push_back("list full with " + std::to_string(rows.size()) + " rows");
        statusTip = SummaryTip(summary);
    }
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
inline Bytes Answer(const Device& device, const std::uint8_t* challenge)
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

inline const Device kAlpha{"alpha", {0, 1, 2, 3, 4, 5}, 0xC0A80110u, 4};
inline const Device kBeta{"beta", {0, 1, 2, 3, 4, 6}, 0xC0A80111u, 1};

}  // namespace mavo::test
