// What `mavo monitor` spends on each MB a port carries: a watch stream of 4 KiB chunks both
// ways, read in 64 KiB pieces as the socket gives them, made into lines. A watcher
// runs beside the port it watches, so its CPU time is the port's loss.

#include "lumo/ServiceProtocol.h"
#include "ports/MonitorTimes.h"
#include "ports/PortMonitor.h"

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

namespace mavo {
namespace {

std::string WatchStream(std::size_t chunks)
{
    std::string stream;
    std::string bytes(4096, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 131 + 7);
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        const auto kind = chunk % 2 ? lumo::WatchEvent::Kind::FromDevice : lumo::WatchEvent::Kind::ToDevice;
        lumo::FormatWatchEvent(lumo::WatchEvent{1797419931.75 + 1e-5 * static_cast<double>(chunk), kind, bytes, 0}, stream);
    }
    return stream;
}

// The lines as `mavo monitor` prints them: JSON, or text with each line's time of day.
void LinesFromAWatchStream(benchmark::State& state, MonitorFormat format)
{
    const std::string stream = WatchStream(256);
    std::size_t carried = 0;
    for (auto _ : state) {
        PortMonitor monitor(format, false, false);
        std::optional<MonitorTimeline> timeline;
        if (format == MonitorFormat::Text)
            timeline.emplace(MonitorTimeStyle::Clock, StreamLineTime(1797419931.0));
        std::vector<PortMonitor::Row> rows;
        std::string out;
        for (std::size_t at = 0; at < stream.size(); at += 65536) {
            monitor.TakeStream(std::string_view(stream).substr(at, 65536), rows);
            for (const PortMonitor::Row& row : rows) {
                out += timeline ? MonitorTimedLine(timeline->Next(row.time).time, row.line) : row.line;
                out += '\n';
            }
            rows.clear();
            benchmark::DoNotOptimize(out.data());
            out.clear();
        }
        carried += 256 * 4096;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(carried));
}
BENCHMARK_CAPTURE(LinesFromAWatchStream, json, MonitorFormat::Json);
BENCHMARK_CAPTURE(LinesFromAWatchStream, text, MonitorFormat::Text);

}  // namespace
}  // namespace mavo
