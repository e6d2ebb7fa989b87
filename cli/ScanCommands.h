#pragma once
// mavo scan and mavo temp-ip: a scan session run to its end, its outcomes turned into output
// and an exit status.

#include "cli/CommandLine.h"

namespace mavo::cli {

// 0 the scan ran, 1 nothing could be sent; UsageError for an interface this machine lacks.
int RunScan(const ScanOptions& options);
// 0 the device confirmed, 1 a time-out or no such device.
int RunTempIp(const TempIpOptions& options);

}  // namespace mavo::cli
