#pragma once
// The scan logic driven from a terminal: a socket and timers on a plain poll loop, each
// listed device handed on as it is found, messages to standard error.

#include "scan/DiscoverySocket.h"
#include "scan/ScanCore.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mavo::cli {

class ScanSession : private ScanPlatform {
public:
    using Clock = std::chrono::steady_clock;

    // Only these interfaces when any are named.
    explicit ScanSession(std::vector<std::string> interfaceNames);

    // Told of each device as it is listed: its index in the core's table and its row texts.
    void OnDevice(std::function<void(int index, const std::array<std::string, kDeviceColumnCount>&)> listed)
    {
        m_listed = std::move(listed);
    }
    ScanCore& Core() { return m_core; }
    // Runs the loop until `done` says so or the time is up; false when the time ran out.
    bool RunUntil(const std::function<bool()>& done, Clock::time_point deadline);
    const std::vector<std::string>& Messages() const { return m_messages; }
    const std::string& Summary() const { return m_summary; }
    int RowOf(int index) const;
    void Select(int row) { m_selected = row; }
    void SetTempIpAddress(std::uint32_t address) { m_tempIp = address; }
    bool UnknownInterface(std::string& name) const;

private:
    // ScanPlatform
    void AddListColumns() override {}
    bool OpenBroadcastSocket() override;
    std::vector<NetworkInterface> InterfacesToAsk() override;
    void SendDatagram(const std::uint8_t* data, std::size_t length, const NetworkInterface& via) override;
    void SendTo(const std::uint8_t* data, std::size_t length, std::uint32_t address) override;
    std::ptrdiff_t ReceiveDatagram(std::uint8_t* buffer, std::size_t capacity, unsigned* arrivedOn) override;
    void StartTimer(int id, unsigned periodMs) override;
    void StopTimer(int id) override;
    void DeleteAllRows() override { m_rows.clear(); }
    void AppendRow(const std::array<std::string, kDeviceColumnCount>& texts, int itemData) override;
    void SetCellText(int, int, const std::string&) override {}
    void SetCellTip(int, int, const std::string&) override {}
    int SelectedRow() const override { return m_selected; }
    int RowCount() const override { return static_cast<int>(m_rows.size()); }
    int RowItemData(int row) const override { return m_rows.at(static_cast<std::size_t>(row)); }
    void SetStatusText(const std::string&) override {}
    void SetStatusTip(const std::string& text) override { m_summary = text; }
    void EnableButton(int, bool) override {}
    void UpdateCommandStates() override {}
    void ShowMessage(const std::string& text) override { m_messages.push_back(text); }
    std::optional<std::uint32_t> AskTempIpAddress() override { return m_tempIp; }
    void ShowTempIpProgress(std::uint32_t) override {}
    void DestroyTempIpProgress() override {}

    struct Timer {
        std::chrono::milliseconds period;
        Clock::time_point due;
    };

    std::vector<std::string> m_interfaceNames;
    DiscoverySocket m_socket{DatagramEndpoint{}};
    std::map<int, Timer> m_timers;
    std::vector<int> m_rows;  // item data
    int m_selected = -1;
    std::optional<std::uint32_t> m_tempIp;
    std::vector<std::string> m_messages;
    std::string m_summary;
    std::function<void(int, const std::array<std::string, kDeviceColumnCount>&)> m_listed;
    ScanCore m_core{*this};
};

}  // namespace mavo::cli
