/*
 * Finds one port's options, or shared defaults when it has no entry.
 */
#include "lumod/ServiceConfig.h"

namespace lumo {

const PortOptions& ServiceConfig::Port(int com) const
{
    static const PortOptions kDefaults;
    const auto found = ports.find(com);
    return found == ports.end() ? kDefaults : found->second;
}

}  // namespace lumo
