#include "lumod/ServiceConfig.h"

#include "common/ComName.h"

#include <charconv>

namespace lumo {
namespace {

std::string_view Trim(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool ParseInt(std::string_view text, int& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}

// "COM5.tls": the port's number and the field after the dot.
struct PortKey {
    int com;
    std::string_view field;
};

std::optional<PortKey> ParsePortKey(std::string_view key)
{
    const std::size_t dot = key.find('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    const std::optional<int> com = mavo::ParseComName(key.substr(0, dot));
    if (!com)
        return std::nullopt;
    return PortKey{*com, key.substr(dot + 1)};
}

}  // namespace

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

std::string WithTrustedPin(std::string_view text, int com, const std::string& pin)
{
    const std::string prefix = mavo::ComName(com) + ".";
    std::string out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const auto key = ParsePortKey(Trim(line.substr(0, line.find('='))));
        if (line.find('=') != std::string_view::npos && key && key->com == com &&
            (key->field == "tls" || key->field == "tls_pin"))
            continue;
        out.append(line).append("\n");
    }
    return out + prefix + "tls = on\n" + prefix + "tls_pin = " + pin + "\n";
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

ServiceConfig ParseServiceConfig(std::string_view text, std::vector<std::string>& problems)
{
    ServiceConfig config;
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++number;
        if (line.empty() || line.front() == '#')
            continue;
        const auto report = [&](const std::string& what) {
            problems.push_back("line " + std::to_string(number) + ": " + what + "; the default is kept");
        };
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            report("not a 'key = value' line");
            continue;
        }
        const std::string_view key = Trim(line.substr(0, equals));
        const std::string_view value = Trim(line.substr(equals + 1));
        if (key == "tcp_port_base") {
            int base = 0;
            // The highest serial port number is 255 or so: the whole range must be a TCP port.
            if (ParseInt(value, base) && base >= 0 && base <= 65535 - 256)
                config.tcpPortBase = base;
            else
                report("tcp_port_base must be a number from 0 to 65279");
            continue;
        }
        if (key == "metrics_file") {
            if (!value.empty() && value.front() == '/')
                config.metricsFile = std::string(value);
            else
                report("metrics_file must be a whole path, from /");
            continue;
        }
        if (key == "admin_group" || key == "port_group") {
            // A group's name as the system spells them; a number is taken as a group number.
            const bool plain = !value.empty() && value.find_first_not_of(
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") == std::string_view::npos;
            if (plain)
                (key == "admin_group" ? config.adminGroup : config.portGroup) = std::string(value);
            else
                report(std::string(key) + " must name a group");
            continue;
        }
        const auto kind = [](std::string_view word) -> std::optional<PortKindChoice> {
            if (word == "auto")
                return PortKindChoice::Auto;
            if (word == "device")
                return PortKindChoice::Device;
            if (word == "pty")
                return PortKindChoice::Pty;
            return std::nullopt;
        };
        if (key == "port_kind") {
            if (const auto chosen = kind(value))
                config.portKind = *chosen;
            else
                report("a port kind is auto, device or pty");
            continue;
        }
        const auto portKey = ParsePortKey(key);
        if (!portKey) {
            report("unknown key '" + std::string(key) + "'");
            continue;
        }
        const auto [com, field] = *portKey;
        if (field == "format") {
            if (const auto format = ParseLineFormat(value))
                config.ports[com].format = format;
            else
                report("a format is data bits and parity, such as 8N1 or 7E1");
        } else if (field == "protocol") {
            if (value == "auto")
                config.ports[com].protocol = LinkProtocol::Auto;
            else if (value == "rfc2217")
                config.ports[com].protocol = LinkProtocol::Rfc2217;
            else if (value == "raw")
                config.ports[com].protocol = LinkProtocol::Raw;
            else
                report("a protocol is auto, rfc2217 or raw");
        } else if (field == "hold") {
            int hold = 0;
            if (ParseInt(value, hold) && hold >= 0 && hold <= PortOptions::kMaxHold.count())
                config.ports[com].hold = std::chrono::milliseconds(hold);
            else
                report("a hold is milliseconds from 0 to " + std::to_string(PortOptions::kMaxHold.count()));
        } else if (field == "closing_wait") {
            int seconds = 0;
            if (value == "none")
                config.ports[com].closingWait = std::chrono::seconds(0);
            else if (value == "infinite")
                config.ports[com].closingWait.reset();
            else if (ParseInt(value, seconds) && seconds >= 0 && seconds <= PortOptions::kMaxClosingWait.count())
                config.ports[com].closingWait = std::chrono::seconds(seconds);
            else
                report("a closing wait is seconds from 0 to " + std::to_string(PortOptions::kMaxClosingWait.count()) +
                       ", none or infinite");
        } else if (field == "tls") {
            if (value == "on" || value == "off")
                config.ports[com].tls.on = value == "on";
            else
                report("tls is on or off");
        } else if (field == "tls_pin") {
            std::vector<std::string> pins;
            bool good = true;
            for (std::string_view rest = value; good;) {
                const std::size_t semicolon = rest.find(';');
                const std::string_view pin = Trim(rest.substr(0, semicolon));
                good = IsPin(pin);
                pins.emplace_back(pin);
                if (semicolon == std::string_view::npos)
                    break;
                rest = rest.substr(semicolon + 1);
            }
            if (good)
                config.ports[com].tls.pins = std::move(pins);
            else
                report("a pin is sha256// and the base64 of a public key's SHA-256 (44 characters), several joined by ';'");
        } else if (field == "tls_ca" || field == "tls_cert" || field == "tls_key") {
            TlsOptions& tls = config.ports[com].tls;
            std::string& file = field == "tls_ca" ? tls.ca : field == "tls_cert" ? tls.cert : tls.key;
            if (!value.empty() && value.front() == '/')
                file = std::string(value);
            else
                report(std::string(field) + " must be a whole path, from /");
        } else if (field == "port_kind") {
            if (const auto chosen = kind(value))
                config.ports[com].kind = chosen;
            else
                report("a port kind is auto, device or pty");
        } else if (field == "tls_name") {
            if (!value.empty() && value.find_first_of(" \t") == std::string_view::npos)
                config.ports[com].tls.name = std::string(value);
            else
                report("tls_name is one name, such as device.example");
        } else {
            report("unknown key '" + std::string(key) + "'");
        }
    }
    return config;
}

}  // namespace lumo
