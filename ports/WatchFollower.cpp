/*
 * Keeps the schedule for asking again after a watch ends: Ended starts it afresh, each Unanswered
 * moves it on, and an empty m_next means the service is given up.
 */
#include "ports/WatchFollower.h"

#include "common/Substitute.h"
#include "ports/MonitorTimes.h"
#include "res/Strings.h"

#include <algorithm>

namespace mavo {

void WatchFollower::Ended(const std::optional<lumo::WatchEvent>& said, double streamNow, Clock::time_point now)
{
    m_ended = now;
    m_pause = kFirstPause;
    m_saidStopping = said && said->kind == lumo::WatchEvent::Kind::Stopping;
    m_unseenSince = said ? said->time : streamNow;
    // At once: a service that hands its ports on serves them already when its stream ends.
    m_next = m_saidStopping ? std::nullopt : std::optional<Clock::time_point>(now);
}

void WatchFollower::Unanswered(Clock::time_point now)
{
    const Clock::time_point last = m_ended + kPatience;
    if (now >= last) {
        m_next.reset();
        return;
    }
    // Pauses run 50, 100, 200, 400, 800, then 1000 ms; the cap at last puts the final ask no later
    // than 10 s after the end.
    m_next = std::min(now + m_pause, last);
    m_pause = std::min(2 * m_pause, kLongestPause);
}

LineTime WatchFollower::Resumed(const lumo::WatchEvent& first) const
{
    // Negative if the service's clock stepped back in between.
    return StreamLineTime(first.time) - StreamLineTime(m_unseenSince);
}

std::string WatchFollower::GoneWords() const
{
    if (m_saidStopping)
        return Tr(text::kMonitorServiceStopped);
    return Substitute(Tr(text::kMonitorServiceGone), {std::to_string(kPatience.count())});
}

}  // namespace mavo
