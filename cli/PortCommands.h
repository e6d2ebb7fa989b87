#pragma once
// mavo ports, port set and port delete: the driver library's mappings read and written.

#include "cli/CommandLine.h"

namespace mavo::cli {

int RunPorts(bool json);
// 0 written; RefusedValue for a value the settings' own checks or the library refuse; 1 when
// the library cannot be used.
int RunPortSet(const PortSetOptions& options);
int RunPortDelete(const PortSetOptions& options);
// Shows the certificate of the port's device and records the pin of its key when told to.
int RunPortTrust(const PortSetOptions& options);

}  // namespace mavo::cli
