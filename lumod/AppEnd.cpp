/*
 * Turns termios flag words into the line settings meant for the device, and gives each port kind
 * the name that settings use.
 */
#include "lumod/AppEnd.h"

#include <asm/termbits.h>

namespace lumo {

const char* PortKindName(PortKind kind)
{
    return kind == PortKind::Device ? "device" : "pty";
}

LineSettings LineSettingsOf(std::uint32_t cflag, std::uint32_t iflag, std::uint32_t outputSpeed)
{
    LineSettings line;
    // B0 asks for a hang-up and is no speed, so it gives 0 whatever outputSpeed holds.
    line.baud = (cflag & CBAUD) == B0 ? 0 : outputSpeed;
    line.stopBits = (cflag & CSTOPB) ? 2 : 1;
    // CRTSCTS is tested first in both directions, so it outranks IXON and IXOFF.
    line.outboundFlow = (cflag & CRTSCTS) ? control::kHardware
                        : (iflag & IXON)  ? control::kXonXoff
                                          : control::kNoFlowControl;
    line.inboundFlow = (cflag & CRTSCTS) ? control::kInboundHardware
                       : (iflag & IXOFF) ? control::kInboundXonXoff
                                         : control::kInboundNone;
    return line;
}

}  // namespace lumo
