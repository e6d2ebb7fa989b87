/*
 * Turns the text values of a port's settings into a PortOptions, one key at a time. ParsePortField
 * picks the branch for a key, lets the small parsers judge the value, and writes to the port only
 * once the value has passed, so a refused value leaves the earlier setting in place. Nothing here
 * keeps state between calls, so keys may come in any order, and a repeated key replaces what it
 * set before.
 */
#include "lumo/PortValues.h"

#include "res/Strings.h"

#include <charconv>

namespace lumo {

// The result is a view into the caller's text, so it lives no longer than that text. Blank input
// gives an empty view.
std::string_view TrimSpace(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The end check refuses trailing characters: "12a" returns false, though value already holds 12.
// Empty text, a leading space or "+", and numbers too big for int also fail. A minus sign passes,
// so callers check the range themselves.
bool ParseWholeNumber(std::string_view text, int& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}

bool IsPin(std::string_view text)
{
    constexpr std::string_view kPrefix = "sha256//";
    if (text.substr(0, kPrefix.size()) != kPrefix)
        return false;
    // 43 characters carry 258 bits for a 256-bit digest, so the last one must end in two zero
    // bits: E (4, 000100) passes, B (1, 000001) does not.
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
    // Setting bit 0x20 lowers an ASCII letter, so "8N1" and "8n1" both give 8 data bits and parity
    // 1.
    switch (text[1] | 0x20) {
    case 'n': format.parity = 1; break;
    case 'o': format.parity = 2; break;
    case 'e': format.parity = 3; break;
    case 'm': format.parity = 4; break;
    case 's': format.parity = 5; break;
    default: return std::nullopt;
    }
    // The stop digit may be absent, as in "7e"; when present it is checked but not stored, since
    // LineFormat has no field for it.
    if (text.size() == 3 && text[2] != '1' && text[2] != '2')
        return std::nullopt;
    return format;
}

std::optional<PortKindChoice> ParsePortKind(std::string_view word)
{
    if (word == "auto")
        return PortKindChoice::Auto;
    if (word == "device")
        return PortKindChoice::Device;
    if (word == "pty")
        return PortKindChoice::Pty;
    return std::nullopt;
}

std::string_view PortKindName(PortKindChoice kind)
{
    return kind == PortKindChoice::Device ? "device" : kind == PortKindChoice::Pty ? "pty" : "auto";
}

bool IsWholePath(std::string_view value)
{
    return !value.empty() && value.front() == '/';
}

// Three outcomes: nullopt for a field not known here, an empty Reason for a value taken, and a
// Reason with a text for a value refused.
std::optional<Reason> ParsePortField(std::string_view field, std::string_view value, PortOptions& port)
{
    namespace text = mavo::text;
    if (field == "format") {
        if (const auto format = ParseLineFormat(value))
            port.format = format;
        else
            return Reason{text::kSettingFormat, {}};
    } else if (field == "protocol") {
        if (value == "auto")
            port.protocol = LinkProtocol::Auto;
        else if (value == "rfc2217")
            port.protocol = LinkProtocol::Rfc2217;
        else if (value == "raw")
            port.protocol = LinkProtocol::Raw;
        else
            return Reason{text::kSettingProtocol, {}};
    } else if (field == "hold") {
        int hold = 0;
        if (ParseWholeNumber(value, hold) && hold >= 0 && hold <= PortOptions::kMaxHold.count())
            port.hold = std::chrono::milliseconds(hold);
        else
            return Reason{text::kSettingHold, {std::to_string(PortOptions::kMaxHold.count())}};
    } else if (field == "closing_wait") {
        int seconds = 0;
        // The word "none" stores zero seconds; "infinite" empties the optional, which is what
        // stands for no limit.
        if (value == "none")
            port.closingWait = std::chrono::seconds(0);
        else if (value == "infinite")
            port.closingWait.reset();
        else if (ParseWholeNumber(value, seconds) && seconds >= 0 && seconds <= PortOptions::kMaxClosingWait.count())
            port.closingWait = std::chrono::seconds(seconds);
        else
            return Reason{text::kSettingClosingWait, {std::to_string(PortOptions::kMaxClosingWait.count())}};
    } else if (field == "tls") {
        if (value == "on" || value == "off")
            port.tls.on = value == "on";
        else
            return Reason{text::kSettingTls, {}};
    } else if (field == "tls_pin") {
        // Pins gather in a local list, so one bad entry keeps the old list whole. A trailing
        // semicolon leaves an empty last entry, which IsPin refuses.
        std::vector<std::string> pins;
        for (std::string_view rest = value;;) {
            const std::size_t semicolon = rest.find(';');
            const std::string_view pin = TrimSpace(rest.substr(0, semicolon));
            if (!IsPin(pin))
                return Reason{text::kSettingPin, {}};
            pins.emplace_back(pin);
            if (semicolon == std::string_view::npos)
                break;
            rest = rest.substr(semicolon + 1);
        }
        port.tls.pins = std::move(pins);
    } else if (field == "tls_ca" || field == "tls_cert" || field == "tls_key") {
        if (!IsWholePath(value))
            return Reason{text::kSettingWholePath, {std::string(field)}};
        (field == "tls_ca" ? port.tls.ca : field == "tls_cert" ? port.tls.cert : port.tls.key) = std::string(value);
    } else if (field == "port_kind") {
        // An explicit "auto" is stored as a choice, unlike an empty kind, which defers to the
        // service's port_kind.
        if (const auto chosen = ParsePortKind(value))
            port.kind = chosen;
        else
            return Reason{text::kSettingPortKind, {}};
    } else if (field == "tls_name") {
        if (!value.empty() && value.find_first_of(" \t") == std::string_view::npos)
            port.tls.name = std::string(value);
        else
            return Reason{text::kSettingTlsName, {}};
    } else {
        return std::nullopt;
    }
    return Reason{};
}

}  // namespace lumo
