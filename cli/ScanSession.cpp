/*
 * Gives the scan core its socket, its timers and a place to report to, and drives it. Datagrams
 * and due timers reach the core only while RunUntil runs, so a started scan makes no progress
 * outside it. The reporting methods set state that a caller's `done` condition can test.
 */
#include "cli/ScanSession.h"

#include <algorithm>
#include <poll.h>

namespace mavo::cli {

ScanSession::ScanSession(std::vector<std::string> interfaceNames, int receiveBufferBytes)
    : m_interfaceNames(std::move(interfaceNames)), m_socket(DatagramEndpoint{}, receiveBufferBytes)
{
    m_core.SetUp();
}

bool ScanSession::OpenBroadcastSocket()
{
    return m_socket.Create() && m_socket.EnableBroadcast() && m_reader.Start();
}

// Without names, all broadcast interfaces are asked. A named interface that cannot broadcast is
// left out here, though UnknownInterface, which looks at all interfaces, accepts it.
std::vector<NetworkInterface> ScanSession::InterfacesToAsk()
{
    std::vector<NetworkInterface> asked = BroadcastInterfaces(SystemInterfaces());
    if (!m_interfaceNames.empty())
        std::erase_if(asked, [this](const NetworkInterface& network) {
            return std::find(m_interfaceNames.begin(), m_interfaceNames.end(), network.name) == m_interfaceNames.end();
        });
    return asked;
}

bool ScanSession::UnknownInterface(std::string& name) const
{
    const std::vector<NetworkInterface> all = SystemInterfaces();
    for (const std::string& wanted : m_interfaceNames) {
        if (std::none_of(all.begin(), all.end(), [&](const NetworkInterface& network) { return network.name == wanted; })) {
            name = wanted;
            return true;
        }
    }
    return false;
}

void ScanSession::SendDatagram(const std::uint8_t* data, std::size_t length, const NetworkInterface& via)
{
    m_socket.Send(data, length, via.index, via.address);
}

void ScanSession::SendTo(const std::uint8_t* data, std::size_t length, std::uint32_t address)
{
    m_socket.SendTo(data, length, address);
}

void ScanSession::StartTimer(int id, unsigned periodMs)
{
    const std::chrono::milliseconds period(periodMs);
    m_timers[id] = {period, Clock::now() + period};
}

void ScanSession::StopTimer(int id)
{
    m_timers.erase(id);
}

void ScanSession::NoInterface(const ScanSummary& summary)
{
    m_noInterface = true;
    m_scanOver = true;
    m_summary = summary;
}

void ScanSession::DevicesListed(std::span<const FoundDevice> devices)
{
    if (m_listed)
        m_listed(devices);
}

void ScanSession::ScanEnded(const ScanSummary& summary)
{
    m_scanOver = true;
    m_summary = summary;
}

// True once `done` holds, false at the deadline; `done` is tested first, so it wins when both
// apply.
bool ScanSession::RunUntil(const std::function<bool()>& done, Clock::time_point deadline)
{
    while (!done()) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return false;
        Clock::time_point wake = deadline;
        for (const auto& [id, timer] : m_timers)
            wake = std::min(wake, timer.due);
        // Rounded up: 0.4 ms cut to 0 would make poll return at once and the loop spin until the
        // timer is due.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
        pollfd readable{m_reader.WaitingDescriptor(), POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(std::max<decltype(wait)>(0, wait))) > 0)
            m_core.OnReceive();
        const Clock::time_point after = Clock::now();
        std::vector<int> due;
        for (auto& [id, timer] : m_timers) {
            if (timer.due <= after) {
                due.push_back(id);
                // Counted from the due time, not from now, so delays do not add up: a 100 ms timer
                // due at 1000 and seen at 1250 is next due at 1100 and catches up over the
                // following rounds.
                timer.due += timer.period;
            }
        }
        // Run from a list of ids, since OnTimer may start or stop timers and so change the map.
        // The lookup skips a timer that an earlier one in this round stopped.
        for (const int id : due)
            if (m_timers.count(id))
                m_core.OnTimer(id);
    }
    return true;
}

}  // namespace mavo::cli
