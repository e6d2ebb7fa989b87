#pragma once
// The words the port window shows for a port's link, as the port service reports it.

#include "lumo/ServiceProtocol.h"

#include <string>

namespace mavo {

// The state in the window's words, with the last failure when the device is out of reach.
std::string LinkStateText(const lumo::PortStatus& link);
// What the service counted on the port, what its TLS link agreed, and its last error with its
// time, in the window's words.
std::string LinkCountersText(const lumo::PortStatus& link);

}  // namespace mavo
