#include "cli/DeviceOutput.h"

#include <cstdio>

namespace mavo::cli {
namespace {

// Columns of the table, in characters; a name is padded by its display width.
constexpr int kNameWidth = 24;

std::string Hex(unsigned char byte, const char* format)
{
    char text[8];
    std::snprintf(text, sizeof text, format, byte);
    return text;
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
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            out += Hex(byte, "\\x%02x");
        else
            out += c;
    }
    return out;
}

std::string JsonString(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else if (byte < 0x20)
            out += Hex(byte, "\\u%04x");
        else
            out += c;
    }
    return out + "\"";
}

std::string CsvField(std::string_view text)
{
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string out = "\"";
    for (const char c : text)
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
        std::string where = interfaceName;
        if (!device.reachable)
            where += " (other subnet: give it a temporary address)";
        return Pad(EscapeControls(device.name), kNameWidth) + "  " + Pad(ip, 15) + "  " + mac + "  " + Pad(ports, 5) +
               "  " + where + "\n";
    }
    }
    return {};
}

}  // namespace mavo::cli
