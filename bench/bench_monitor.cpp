// What `mavo monitor --json` spends on each MB a port carries: a watch stream of 4 KiB chunks
// both ways, read in 64 KiB pieces as the socket gives them, made into JSON lines. A watcher
// runs beside the port it watches, so its CPU time is the port's loss.

#include "lumo/ServiceProtocol.h"
#include "ports/PortMonitor.h"

#include <benchmark/benchmark.h>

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

void JsonLinesFromAWatchStream(benchmark::State& state)
{
    const std::string stream = WatchStream(256);
    std::size_t carried = 0;
    for (auto _ : state) {
        PortMonitor monitor(MonitorFormat::Json, false, false);
        std::vector<PortMonitor::Row> rows;
        std::string out;
        for (std::size_t at = 0; at < stream.size(); at += 65536) {
            monitor.TakeStream(std::string_view(stream).substr(at, 65536), rows);
            for (const PortMonitor::Row& row : rows) {
                out += row.line;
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
BENCHMARK(JsonLinesFromAWatchStream);

}  // namespace
}  // namespace mavo
