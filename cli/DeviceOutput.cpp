#include "cli/DeviceOutput.h"

#include <cstdio>
#include <optional>

namespace mavo::cli {
namespace {

// Columns of the table, in characters; a name is padded by its display width.
constexpr int kNameWidth = 24;

std::string Hex(unsigned value, const char* format)
{
    char text[12];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// One UTF-8 sequence from `at`: its code point, or nothing for a byte that starts no valid
// sequence; `at` moves past what was read.
std::optional<char32_t> NextCodePoint(std::string_view text, std::size_t& at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t point = 0;
    char32_t least = 0;  // below this the sequence is overlong
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, point = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, point = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, point = lead & 0x07u, least = 0x10000;
    }
    if (length == 0 || at + length > text.size()) {
        ++at;
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            ++at;
            return std::nullopt;
        }
        point = (point << 6) | (next & 0x3Fu);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        ++at;
        return std::nullopt;
    }
    at += length;
    return point;
}

// Characters a terminal acts on instead of showing: C0, DEL and C1 controls (ESC and the
// 8-bit CSI and OSC among them), the bidirectional marks, embeddings, overrides and isolates
// that reorder what follows, and the separators that break lines.
bool ControlsTerminal(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Display width of UTF-8 text: CJK characters take two columns.
int DisplayWidth(std::string_view text)
{
    int width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        width += length >= 3 ? 2 : 1;
        i += length;
    }
    return width;
}

std::string Pad(std::string text, int width)
{
    const int shown = DisplayWidth(text);
    if (shown < width)
        text.append(static_cast<std::size_t>(width - shown), ' ');
    return text;
}

}  // namespace

std::string EscapeControls(std::string_view text)
{
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const std::optional<char32_t> point = NextCodePoint(text, at);
        if (!point)
            out += Hex(static_cast<unsigned char>(text[start]), "\\x%02x");
        else if (*point < 0x20 || *point == 0x7F)
            out += Hex(*point, "\\x%02x");
        else if (ControlsTerminal(*point))
            out += Hex(*point, "\\u%04x");
        else
            out.append(text.substr(start, at - start));
    }
    return out;
}

std::string JsonString(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const std::optional<char32_t> point = NextCodePoint(text, at);
        if (!point)
            out += "\\ufffd";  // JSON is Unicode: a stray byte becomes the replacement character
        else if (*point == '"' || *point == '\\')
            out += std::string("\\") + static_cast<char>(*point);
        else if (ControlsTerminal(*point))
            out += Hex(*point, "\\u%04x");
        else
            out.append(text.substr(start, at - start));
    }
    return out + "\"";
}

std::string CsvField(std::string_view text)
{
    const std::string shown = EscapeControls(text);
    if (shown.find_first_of(",\"") == std::string::npos)
        return shown;
    std::string out = "\"";
    for (const char c : shown)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string Header(OutputForm form)
{
    switch (form) {
    case OutputForm::Table:
        return Pad("NAME", kNameWidth) + "  IP               MAC           PORTS  INTERFACE\n";
    case OutputForm::Csv:
        return "name,ip,mac,ports,interface,subnet_ok\n";
    case OutputForm::Json:
        break;
    }
    return {};
}

std::string FormatDevice(const FoundDevice& device, OutputForm form)
{
    const std::string ip = FormatIp(device.record.dwIp);
    const std::string mac = FormatMac(device.record.byMac);
    const std::string ports = std::to_string(device.record.nDevicePort);
    const std::string& interfaceName = device.foundOn.name;
    const char* subnetOk = device.reachable ? "true" : "false";
    switch (form) {
    case OutputForm::Json:
        return "{\"name\":" + JsonString(device.name) + ",\"ip\":" + JsonString(ip) + ",\"mac\":" + JsonString(mac) +
               ",\"ports\":" + ports + ",\"interface\":" + JsonString(interfaceName) + ",\"subnet_ok\":" + subnetOk +
               "}\n";
    case OutputForm::Csv:
        return CsvField(device.name) + "," + ip + "," + mac + "," + ports + "," + CsvField(interfaceName) + "," +
               subnetOk + "\n";
    case OutputForm::Table: {
        std::string where = EscapeControls(interfaceName);
        if (!device.reachable)
            where += " (other subnet: give it a temporary address)";
        return Pad(EscapeControls(device.name), kNameWidth) + "  " + Pad(ip, 15) + "  " + mac + "  " + Pad(ports, 5) +
               "  " + where + "\n";
    }
    }
    return {};
}

}  // namespace mavo::cli
