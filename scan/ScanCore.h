#pragma once
// What the scan window does, without a window: discovery requests and replies, the device
// table, the timers, what the commands may do and temporary IP assignment. It runs on a
// socket and timers (ScanTransport) and tells what happened as values (ScanEvents); the
// window and the command line each choose their own words for them.

#include "common/SPortRecord.h"
#include "scan/AddressRanges.h"
#include "scan/DatagramBatch.h"
#include "scan/Datagrams.h"
#include "scan/DeviceTable.h"
#include "scan/NetworkInterfaces.h"

#include <cstdint>
#include <memory>
#include <span>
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
// Reads of one receive notification at most: a burst is taken in long runs, and the timers
// and the window still get their turn between them.
constexpr int kBatchesPerNotification = 16;

constexpr std::int32_t kDeviceRecordState = 3;

// A socket's receive buffer in bytes: asked for, and granted by the system (0: unknown).
struct ReceiveBuffer {
    int asked = 0;
    int granted = 0;
};

// The socket and the timers a scan runs on.
class ScanTransport {
public:
    virtual ~ScanTransport() = default;

    // Creates the socket and switches broadcast on; false when either fails.
    virtual bool OpenBroadcastSocket() = 0;
    // The interfaces a scan asks now, each once (an interface index of 0: the routes decide).
    virtual std::vector<NetworkInterface> InterfacesToAsk() = 0;
    virtual void SendDatagram(const std::uint8_t* data, std::size_t length, const NetworkInterface& via) = 0;
    // To one address (host order), where the routes send it.
    virtual void SendTo(const std::uint8_t* data, std::size_t length, std::uint32_t address) = 0;
    // What has arrived, in order, up to the batch's capacity, without waiting; a count of 0 when
    // nothing waits.
    virtual void ReceiveBatch(DatagramBatch& batch) = 0;
    virtual ReceiveBuffer ReceiveBufferSize() const = 0;

    virtual void StartTimer(int id, unsigned periodMs) = 0;
    virtual void StopTimer(int id) = 0;
};

// A device as a scan lists it, from its first accepted answer.
struct FoundDevice {
    int index = -1;  // in the scan's device table
    std::string name;
    SPortRecord record;
    NetworkInterface foundOn;  // where the answer came in; only its index when it was not asked
    // This PC reaches the address the device answered with: it lies in the interface's
    // subnet, or the device was found across routers.
    bool reachable = true;
};

// What a scan has to show once it is over: whom it asked and what it turned away.
struct ScanSummary {
    std::vector<std::string> interfacesAsked;  // by name, those with one
    int staleChallenge = 0;
    int wrongDigest = 0;
    int wrongLengthOrType = 0;
    bool listFull = false;  // answers of further devices were dropped
    ReceiveBuffer receiveBuffer;
};

// What happens in a scan, as values. Each listener hears what it cares about; the rest
// passes by.
class ScanEvents {
public:
    virtual ~ScanEvents() = default;

    // The one-time set-up is over; with no socket no scan is offered.
    virtual void SetUpDone(bool /*socketOpened*/) {}
    // A scan began with an empty list; the commands wait until it ends.
    virtual void ScanStarted() {}
    // Nothing could be asked: the list is empty and the scan is over before it began.
    virtual void NoInterface(const ScanSummary& /*summary*/) {}
    // Devices just listed, in the order of their first answers (a batch may hold one).
    virtual void DevicesListed(std::span<const FoundDevice> /*devices*/) {}
    // The list reached its cap during a scan; the summary says so.
    virtual void ListFull(const ScanSummary& /*summary*/) {}
    virtual void ScanEnded(const ScanSummary& /*summary*/) {}
    // The request for a temporary address is out; the commands wait for its outcome.
    virtual void TempIpSent(int /*device*/, std::uint32_t /*address*/) {}
    // The device confirmed; its record already holds the new address.
    virtual void TempIpConfirmed(int /*device*/, std::uint32_t /*address*/) {}
    virtual void TempIpTimedOut(int /*device*/) {}
};

class ScanCore {
public:
    ScanCore(ScanTransport& transport, ScanEvents& events);

    // The one-time set-up; later calls do nothing.
    void SetUp();
    void Scan();
    // The same six rounds, each request sent to every address of the ranges at `perSecond`.
    void ScanRanges(const std::vector<AddressRange>& ranges, int perSecond);
    // Asks a listed device to take a temporary address; nothing happens when the device is
    // not (or no longer) in the table.
    void AssignTempIp(int device, std::uint32_t tempIp);
    void OnTimer(int id);
    // One receive notification: reads what has arrived, a bounded number of batches, takes each
    // datagram in order, and lists the new devices together.
    void OnReceive();
    // One datagram, its device (if new) listed at once.
    void TakeDatagram(const std::uint8_t* data, std::ptrdiff_t length, unsigned arrivedOn = 0);

    bool IsSetUp() const { return m_bSetUp; }
    bool CanScan() const { return m_bCanScan; }
    // Whether a temporary address may be asked for now, given a listed device to ask.
    bool CanAssignTempIp() const { return m_bCanTempIp; }
    // The device whose temporary address is awaited, or -1.
    int PendingDevice() const { return m_nPendingDevice; }
    const DeviceTable& Devices() const { return m_devices; }
    const Challenge& DiscoveryChallenge() const { return m_discoveryChallenge; }
    const TempIpRequest& KeptTempIpRequest() const { return m_tempIpRequest; }
    // Answers turned away since the scan began, by reason.
    int Refused(Refusal reason) const { return m_refused[static_cast<int>(reason)]; }
    ScanSummary Summary() const;

private:
    // The acceptance rules, in order. An event is the last thing each path does: its nested
    // loop may read into the batch that holds the datagram.
    void Accept(const std::uint8_t* data, std::ptrdiff_t length, unsigned arrivedOn);
    // Tells of the devices taken since the last time, before any other event.
    void ListPending();
    void SendDiscoveryRequest();
    void TakeDiscoveryReply(const DiscoveryInfo& reply, unsigned arrivedOn);
    void TakeTempIpReply(const std::uint8_t* reply);
    void OnScanTimer();
    void StartScan();
    void StartRangeRound();
    void OnRangeTick();
    void FinishScan();
    void OnTempIpTimeout();
    void SetCommandFlags(bool enabled);

    ScanTransport& m_transport;
    ScanEvents& m_events;
    DeviceTable m_devices;
    Challenge m_discoveryChallenge{};
    Challenge m_previousChallenge{};
    std::vector<NetworkInterface> m_interfaces;  // asked by the current scan
    std::vector<NetworkInterface> m_foundOn;     // by device index
    int m_refused[4] = {};
    std::unique_ptr<DatagramBatch> m_batch = std::make_unique<DatagramBatch>();
    std::size_t m_nextInBatch = 0;  // the first datagram of the batch not yet taken
    std::vector<FoundDevice> m_pendingListed;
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
    int m_nPendingDevice = -1;
};

}  // namespace mavo
