/*
 * Keeps waiting bytes in chunks, oldest first, and drops from the front when space or time runs
 * out. Every change to the chunks is matched in m_size, which the limit check relies on. The
 * dropping methods return byte counts, so the caller can tell how much was lost.
 */
#include "lumod/HoldQueue.h"

#include <algorithm>

namespace lumo {

std::size_t HoldQueue::Push(std::string_view bytes, Clock::time_point now)
{
    if (bytes.empty())
        return 0;
    std::size_t dropped = 0;
    // Only the newest bytes of an oversized input are kept. With a limit of 10 and 6 held, pushing
    // 12 cuts 2 here, then drops the 6 held, and returns 8.
    if (bytes.size() > m_limit) {
        dropped += bytes.size() - m_limit;
        bytes.remove_prefix(bytes.size() - m_limit);
    }
    if (m_size + bytes.size() > m_limit)
        dropped += DropFront(m_size + bytes.size() - m_limit);
    m_chunks.push_back({now, std::string(bytes)});
    m_size += bytes.size();
    return dropped;
}

std::size_t HoldQueue::DropFront(std::size_t bytes)
{
    std::size_t dropped = 0;
    while (dropped < bytes && !m_chunks.empty()) {
        Chunk& front = m_chunks.front();
        // A chunk cut in part keeps its read time: dropping 6 from chunks of 4 and 5 leaves 3
        // bytes as old as before.
        const std::size_t take = std::min(front.bytes.size(), bytes - dropped);
        front.bytes.erase(0, take);
        dropped += take;
        if (front.bytes.empty())
            m_chunks.pop_front();
    }
    m_size -= dropped;
    return dropped;
}

std::size_t HoldQueue::DropStale(Clock::time_point now, Clock::time_point downSince, std::chrono::milliseconds hold)
{
    std::size_t dropped = 0;
    // Equality counts as stale, so a call at exactly the time NextExpiry gave does drop something.
    // Read at 2 s, link down at 5 s, hold 3 s: dropped from 8 s on.
    while (!m_chunks.empty() && std::max(m_chunks.front().readAt, downSince) + hold <= now) {
        dropped += m_chunks.front().bytes.size();
        m_chunks.pop_front();
    }
    m_size -= dropped;
    return dropped;
}

std::optional<HoldQueue::Clock::time_point> HoldQueue::NextExpiry(Clock::time_point downSince,
                                                                 std::chrono::milliseconds hold) const
{
    const auto since = OldestSince(downSince);
    return since ? std::optional(*since + hold) : std::nullopt;
}

std::optional<HoldQueue::Clock::time_point> HoldQueue::OldestSince(Clock::time_point downSince) const
{
    if (m_chunks.empty())
        return std::nullopt;
    return std::max(m_chunks.front().readAt, downSince);
}

std::string HoldQueue::TakeAll()
{
    std::string all;
    all.reserve(m_size);
    for (const Chunk& chunk : m_chunks)
        all += chunk.bytes;
    m_chunks.clear();
    m_size = 0;
    return all;
}

std::size_t HoldQueue::Clear()
{
    const std::size_t dropped = m_size;
    m_chunks.clear();
    m_size = 0;
    return dropped;
}

}  // namespace lumo
