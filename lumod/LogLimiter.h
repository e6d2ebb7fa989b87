#pragma once
// Keeps one port's log to a bounded rate: a device that floods notices, or a link that fails
// many times a second, must not fill the disk. Lines past the rate are counted and the count
// said once the rate allows again.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace lumo {

class LogLimiter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kLinesPerWindow = 20;
    static constexpr auto kWindow = std::chrono::seconds(10);

    // Whether a line may be written now; when it may and lines were held back before it,
    // `suppressed` says how many.
    bool Allow(Clock::time_point now, std::size_t& suppressed)
    {
        suppressed = 0;
        if (!m_windowStart || now - *m_windowStart >= kWindow) {
            m_windowStart = now;
            m_lines = 0;
            suppressed = m_suppressed;
            m_suppressed = 0;
        }
        if (m_lines >= kLinesPerWindow) {
            ++m_suppressed;
            return false;
        }
        ++m_lines;
        return true;
    }

private:
    std::optional<Clock::time_point> m_windowStart;
    std::size_t m_lines = 0;
    std::size_t m_suppressed = 0;
};

}  // namespace lumo
