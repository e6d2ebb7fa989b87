#pragma once
// mavo ports, ports export and apply, port set, delete and trust: the driver library's mappings
// and the port service's settings read, and changed through the library and the service.

#include "cli/ApplyPlan.h"
#include "cli/CommandLine.h"
#include "lumo/ServiceProtocol.h"
#include "lumod/ConfigFile.h"
#include "ports/LumoDriver.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mavo::cli {

int RunPorts(bool json);
// The exit status of an apply that found nothing to change (0: it changed, or with --dry-run
// would change; 1: it failed, and nothing was changed).
constexpr int kNothingToChange = 3;
// Prints the scope's mappings and settings in the export format (lumod/ConfigFile.h).
int RunPortsExport();
// Makes the scope say what the file says, and prints what it changed.
int RunPortsApply(const PortsApplyOptions& options);
// Makes the changes through the driver library; at the first it refuses, undoes those made
// before it, the last first, back to `before`. Nothing when all were made; else why not (the
// port and the library's reason) and why the undo did not all work (empty when it did).
std::optional<std::pair<std::string, std::string>> ChangeMappings(LumoDriver& driver,
                                                                  const std::vector<lumo::ChangeRequest>& changes,
                                                                  const lumo::Mappings& before);
// What port set asks of the scope, as ports apply takes it: COMn's mapping when given and the
// settings it names (each replaces the file's; the rest are kept). `problems`: the values
// lumod.conf's parser refuses.
lumo::ScopeText PortSetScope(const PortSetOptions& options, std::vector<lumo::ConfigProblem>& problems);
// 0 changed or nothing to change; RefusedValue for a value the settings' own checks or the library refuse; 1
// when the library or the service cannot be used, or refuses.
int RunPortSet(const PortSetOptions& options);
// COMn's link, mapping and every setting of the port service in force, with where each comes from.
int RunPortShow(const PortSetOptions& options);
int RunPortDelete(const PortSetOptions& options);
// Shows the certificate of the port's device and records the pin of its key when told to.
int RunPortTrust(const PortSetOptions& options);

}  // namespace mavo::cli
