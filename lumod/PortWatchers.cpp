#include "lumod/PortWatchers.h"

#include <algorithm>

namespace lumo {

std::optional<int> PortWatchers::Remove(int client)
{
    const auto watcher = m_watchers.find(client);
    if (watcher == m_watchers.end())
        return std::nullopt;
    const int com = watcher->second.com;
    m_watchers.erase(watcher);
    return com;
}

bool PortWatchers::Watched(int com) const
{
    return std::any_of(m_watchers.begin(), m_watchers.end(),
                       [com](const auto& watcher) { return watcher.second.com == com; });
}

void PortWatchers::Forward(int com, WatchEvent::Kind kind, std::string_view bytes, std::uint32_t baud)
{
    const double time = WatchTime();
    const bool chunk = IsChunk(kind);
    m_header.clear();
    FormatWatchHeader(time, kind, chunk ? bytes.size() : baud, m_header);
    const std::string_view data = chunk ? bytes : std::string_view();
    const auto now = Clock::now();
    for (auto& [client, watcher] : m_watchers) {
        if (watcher.com != com)
            continue;
        const std::chrono::duration<double> since = now - watcher.topped;
        watcher.allowance = std::min(kBurst, watcher.allowance + since.count() * kRate);
        watcher.topped = now;
        if (static_cast<double>(data.size()) > watcher.allowance) {
            ++watcher.lost;  // told with the next chunk it is given, not once a chunk
            continue;
        }
        if (!TellLost(client, watcher, time) || !m_control.Push(client, m_header, data))
            ++watcher.lost;
        else
            watcher.allowance -= static_cast<double>(data.size());
    }
}

void PortWatchers::TellEnd(WatchEvent::Kind kind, std::uint64_t number, double time)
{
    std::string end;
    FormatWatchHeader(time, kind, number, end);
    for (auto& [client, watcher] : m_watchers)
        if (watcher.follows && TellLost(client, watcher, time))
            m_control.Push(client, end);
}

bool PortWatchers::TellLost(int client, Watcher& watcher, double time)
{
    if (watcher.lost == 0)
        return true;
    std::string lost;
    FormatWatchHeader(time, WatchEvent::Kind::Lost, watcher.lost, lost);
    if (!m_control.Push(client, lost))
        return false;
    watcher.lost = 0;
    return true;
}

}  // namespace lumo
