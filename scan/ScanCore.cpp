#include "scan/ScanCore.h"

#include "common/Substitute.h"
#include "res/ResourceIds.h"
#include "res/Strings.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace mavo {

ScanCore::ScanCore(ScanPlatform& platform) : m_platform(platform) {}

void ScanCore::SetUp()
{
    if (m_bSetUp)
        return;
    m_bSetUp = true;
    m_platform.AddListColumns();
    const bool broadcastOn = m_platform.OpenBroadcastSocket();
    if (!broadcastOn)
        m_platform.ShowMessage(Tr(text::kScanPortError));
    SeedChallengeGenerator(TickCountMs());
    m_nPendingRow = -1;
    m_bCanScan = broadcastOn;
    m_bCanTempIp = false;
    m_platform.UpdateCommandStates();
    m_platform.SetStatusText(Tr(text::kScanFinished));
}

void ScanCore::Scan()
{
    m_ranges.clear();
    StartScan();
    if (m_interfaces.empty())
        return;
    m_nRepeat = 0;
    SendDiscoveryRequest();
    m_platform.StartTimer(kScanTimer, kScanTimerPeriodMs);
}

void ScanCore::ScanRanges(const std::vector<AddressRange>& ranges, int perSecond)
{
    m_ranges = ranges;
    m_rangeTotal = 0;
    for (const AddressRange& range : ranges)
        m_rangeTotal += range.count;
    m_rangePerTick = std::max(1, perSecond * static_cast<int>(kRangeTickMs) / 1000);
    StartScan();
    if (m_interfaces.empty() || m_rangeTotal == 0)
        return;
    m_nRepeat = 0;
    StartRangeRound();
    m_platform.StartTimer(kRangeTimer, kRangeTickMs);
}

// What both kinds of scan do first: an empty list, and the commands held until the end.
void ScanCore::StartScan()
{
    m_platform.DeleteAllRows();
    m_devices.Clear();
    std::vector<NetworkInterface>().swap(m_foundOn);
    std::vector<bool>().swap(m_reachable);
    m_bListFull = false;
    std::fill(std::begin(m_refused), std::end(m_refused), 0);
    m_platform.SetStatusTip({});
    m_interfaces = m_platform.InterfacesToAsk();
    if (m_interfaces.empty()) {
        // Nothing can be sent: say so now, instead of six seconds of asking nobody.
        m_platform.ShowMessage(Tr(text::kNoInterface));
        m_platform.SetStatusText(Tr(text::kScanFinished));
        ShowScanSummary();
        return;
    }
    m_platform.SetStatusText(Tr(text::kScanning));
    m_platform.EnableButton(IDC_TEMP_IP_BUTTON, false);
    m_platform.EnableButton(IDC_SCAN_BUTTON, false);
    SetCommandFlags(false);
}

void ScanCore::StartRangeRound()
{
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
        std::uint32_t offset = m_rangeSent;
        auto range = m_ranges.begin();
        while (offset >= range->count)
            offset -= (range++)->count;
        m_platform.SendTo(reinterpret_cast<const std::uint8_t*>(&request), sizeof request, range->first + offset);
    }
    // A round lasts at least a second, like the broadcast's, and until all its requests are out.
    const int ticksPerRound = static_cast<int>(kScanTimerPeriodMs / kRangeTickMs);
    if (m_rangeSent < m_rangeTotal || m_rangeTicks < ticksPerRound)
        return;
    if (++m_nRepeat < kScanRequestCount) {
        StartRangeRound();
        return;
    }
    m_platform.StopTimer(kRangeTimer);
    FinishScan();
}

void ScanCore::FinishScan()
{
    m_platform.SetStatusText(Tr(text::kScanFinished));
    ShowScanSummary();
    SetCommandFlags(true);
    m_platform.EnableButton(IDC_TEMP_IP_BUTTON, true);
    m_platform.EnableButton(IDC_SCAN_BUTTON, true);
}

void ScanCore::AssignTempIp()
{
    const int row = m_platform.SelectedRow();
    if (row < 0)
        return;
    const std::optional<std::uint32_t> tempIp = m_platform.AskTempIpAddress();
    if (!tempIp)
        return;
    // The entry dialog ran a nested loop: make sure the row still leads to a record.
    const int index = RecordOfRow(row);
    if (index < 0)
        return;
    const SPortRecord& device = m_devices.At(index);
    MacAddress mac;
    std::memcpy(mac.data(), device.byMac, mac.size());
    m_tempIpRequest = BuildTempIpRequest(mac, device.dwIp, *tempIp, DrawChallenge());
    const auto* request = reinterpret_cast<const std::uint8_t*>(&m_tempIpRequest);
    // A broadcast does not cross routers: a device found by a range search is asked directly.
    if (m_ranges.empty())
        m_platform.SendDatagram(request, sizeof m_tempIpRequest, m_foundOn[static_cast<std::size_t>(index)]);
    else
        m_platform.SendTo(request, sizeof m_tempIpRequest, device.dwIp);
    m_nPendingRow = row;
    m_platform.EnableButton(IDC_TEMP_IP_BUTTON, false);
    m_platform.EnableButton(IDC_SCAN_BUTTON, false);
    SetCommandFlags(false);
    m_platform.ShowTempIpProgress(*tempIp);
    m_platform.StartTimer(kTempIpTimer, kTempIpTimeoutMs);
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
    std::uint8_t buffer[kReceiveBufferSize];
    unsigned arrivedOn = 0;
    const std::ptrdiff_t length = m_platform.ReceiveDatagram(buffer, sizeof buffer, &arrivedOn);
    TakeDatagram(buffer, length, arrivedOn);
}

void ScanCore::TakeDatagram(const std::uint8_t* data, std::ptrdiff_t length, unsigned arrivedOn)
{
    switch (AcceptDatagram(data, length, m_discoveryChallenge, m_nPendingRow >= 0, m_tempIpRequest)) {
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
        m_platform.SendDatagram(reinterpret_cast<const std::uint8_t*>(&request), sizeof request, network);
}

void ScanCore::TakeDiscoveryReply(const DiscoveryInfo& reply, unsigned arrivedOn)
{
    SPortRecord candidate;
    candidate.nState = kDeviceRecordState;
    std::memcpy(candidate.byMac, reply.mac.data(), sizeof candidate.byMac);
    candidate.dwIp = reply.ip;
    candidate.nCom = 1;
    candidate.nDevicePort = reply.portCount;
    if (m_devices.Find(candidate) >= 0)
        return;  // the first answer of a device stands
    if (m_devices.Size() >= kMaxListedDevices) {
        if (!std::exchange(m_bListFull, true))
            ShowScanSummary();
        return;
    }

    const int index = m_devices.Append(candidate);
    NetworkInterface network;
    network.index = arrivedOn;
    for (const NetworkInterface& asked : m_interfaces)
        if (asked.index == arrivedOn)
            network = asked;
    m_foundOn.push_back(network);
    // Where it was found, and whether this PC can reach the address it has there.
    // A device found across routers is reached through them, not in the interface's subnet.
    const bool reachable = !m_ranges.empty() || network.name.empty() || InSubnet(reply.ip, network);
    m_reachable.push_back(reachable);
    const std::string where = network.name.empty() || reachable
                                  ? network.name
                                  : Substitute(Tr(text::kSubnetMismatch), {network.name});
    m_platform.AppendRow({reply.name, FormatIp(reply.ip), FormatMac(reply.mac.data()), std::to_string(reply.portCount),
                          where},
                         index);
    if (!reachable) {
        int prefix = 0;
        for (std::uint32_t mask = network.netmask; mask & 0x80000000u; mask <<= 1)
            ++prefix;
        m_platform.SetCellTip(m_platform.RowCount() - 1, kColumnInterface,
                              Substitute(Tr(text::kSubnetMismatchTip),
                                         {FormatIp(reply.ip), network.name,
                                          FormatIp(network.address & network.netmask) + "/" + std::to_string(prefix)}));
    }
}

void ScanCore::ShowScanSummary()
{
    std::string asked;
    for (const NetworkInterface& network : m_interfaces) {
        if (network.name.empty())
            continue;
        asked += (asked.empty() ? "" : Tr(text::kListSeparator)) + network.name;
    }
    std::string tip = Substitute(Tr(text::kScanSummaryTip),
                                 {asked.empty() ? Tr(text::kNoInterfaceAsked) : asked,
                                  std::to_string(Refused(Refusal::StaleChallenge)),
                                  std::to_string(Refused(Refusal::WrongDigest)),
                                  std::to_string(Refused(Refusal::WrongLengthOrType))});
    if (m_bListFull)
        tip += std::string("\n") + Tr(text::kDeviceListFull);
    m_platform.SetStatusTip(tip);
}

void ScanCore::TakeTempIpReply(const std::uint8_t* reply)
{
    m_platform.StopTimer(kTempIpTimer);
    const int row = m_nPendingRow;
    m_nPendingRow = -1;

    const std::uint32_t newIp = DecodeTempIpReply(reply);
    const int index = RecordOfRow(row);
    if (index >= 0) {
        m_devices.SetIp(index, newIp);
        m_platform.SetCellText(row, kColumnIp, FormatIp(newIp));
    }
    m_platform.ShowMessage(Tr(text::kTempIpSucceeded));
    m_platform.DestroyTempIpProgress();
    SetCommandFlags(true);
    m_platform.EnableButton(IDC_TEMP_IP_BUTTON, true);
    m_platform.EnableButton(IDC_SCAN_BUTTON, true);
}

void ScanCore::OnScanTimer()
{
    const int taken = m_nRepeat++;
    if (taken < kScanRequestCount - 1) {
        SendDiscoveryRequest();
        return;
    }
    m_platform.StopTimer(kScanTimer);
    FinishScan();
}

void ScanCore::OnTempIpTimeout()
{
    m_platform.StopTimer(kTempIpTimer);
    if (m_nPendingRow < 0)
        return;
    m_nPendingRow = -1;
    m_platform.DestroyTempIpProgress();
    m_platform.ShowMessage(Tr(text::kTempIpFailed));
    SetCommandFlags(true);
    m_platform.EnableButton(IDC_TEMP_IP_BUTTON, true);
    m_platform.EnableButton(IDC_SCAN_BUTTON, true);
}

void ScanCore::SetCommandFlags(bool enabled)
{
    m_bCanScan = enabled;
    m_bCanTempIp = enabled;
    m_platform.UpdateCommandStates();
}

int ScanCore::RecordOfRow(int row) const
{
    if (row < 0 || row >= m_platform.RowCount())
        return -1;
    const int index = m_platform.RowItemData(row);
    return m_devices.Contains(index) ? index : -1;
}

}  // namespace mavo
