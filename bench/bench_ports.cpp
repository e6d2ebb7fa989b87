// Reading all 256 ports from the driver library and saving changed ones, against the real
// library and a store on the local disk (next to this program).

#include "lumo/ServiceClient.h"
#include "ports/LumoDriver.h"
#include "ports/PortSettings.h"
#include "ports/PortTable.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>

namespace mavo {
namespace {

namespace fs = std::filesystem;

// A fresh store beside the benchmark, with every other COM number mapped.
std::unique_ptr<LumoDriver> FreshDriver()
{
    const fs::path folder = fs::path(LUMO_BENCH_FOLDER) / "store";
    lumo::StopService((folder / "run").string(), 5000);  // the previous run's service, if any
    fs::remove_all(folder);
    fs::create_directories(folder / "sys");
    setenv("LUMO_STORE", (folder / "ports").c_str(), 1);
    setenv("LUMO_SYSFS_ROOT", (folder / "sys").c_str(), 1);
    setenv("LUMO_RUN_DIR", (folder / "run").c_str(), 1);
    // The port service that InitLumoDriver starts ends with the benchmark.
    std::atexit([] { lumo::StopService(std::getenv("LUMO_RUN_DIR"), 5000); });
    std::unique_ptr<LumoDriver> driver = LoadLumoLibrary(LUMO_LIBRARY);
    if (!driver || !driver->InitLumoDriver(0))
        return nullptr;
    for (int com = 1; com <= PORT_COUNT; com += 2)
        driver->SetLumoPort(com, htonl(0x0A000000u + static_cast<std::uint32_t>(com)), 1, 1, 30, 0, 1);
    return driver;
}

// What the port window's first paint asks of the driver: initialise, then read every port.
void InitAndLoadPorts(benchmark::State& state)
{
    const auto driver = FreshDriver();
    PortTable table;
    for (auto _ : state) {
        driver->InitLumoDriver(0);
        LoadPorts(*driver, table, {});
        benchmark::DoNotOptimize(table.data());
    }
}
BENCHMARK(InitAndLoadPorts)->Unit(benchmark::kMillisecond)->UseRealTime();

// Saves with `changed` ports in the changed state: one delete and one set each, every one
// durable on disk when its call returns.
void SavePortsChanged(benchmark::State& state)
{
    const auto driver = FreshDriver();
    PortTable table;
    LoadPorts(*driver, table, {});
    const auto changed = static_cast<int>(state.range(0));
    for (int com = 1; com <= changed; ++com)
        ApplyPortSettings({4, 0xC0A80100u + static_cast<std::uint32_t>(com), u"2", 2, u"60"},
                          table[static_cast<std::size_t>(com - 1)]);
    for (auto _ : state)
        SavePorts(*driver, table);
    state.counters["ports"] = changed;
}
BENCHMARK(SavePortsChanged)->Arg(1)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace mavo
