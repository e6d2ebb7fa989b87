// The port window's first paint with the real driver library: from show() until the last of
// the 256 rows is filled from the driver (offscreen).

#include "lumo/ServiceClient.h"
#include "controls/CListCtrlEx.h"
#include "ports/CComConfigDoc.h"
#include "ports/CComConfigView.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>

namespace mavo {
namespace {

void FirstPaintOfThePortWindow(benchmark::State& state)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(LUMO_BENCH_FOLDER) / "window-store";
    lumo::StopService((folder / "run").string(), 5000);  // the previous run's service, if any
    fs::remove_all(folder);
    fs::create_directories(folder / "sys");
    setenv("LUMO_STORE", (folder / "ports").c_str(), 1);
    setenv("LUMO_SYSFS_ROOT", (folder / "sys").c_str(), 1);
    setenv("LUMO_RUN_DIR", (folder / "run").c_str(), 1);
    // The port service that InitLumoDriver starts ends with the benchmark.
    std::atexit([] { lumo::StopService(std::getenv("LUMO_RUN_DIR"), 5000); });
    const std::unique_ptr<LumoDriver> driver = LoadLumoLibrary(LUMO_LIBRARY);
    if (!driver || !driver->InitLumoDriver(0)) {
        state.SkipWithError("no driver library");
        return;
    }
    for (int com = 1; com <= 256; com += 2)
        driver->SetLumoPort(com, htonl(0x0A000000u + static_cast<std::uint32_t>(com)), 1, 1, 30, 0, 1);

    for (auto _ : state) {
        state.PauseTiming();
        CComConfigDoc document;
        CComConfigView view(&document, driver.get());
        view.resize(view.sizeHint());
        state.ResumeTiming();
        view.show();
        while (!view.Core().IsInitialized())
            QCoreApplication::processEvents();
        benchmark::DoNotOptimize(view.List()->GetItemText(255, 1));
        state.PauseTiming();
        view.hide();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(FirstPaintOfThePortWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30)->Repetitions(3);

}  // namespace
}  // namespace mavo

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
