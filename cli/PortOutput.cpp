/*
 * Turns the record of one port into text and returns it, leaving the printing to the caller.
 * FormatPort picks the form: a JSON object on one line, which takes in the TLS and settings
 * fragments, or a table row under the columns PortsHeader names. FormatSettings lays the settings
 * out for people instead, one to a line. No state is kept between calls.
 */
#include "cli/PortOutput.h"

#include "cli/DeviceOutput.h"
#include "common/Ipv4Text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace mavo::cli {
namespace {

// The attribute has the compiler check each call's values against its format string.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...)
{
    va_list values;
    va_start(values, format);
    va_list again;
    // The measuring pass uses up `values`, so the writing pass needs a copy taken before it.
    va_copy(again, values);
    const int length = std::vsnprintf(nullptr, 0, format, values);
    va_end(values);
    // One byte more than the length, for the null vsnprintf writes at the end; pop_back drops it
    // again. A failed measurement is negative and counts as 0, which gives an empty text.
    std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.pop_back();
    return text;
}

std::string TlsJson(const std::optional<lumo::TlsStatus>& tls)
{
    if (!tls)
        return "null";
    return "{\"version\":" + JsonString(tls->version) + ",\"cipher\":" + JsonString(tls->cipher) +
           ",\"verified_by\":" + JsonString(tls->verifiedBy) + ",\"peer\":" + JsonString(tls->peer) +
           ",\"pin\":" + JsonString(tls->pin) + "}";
}

}  // namespace

std::string SettingsJson(const std::vector<PortSetting>& settings)
{
    // Without settings the key is left out altogether. Otherwise the text starts with a comma, so
    // it must follow another member of the object.
    if (settings.empty())
        return "";
    std::string json = ",\"settings\":{";
    // The text ends in an opening brace only before the first entry, since each entry closes with
    // its own brace; that decides where a comma goes.
    for (const PortSetting& setting : settings)
        json += (json.back() == '{' ? "" : ",") + JsonString(setting.key) + ":{\"value\":" +
                (setting.value.empty() ? "null" : JsonString(setting.value)) +
                ",\"origin\":" + JsonString(setting.origin) + "}";
    return json + "}";
}

std::string FormatSettings(const std::vector<PortSetting>& settings)
{
    std::string text;
    for (const PortSetting& setting : settings)
        text += Printf("  %-13s %-24s %s\n", setting.key.c_str(), setting.value.empty() ? "-" : setting.value.c_str(),
                       setting.origin.c_str());
    return text;
}

std::string PortsHeader(const std::string& scope, const std::string& store)
{
    // These widths must match FormatPort's row: 7 for PORT is "COM" plus a number padded to 4.
    return Printf("%s ports (%s)\n", scope == "system" ? "The machine's" : "This user's", store.c_str()) +
           Printf("%-7s %-21s %-9s %-10s %-14s %-6s %s\n", "PORT", "DEVICE", "NOTIFY", "KEEPALIVE", "LINK", "KIND",
                  "PATH");
}

std::string FormatPort(const PortLine& port, bool json)
{
    if (json) {
        if (port.system)
            return Printf("{\"com\":%d,\"scope\":%s,\"system\":true}\n", port.com, JsonString(port.scope).c_str());
        // The temporary strings behind c_str() live until the whole call is done, so their
        // pointers hold while Printf reads them.
        return Printf("{\"com\":%d,\"scope\":%s,\"system\":false,\"address\":\"%s\",\"serial_port\":%d,"
                      "\"notify\":\"%s\",\"keep_alive\":%d,\"link\":%s,\"path\":%s,\"kind\":%s,\"to_device\":%llu,"
                      "\"from_device\":%llu,\"dropped\":%llu,\"connects\":%llu,\"disconnects\":%llu,"
                      "\"tls\":%s,\"last_error\":%s%s}\n",
                      port.com, JsonString(port.scope).c_str(), FormatIp(port.address).c_str(), port.devicePort,
                      lumo::NotifyModeName(port.notifyMode).c_str(), port.keepAlive, JsonString(port.link).c_str(),
                      JsonString(port.path).c_str(), port.kind.empty() ? "null" : JsonString(port.kind).c_str(),
                      static_cast<unsigned long long>(port.toDevice),
                      static_cast<unsigned long long>(port.fromDevice), static_cast<unsigned long long>(port.dropped),
                      static_cast<unsigned long long>(port.connects), static_cast<unsigned long long>(port.disconnects),
                      TlsJson(port.tls).c_str(), port.lastError.empty() ? "null" : JsonString(port.lastError).c_str(),
                      SettingsJson(port.settings).c_str());
    }
    if (port.system)
        return Printf("COM%-4d %s\n", port.com, "taken by the system");
    const std::string device = FormatIp(port.address) + " port " + std::to_string(port.devicePort);
    // A reported state wins; without one, "-" means the service answered and "no service" that it
    // did not.
    std::string link = !port.link.empty() ? port.link : port.serviceAnswered ? "-" : "no service";
    if (port.tls)
        link += "+tls";
    return Printf("COM%-4d %-21s %-9s %-10d %-14s %-6s %s\n", port.com, device.c_str(),
                  lumo::NotifyModeName(port.notifyMode).c_str(), port.keepAlive, link.c_str(),
                  port.kind.empty() ? "-" : port.kind.c_str(), port.path.c_str());
}

}  // namespace mavo::cli
