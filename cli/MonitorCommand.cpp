#include "cli/MonitorCommand.h"

#include "common/ComName.h"
#include "common/Substitute.h"
#include "lumo/ServiceClient.h"
#include "ports/PortMonitor.h"
#include "ports/WatchFollower.h"
#include "res/Strings.h"

#include <cstdio>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace mavo::cli {
namespace {

// Prints the rows, text lines with their times (and dates) told as `timeline` tells them.
void Print(std::vector<PortMonitor::Row>& rows, MonitorTimeline* timeline)
{
    std::string out;
    for (const PortMonitor::Row& row : rows) {
        if (timeline) {
            const MonitorTimeline::Stamp stamp = timeline->Next(row.time);
            if (!stamp.date.empty())
                out += MonitorDateLine(stamp.date) + '\n';
            out += MonitorTimedLine(stamp.time, row.line);
        } else {
            out += row.line;
        }
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    rows.clear();
    std::fflush(stdout);
}

}  // namespace

int RunMonitor(const MonitorOptions& options)
{
    lumo::Reason error;
    const lumo::ServiceLayout layout = lumo::ChosenLayout(error);
    if (!error.Empty()) {
        std::fprintf(stderr, "mavo: %s\n", lumo::Worded(error).c_str());
        return 1;
    }
    const auto fail = [&options](const std::string& why) {
        std::fprintf(stderr, "mavo: %s\n", Substitute(Tr(text::kBecause), {mavo::ComName(options.com), why}).c_str());
        return 1;
    };
    const auto refused = [&fail, &error] { return fail(Substitute(Tr(text::kMonitorFailed), {lumo::Worded(error)})); };
    lumo::WatchEvent first;
    int fd = lumo::OpenWatch(layout.runDirectory, options.com, first, error);
    if (fd < 0)
        return refused();
    // A watcher gives way to the port it watches: it runs on CPU time nobody else wants (the
    // scheduler's idle policy, which any process may take), since the CPU it would take slows
    // the port's own bridging; what it is too slow to take, the service leaves out and says so.
    const sched_param idle{};
    ::sched_setscheduler(0, SCHED_IDLE, &idle);
    PortMonitor monitor(options.json ? MonitorFormat::Json : MonitorFormat::Text, options.modbus, false);
    // The watch's first event is the service's time when the watch began: the monitor's start.
    std::optional<MonitorTimeline> timeline;
    if (!options.json)
        timeline.emplace(options.time.value_or(MonitorTimeStyle::Clock), StreamLineTime(first.time));
    MonitorTimeline* const times = timeline ? &*timeline : nullptr;
    std::vector<PortMonitor::Row> rows;
    monitor.Take(first, rows);
    WatchFollower follower;
    for (;;) {
        if (fd < 0) {
            const auto next = follower.NextAsk();
            if (!next)
                return fail(follower.GoneWords());
            std::this_thread::sleep_until(*next);
            fd = lumo::OpenWatch(layout.runDirectory, options.com, first, error);
            if (fd >= 0) {
                monitor.Resume(first, follower.Resumed(first), rows);
                Print(rows, times);
            } else if (lumo::NoServiceAnswered(error)) {
                follower.Unanswered(WatchFollower::Clock::now());
            } else {
                return refused();
            }
            continue;
        }
        int timeout = -1;
        if (const auto deadline = monitor.Deadline())
            timeout = lumo::MillisecondsUntil(*deadline);
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, timeout);
        if (ready == 0) {
            monitor.Flush(lumo::WatchTime(), rows);
            Print(rows, times);
            continue;
        }
        char buffer[65536];
        const ssize_t got = ready > 0 ? ::read(fd, buffer, sizeof buffer) : -1;
        if (got <= 0) {
            ::close(fd);
            fd = -1;
            monitor.Finish(rows);
            Print(rows, times);
            follower.Ended(monitor.Said(), lumo::WatchTime(), WatchFollower::Clock::now());
            continue;
        }
        const bool understood = monitor.TakeStream(std::string_view(buffer, static_cast<std::size_t>(got)), rows);
        Print(rows, times);
        if (!understood) {
            ::close(fd);
            std::fprintf(stderr, "mavo: COM%d: the port service's watch stream is unreadable\n", options.com);
            return 1;
        }
    }
}

}  // namespace mavo::cli
