/*
 * Drives a scan from timer ticks and receive notifications and reports it as events. A scan clears
 * the table, sends six rounds of requests, each with a new challenge, and turns the first accepted
 * answer of a device into an entry that waits in m_pendingListed until ListPending tells of it.
 * The command flags are off while a scan or a temporary address request runs. A listener may run a
 * nested event loop, so the outcome paths settle their state before they call it.
 */
#include "scan/ScanCore.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace mavo {

ScanCore::ScanCore(ScanTransport& transport, ScanEvents& events) : m_transport(transport), m_events(events) {}

void ScanCore::SetUp()
{
    if (m_bSetUp)
        return;
    m_bSetUp = true;
    const bool broadcastOn = m_transport.OpenBroadcastSocket();
    SeedChallengeGenerator(TickCountMs());
    m_nPendingDevice = -1;
    m_bCanScan = broadcastOn;
    m_bCanTempIp = false;
    m_events.SetUpDone(broadcastOn);
}

void ScanCore::Scan()
{
    // No ranges marks a broadcast scan; AssignTempIp and TakeDiscoveryReply test for it.
    m_ranges.clear();
    StartScan();
    if (m_interfaces.empty())
        return;
    m_nRepeat = 0;
    SendDiscoveryRequest();
    m_transport.StartTimer(kScanTimer, kScanTimerPeriodMs);
}

void ScanCore::ScanRanges(const std::vector<AddressRange>& ranges, int perSecond)
{
    m_ranges = ranges;
    m_rangeTotal = 0;
    for (const AddressRange& range : ranges)
        m_rangeTotal += range.count;
    // At 20000 a second and 10 ms a tick this is 200 requests. The lower bound of one keeps a rate
    // under 100 from rounding down to none.
    m_rangePerTick = std::max(1, perSecond * static_cast<int>(kRangeTickMs) / 1000);
    StartScan();
    if (m_interfaces.empty() || m_rangeTotal == 0)
        return;
    m_nRepeat = 0;
    StartRangeRound();
    m_transport.StartTimer(kRangeTimer, kRangeTickMs);
}

// What both kinds of scan do first: an empty list, and the commands held until the end.
void ScanCore::StartScan()
{
    m_devices.Clear();
    m_pendingListed.clear();
    std::vector<NetworkInterface>().swap(m_foundOn);
    m_bListFull = false;
    std::fill(std::begin(m_refused), std::end(m_refused), 0);
    m_interfaces = m_transport.InterfacesToAsk();
    if (m_interfaces.empty()) {
        // Nothing can be sent: say so now, instead of six seconds of asking nobody.
        m_events.NoInterface(Summary());
        return;
    }
    m_bCanScan = false;
    m_bCanTempIp = false;
    m_events.ScanStarted();
}

void ScanCore::StartRangeRound()
{
    // Accept hands the replaced challenge to ClassifyRefusal when it sorts a datagram that was
    // turned away.
    m_previousChallenge = m_discoveryChallenge;
    m_discoveryChallenge = DrawChallenge();
    m_bChallengeSent = true;
    m_rangeSent = 0;
    m_rangeTicks = 0;
}

void ScanCore::OnRangeTick()
{
    ++m_rangeTicks;
    const DiscoveryRequest request = BuildDiscoveryRequest(m_discoveryChallenge);
    for (int i = 0; i < m_rangePerTick && m_rangeSent < m_rangeTotal; ++i, ++m_rangeSent) {
        // The running count is turned into an address by stepping over whole ranges: with counts
        // 10 and 5, an m_rangeSent of 12 becomes offset 2 in the second. Staying below
        // m_rangeTotal keeps the walk inside the list, and an empty range is stepped over.
        std::uint32_t offset = m_rangeSent;
        auto range = m_ranges.begin();
        while (offset >= range->count)
            offset -= (range++)->count;
        m_transport.SendTo(reinterpret_cast<const std::uint8_t*>(&request), sizeof request, range->first + offset);
    }
    // A round lasts at least a second, like the broadcast's, and until all its requests are out.
    const int ticksPerRound = static_cast<int>(kScanTimerPeriodMs / kRangeTickMs);
    // That is 100 ticks. At 200 requests a tick, 1000 addresses are out after 5, and the other 95
    // leave time for answers; 50000 addresses need 250, and the round ends with the last of them.
    if (m_rangeSent < m_rangeTotal || m_rangeTicks < ticksPerRound)
        return;
    if (++m_nRepeat < kScanRequestCount) {
        StartRangeRound();
        return;
    }
    m_transport.StopTimer(kRangeTimer);
    FinishScan();
}

void ScanCore::FinishScan()
{
    SetCommandFlags(true);
    m_events.ScanEnded(Summary());
}

void ScanCore::AssignTempIp(int device, std::uint32_t tempIp)
{
    if (!m_devices.Contains(device))
        return;
    const SPortRecord& record = m_devices.At(device);
    MacAddress mac;
    std::memcpy(mac.data(), record.byMac, mac.size());
    // Kept as a member because Accept checks the reply against it.
    m_tempIpRequest = BuildTempIpRequest(mac, record.dwIp, tempIp, DrawChallenge());
    const auto* request = reinterpret_cast<const std::uint8_t*>(&m_tempIpRequest);
    // A broadcast does not cross routers: a device found by a range search is asked directly.
    if (m_ranges.empty())
        m_transport.SendDatagram(request, sizeof m_tempIpRequest, m_foundOn[static_cast<std::size_t>(device)]);
    else
        m_transport.SendTo(request, sizeof m_tempIpRequest, record.dwIp);
    m_nPendingDevice = device;
    SetCommandFlags(false);
    m_events.TempIpSent(device, tempIp);
    m_transport.StartTimer(kTempIpTimer, kTempIpTimeoutMs);
}

void ScanCore::OnTimer(int id)
{
    if (id == kScanTimer)
        OnScanTimer();
    else if (id == kTempIpTimer)
        OnTempIpTimeout();
    else if (id == kRangeTimer)
        OnRangeTick();
}

void ScanCore::OnReceive()
{
    for (int read = 0; read < kBatchesPerNotification; ++read) {
        // A nested call may have left the batch partly taken, so it is used up before ReceiveBatch
        // overwrites it.
        if (m_nextInBatch >= m_batch->count) {
            m_nextInBatch = 0;
            m_transport.ReceiveBatch(*m_batch);
        }
        if (m_batch->count == 0)
            break;
        // An outcome's message box runs a nested event loop, whose own OnReceive goes on from
        // here: each datagram is taken once, in the order it arrived.
        while (m_nextInBatch < m_batch->count) {
            const DatagramBatch::Datagram& datagram = m_batch->datagrams[m_nextInBatch++];
            Accept(datagram.bytes.data(), datagram.length, datagram.arrivedOn);
        }
        if (m_batch->count < DatagramBatch::kCapacity)
            break;  // the socket is empty
    }
    ListPending();
}

void ScanCore::TakeDatagram(const std::uint8_t* data, std::ptrdiff_t length, unsigned arrivedOn)
{
    Accept(data, length, arrivedOn);
    ListPending();
}

void ScanCore::ListPending()
{
    if (m_pendingListed.empty())
        return;
    std::vector<FoundDevice> listed;
    // Swapped out first: devices taken in a nested loop go to the member and cannot disturb the
    // span the listener is reading.
    listed.swap(m_pendingListed);
    m_events.DevicesListed(listed);
    // Devices added meanwhile must not be swapped away, so the buffer goes back only when there
    // are none.
    if (m_pendingListed.empty()) {
        listed.clear();
        m_pendingListed.swap(listed);  // its capacity serves the next batch
    }
}

void ScanCore::Accept(const std::uint8_t* data, std::ptrdiff_t length, unsigned arrivedOn)
{
    switch (AcceptDatagram(data, length, m_discoveryChallenge, m_nPendingDevice >= 0, m_tempIpRequest)) {
    case DatagramVerdict::DiscoveryReply:
        if (m_bChallengeSent)
            TakeDiscoveryReply(DecodeDiscoveryReply(data), arrivedOn);
        break;
    case DatagramVerdict::TempIpReply:
        TakeTempIpReply(data);
        break;
    case DatagramVerdict::Ignored:
        ++m_refused[static_cast<int>(ClassifyRefusal(data, length, m_previousChallenge))];
        break;
    }
}

void ScanCore::SendDiscoveryRequest()
{
    m_previousChallenge = m_discoveryChallenge;
    m_discoveryChallenge = DrawChallenge();
    m_bChallengeSent = true;
    const DiscoveryRequest request = BuildDiscoveryRequest(m_discoveryChallenge);
    // The same datagram and challenge out of every interface.
    for (const NetworkInterface& network : m_interfaces)
        m_transport.SendDatagram(reinterpret_cast<const std::uint8_t*>(&request), sizeof request, network);
}

void ScanCore::TakeDiscoveryReply(const DiscoveryInfo& reply, unsigned arrivedOn)
{
    FoundDevice found;
    found.record.nState = kDeviceRecordState;
    std::memcpy(found.record.byMac, reply.mac.data(), sizeof found.record.byMac);
    found.record.dwIp = reply.ip;
    found.record.nCom = 1;
    found.record.nDevicePort = reply.portCount;
    if (m_devices.Find(found.record) >= 0)
        return;  // the first answer of a device stands
    // Tested after the search, so a listed device answering again does not count as one too many.
    if (m_devices.Size() >= kMaxListedDevices) {
        // The flag is raised before the event, so Summary already reports the full list and a scan
        // tells of it once.
        if (!std::exchange(m_bListFull, true)) {
            ListPending();
            m_events.ListFull(Summary());
        }
        return;
    }

    found.index = m_devices.Append(found.record);
    found.name = reply.name;
    // An interface that was not asked leaves just its index; with no name there is no subnet to
    // test, and the device counts as reachable.
    found.foundOn.index = arrivedOn;
    for (const NetworkInterface& asked : m_interfaces)
        if (asked.index == arrivedOn)
            found.foundOn = asked;
    // Pushed once for each Append, so that the device index finds its interface here.
    m_foundOn.push_back(found.foundOn);
    // A device found across routers is reached through them, not in the interface's subnet.
    found.reachable = !m_ranges.empty() || found.foundOn.name.empty() || InSubnet(reply.ip, found.foundOn);
    m_pendingListed.push_back(std::move(found));
}

ScanSummary ScanCore::Summary() const
{
    ScanSummary summary;
    for (const NetworkInterface& network : m_interfaces)
        if (!network.name.empty())
            summary.interfacesAsked.push_back(network.name);
    summary.staleChallenge = Refused(Refusal::StaleChallenge);
    summary.wrongDigest = Refused(Refusal::WrongDigest);
    summary.wrongLengthOrType = Refused(Refusal::WrongLengthOrType);
    summary.listFull = m_bListFull;
    summary.receiveBuffer = m_transport.ReceiveBufferSize();
    return summary;
}

void ScanCore::TakeTempIpReply(const std::uint8_t* reply)
{
    m_transport.StopTimer(kTempIpTimer);
    // Cleared first, so a second reply during the events is no longer awaited.
    const int device = std::exchange(m_nPendingDevice, -1);
    // Decoded before any event, because a nested loop may read over the batch that holds the
    // reply.
    const std::uint32_t newIp = DecodeTempIpReply(reply);
    if (m_devices.Contains(device))
        m_devices.SetIp(device, newIp);
    SetCommandFlags(true);
    ListPending();
    m_events.TempIpConfirmed(device, newIp);
}

void ScanCore::OnScanTimer()
{
    const int taken = m_nRepeat++;
    // Scan sent the first request itself. Ticks with taken 0 to 4 send the other five, and the one
    // with 5 ends the scan, a second after the last request.
    if (taken < kScanRequestCount - 1) {
        SendDiscoveryRequest();
        return;
    }
    m_transport.StopTimer(kScanTimer);
    FinishScan();
}

void ScanCore::OnTempIpTimeout()
{
    m_transport.StopTimer(kTempIpTimer);
    // A tick that comes after the outcome is already known reports nothing.
    if (m_nPendingDevice < 0)
        return;
    const int device = std::exchange(m_nPendingDevice, -1);
    SetCommandFlags(true);
    m_events.TempIpTimedOut(device);
}

void ScanCore::SetCommandFlags(bool enabled)
{
    m_bCanScan = enabled;
    m_bCanTempIp = enabled;
}

}  // namespace mavo
