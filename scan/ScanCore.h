#pragma once
// What the scan window does, without a window: discovery requests and replies, the device
// table, the two timers, the command flags and temporary IP assignment.

#include "scan/AddressRanges.h"
#include "scan/Datagrams.h"
#include "scan/DeviceTable.h"
#include "scan/NetworkInterfaces.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mavo {

constexpr int kScanTimer = 1;
constexpr int kTempIpTimer = 2;
constexpr unsigned kScanTimerPeriodMs = 1000;
constexpr unsigned kTempIpTimeoutMs = 3000;
constexpr int kScanRequestCount = 6;
// A search of address ranges: requests sent unicast at a steady pace, on a timer of its own.
constexpr int kRangeTimer = 3;
constexpr unsigned kRangeTickMs = 10;
constexpr int kDefaultRangeRate = 20000;  // requests a second
// The challenge is public on the LAN: any host can answer it authentically as often as it
// likes, so the list stops growing here.
constexpr int kMaxListedDevices = 65536;

// The device list's columns: the four of the list, then where each device was found.
enum DeviceColumn { kColumnName, kColumnIp, kColumnMac, kColumnPortCount, kColumnInterface, kDeviceColumnCount };

constexpr std::int32_t kDeviceRecordState = 3;

// Everything the scan logic asks of its window and socket.
class ScanPlatform {
public:
    virtual ~ScanPlatform() = default;

    virtual void AddListColumns() = 0;
    // Creates the socket and switches broadcast on; false when either fails.
    virtual bool OpenBroadcastSocket() = 0;
    // The interfaces a scan asks now, each once (an interface index of 0: the routes decide).
    virtual std::vector<NetworkInterface> InterfacesToAsk() = 0;
    virtual void SendDatagram(const std::uint8_t* data, std::size_t length, const NetworkInterface& via) = 0;
    // To one address (host order), where the routes send it.
    virtual void SendTo(const std::uint8_t* data, std::size_t length, std::uint32_t address) = 0;
    // One datagram into the buffer: its length, or -1 when the read fails or it does not fit;
    // the index of the interface it arrived on through `arrivedOn` (0 when unknown).
    virtual std::ptrdiff_t ReceiveDatagram(std::uint8_t* buffer, std::size_t capacity, unsigned* arrivedOn) = 0;

    virtual void StartTimer(int id, unsigned periodMs) = 0;
    virtual void StopTimer(int id) = 0;

    virtual void DeleteAllRows() = 0;
    virtual void AppendRow(const std::array<std::string, kDeviceColumnCount>& texts, int itemData) = 0;
    virtual void SetCellText(int row, int column, const std::string& text) = 0;
    // A cell's own tip, in place of its text.
    virtual void SetCellTip(int row, int column, const std::string& text) = 0;
    virtual int SelectedRow() const = 0;
    virtual int RowCount() const = 0;
    virtual int RowItemData(int row) const = 0;

    virtual void SetStatusText(const std::string& text) = 0;
    // The status field's tip: what a user may want to know beyond its text.
    virtual void SetStatusTip(const std::string& text) = 0;
    virtual void EnableButton(int controlId, bool enable) = 0;
    // The command flags changed: menu items must follow them.
    virtual void UpdateCommandStates() = 0;
    virtual void ShowMessage(const std::string& text) = 0;

    // The modal address entry: the accepted address, or nothing on Cancel.
    virtual std::optional<std::uint32_t> AskTempIpAddress() = 0;
    virtual void ShowTempIpProgress(std::uint32_t address) = 0;
    virtual void DestroyTempIpProgress() = 0;
};

class ScanCore {
public:
    explicit ScanCore(ScanPlatform& platform);

    // The one-time set-up; later calls do nothing.
    void SetUp();
    void Scan();
    // The same six rounds, each request sent to every address of the ranges at `perSecond`.
    void ScanRanges(const std::vector<AddressRange>& ranges, int perSecond);
    void AssignTempIp();
    void OnTimer(int id);
    // One receive notification: reads exactly one datagram.
    void OnReceive();
    void TakeDatagram(const std::uint8_t* data, std::ptrdiff_t length, unsigned arrivedOn = 0);

    bool IsSetUp() const { return m_bSetUp; }
    bool CanScan() const { return m_bCanScan; }
    bool CanAssignTempIp() const { return m_bCanTempIp && m_platform.SelectedRow() >= 0; }
    int PendingRow() const { return m_nPendingRow; }
    const DeviceTable& Devices() const { return m_devices; }
    const Challenge& DiscoveryChallenge() const { return m_discoveryChallenge; }
    const TempIpRequest& KeptTempIpRequest() const { return m_tempIpRequest; }
    // Where a listed device's answer came in.
    const NetworkInterface& FoundOn(int index) const { return m_foundOn[static_cast<std::size_t>(index)]; }
    // Whether this PC can reach a listed device at the address it answered with.
    bool IsReachable(int index) const { return m_reachable[static_cast<std::size_t>(index)]; }
    // Answers turned away since the scan began, by reason.
    int Refused(Refusal reason) const { return m_refused[static_cast<int>(reason)]; }

private:
    void SendDiscoveryRequest();
    void TakeDiscoveryReply(const DiscoveryInfo& reply, unsigned arrivedOn);
    void ShowScanSummary();
    void TakeTempIpReply(const std::uint8_t* reply);
    void OnScanTimer();
    void StartScan();
    void StartRangeRound();
    void OnRangeTick();
    void FinishScan();
    void OnTempIpTimeout();
    void SetCommandFlags(bool enabled);
    // A row's record through its item data, or -1 when either is gone.
    int RecordOfRow(int row) const;

    ScanPlatform& m_platform;
    DeviceTable m_devices;
    Challenge m_discoveryChallenge{};
    Challenge m_previousChallenge{};
    std::vector<NetworkInterface> m_interfaces;  // asked by the current scan
    std::vector<NetworkInterface> m_foundOn;     // by device index
    std::vector<bool> m_reachable;               // by device index
    int m_refused[4] = {};
    // No reply is accepted before the first request has given the challenge a value.
    bool m_bChallengeSent = false;
    bool m_bListFull = false;
    std::vector<AddressRange> m_ranges;
    std::uint32_t m_rangeTotal = 0;
    std::uint32_t m_rangeSent = 0;     // of the current round
    int m_rangePerTick = 1;
    int m_rangeTicks = 0;              // since the round began
    TempIpRequest m_tempIpRequest{};
    bool m_bCanScan = false;
    bool m_bCanTempIp = false;
    bool m_bSetUp = false;
    int m_nRepeat = 0;
    int m_nPendingRow = -1;
};

}  // namespace mavo
