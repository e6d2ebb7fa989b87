#pragma once
// mavo monitor: what crosses a mapped port, as it crosses it, from the port service's watch.

#include "cli/CommandLine.h"

namespace mavo::cli {

// Runs until interrupted, following the port through restarts of the port service: 1 when it
// cannot be watched, or the service stops for good.
int RunMonitor(const MonitorOptions& options);

}  // namespace mavo::cli
