#pragma once
// Follows a port's watch through restarts of the port service, as `journalctl -f` follows its
// journal: once the stream ends, the watch is asked for again at once, then after pauses of
// kFirstPause doubling to kLongestPause, until the service serves it again. The service has
// stopped for good when it said so, or when it is not back within kPatience. Decides only:
// the caller asks, and tells it what came of asking.

#include "lumo/ServiceProtocol.h"
#include "ports/ModbusFrames.h"

#include <chrono>
#include <optional>
#include <string>

namespace mavo {

class WatchFollower {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kFirstPause{50};
    static constexpr std::chrono::milliseconds kLongestPause{1000};
    // A restart, even under systemd, takes well under a second.
    static constexpr std::chrono::seconds kPatience{10};

    // The stream ended at `now` (`streamNow` in the stream's seconds); `said` is the service's
    // word on why, when it said one (PortMonitor::Said).
    void Ended(const std::optional<lumo::WatchEvent>& said, double streamNow, Clock::time_point now);
    // When to ask for the watch again; none once the service has stopped for good.
    std::optional<Clock::time_point> NextAsk() const { return m_next; }
    // Asking at `now` found no service to answer.
    void Unanswered(Clock::time_point now);
    // The watch is back, `first` the new stream's first event: how long the port went unseen,
    // from the old watch's end (the service's time for it when it said why, else when the
    // stream was seen to end) to the new one's start, as the service's clock tells both.
    LineTime Resumed(const lumo::WatchEvent& first) const;
    // Why the service counts as stopped for good, in the user's language.
    std::string GoneWords() const;

private:
    Clock::time_point m_ended{};
    std::optional<Clock::time_point> m_next;
    std::chrono::milliseconds m_pause = kFirstPause;
    double m_unseenSince = 0;
    bool m_saidStopping = false;
};

}  // namespace mavo
