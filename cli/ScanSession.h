#pragma once
// The scan logic driven from a terminal: a socket and timers on a plain poll loop, each
// listed device handed on as it is found, and the scan's outcomes kept as values.

#include "scan/DiscoverySocket.h"
#include "scan/ReceiveThread.h"
#include "scan/ScanCore.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mavo::cli {

class ScanSession : private ScanTransport, private ScanEvents {
public:
    using Clock = std::chrono::steady_clock;
    enum class TempIpOutcome { Waiting, Confirmed, TimedOut };

    // Only these interfaces when any are named.
    explicit ScanSession(std::vector<std::string> interfaceNames,
                         int receiveBufferBytes = DiscoverySocket::kReceiveBufferBytes);

    // Told of the devices listed at each turn of the loop, in order.
    void OnDevices(std::function<void(std::span<const FoundDevice>)> listed) { m_listed = std::move(listed); }
    ScanCore& Core() { return m_core; }
    // Runs the loop until `done` says so or the time is up; false when the time ran out.
    bool RunUntil(const std::function<bool()>& done, Clock::time_point deadline);
    bool UnknownInterface(std::string& name) const;

    bool SocketFailed() const { return m_socketFailed; }
    bool NoInterfaceToAsk() const { return m_noInterface; }
    bool ScanOver() const { return m_scanOver; }
    // The latest summary: at the scan's end, or when the list filled up.
    const std::optional<ScanSummary>& Summary() const { return m_summary; }
    TempIpOutcome TempIp() const { return m_tempIp; }

private:
    // ScanTransport
    bool OpenBroadcastSocket() override;
    std::vector<NetworkInterface> InterfacesToAsk() override;
    void SendDatagram(const std::uint8_t* data, std::size_t length, const NetworkInterface& via) override;
    void SendTo(const std::uint8_t* data, std::size_t length, std::uint32_t address) override;
    void ReceiveBatch(DatagramBatch& batch) override { m_reader.ReceiveBatch(batch); }
    ReceiveBuffer ReceiveBufferSize() const override
    {
        return {m_socket.ReceiveBufferAsked(), m_socket.ReceiveBufferGranted()};
    }
    void StartTimer(int id, unsigned periodMs) override;
    void StopTimer(int id) override;

    // ScanEvents
    void SetUpDone(bool socketOpened) override { m_socketFailed = !socketOpened; }
    void NoInterface(const ScanSummary& summary) override;
    void DevicesListed(std::span<const FoundDevice> devices) override;
    void ListFull(const ScanSummary& summary) override { m_summary = summary; }
    void ScanEnded(const ScanSummary& summary) override;
    void TempIpSent(int, std::uint32_t) override { m_tempIp = TempIpOutcome::Waiting; }
    void TempIpConfirmed(int, std::uint32_t) override { m_tempIp = TempIpOutcome::Confirmed; }
    void TempIpTimedOut(int) override { m_tempIp = TempIpOutcome::TimedOut; }

    struct Timer {
        std::chrono::milliseconds period;
        Clock::time_point due;
    };

    std::vector<std::string> m_interfaceNames;
    DiscoverySocket m_socket;
    ReceiveThread m_reader{m_socket};  // declared after the socket: it stops before the socket closes
    std::map<int, Timer> m_timers;
    bool m_socketFailed = false;
    bool m_noInterface = false;
    bool m_scanOver = false;
    std::optional<ScanSummary> m_summary;
    TempIpOutcome m_tempIp = TempIpOutcome::Waiting;
    std::function<void(std::span<const FoundDevice>)> m_listed;
    ScanCore m_core{*this, *this};
};

}  // namespace mavo::cli
