#pragma once
// mavo monitor: what crosses a mapped port, as it crosses it, from the port service's watch.

#include "cli/CommandLine.h"

namespace mavo::cli {

// Runs until the watch ends (the port or the service goes): 0; 1 when it cannot be watched.
int RunMonitor(const MonitorOptions& options);

}  // namespace mavo::cli
