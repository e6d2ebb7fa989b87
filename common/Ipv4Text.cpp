#include "common/Ipv4Text.h"

namespace mavo {

// Written out by hand: it runs once per listed device or port, where printf-style formatting
// would cost as much as authenticating a reply.
std::string FormatIp(std::uint32_t hostOrderIp)
{
    char text[16];
    char* out = text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned octet = (hostOrderIp >> shift) & 0xFFu;
        if (octet >= 100)
            *out++ = static_cast<char>('0' + octet / 100);
        if (octet >= 10)
            *out++ = static_cast<char>('0' + octet / 10 % 10);
        *out++ = static_cast<char>('0' + octet % 10);
        if (shift != 0)
            *out++ = '.';
    }
    return std::string(text, out);
}

}  // namespace mavo
