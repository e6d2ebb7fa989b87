#pragma once
// The application's bytes that wait for a link to carry them, each chunk with the time it was
// read. While the device is away they are kept only a short time: a request sent late would
// be answered when its asker has given up, and the answer taken for that of a later request.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace lumo {

class HoldQueue {
public:
    using Clock = std::chrono::steady_clock;

    explicit HoldQueue(std::size_t limit) : m_limit(limit) {}

    // Adds bytes read at `now`. Past the limit the oldest make room; how many is answered.
    std::size_t Push(std::string_view bytes, Clock::time_point now);
    // Drops what is older than `hold`, its age counted from when it was read or, if it was read
    // before, from when the link went down (`downSince`): what was written while a first
    // connection was being made is not held against it. How many bytes went is answered.
    std::size_t DropStale(Clock::time_point now, Clock::time_point downSince, std::chrono::milliseconds hold);
    // When DropStale will next have something to drop.
    std::optional<Clock::time_point> NextExpiry(Clock::time_point downSince, std::chrono::milliseconds hold) const;
    // Since when the oldest byte's age counts, as DropStale counts it.
    std::optional<Clock::time_point> OldestSince(Clock::time_point downSince) const;
    // Hands every byte over in order, leaving the queue empty.
    std::string TakeAll();
    std::size_t Clear();

    std::size_t Size() const { return m_size; }
    bool Full() const { return m_size >= m_limit; }

private:
    struct Chunk {
        Clock::time_point readAt;
        std::string bytes;
    };
    std::size_t DropFront(std::size_t bytes);

    std::size_t m_limit;
    std::size_t m_size = 0;
    std::deque<Chunk> m_chunks;
};

}  // namespace lumo
