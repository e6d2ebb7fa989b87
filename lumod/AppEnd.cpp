#include "lumod/AppEnd.h"

namespace lumo {

const char* PortKindName(PortKind kind)
{
    return kind == PortKind::Device ? "device" : "pty";
}

}  // namespace lumo
