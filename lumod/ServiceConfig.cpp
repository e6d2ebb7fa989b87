#include "lumod/ServiceConfig.h"

#include <string_view>

namespace lumo {

const PortOptions& ServiceConfig::Port(int com) const
{
    static const PortOptions kDefaults;
    const auto found = ports.find(com);
    return found == ports.end() ? kDefaults : found->second;
}

bool IsPin(std::string_view text)
{
    constexpr std::string_view kPrefix = "sha256//";
    if (text.substr(0, kPrefix.size()) != kPrefix)
        return false;
    const std::string_view digest = text.substr(kPrefix.size());
    // 32 bytes: 43 characters of the alphabet, the last of which holds 4 bits, and one '='.
    return digest.size() == 44 && digest[43] == '=' &&
           digest.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") == 43 &&
           std::string_view("AEIMQUYcgkosw048").find(digest[42]) != std::string_view::npos;
}

std::optional<LineFormat> ParseLineFormat(std::string_view text)
{
    if (text.size() < 2 || text.size() > 3 || text[0] < '5' || text[0] > '8')
        return std::nullopt;
    LineFormat format{static_cast<std::uint8_t>(text[0] - '0'), 0};
    switch (text[1] | 0x20) {
    case 'n': format.parity = 1; break;
    case 'o': format.parity = 2; break;
    case 'e': format.parity = 3; break;
    case 'm': format.parity = 4; break;
    case 's': format.parity = 5; break;
    default: return std::nullopt;
    }
    if (text.size() == 3 && text[2] != '1' && text[2] != '2')
        return std::nullopt;
    return format;
}

}  // namespace lumo
