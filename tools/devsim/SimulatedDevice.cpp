/*
 * Turns a device description into a SimulatedDevice, and makes numbered devices without one.
 * ParseDevice splits the text at semicolons, checks and stores name, MAC, address and port count
 * in that order, then hands each comma-separated fault to ParseFault, which sets a flag or a delay
 * in one of the device's behaviour structs. The first part that does not parse ends the work with
 * a reason in error, so the device is to be used only after a true return.
 */
#include "tools/devsim/SimulatedDevice.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <iconv.h>
#include <sstream>

namespace mavo::devsim {
namespace {

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator))
        parts.push_back(part);
    // getline gives no empty part after a final separator, so it is added here: "a;b;" gives "a",
    // "b" and "", while an empty text gives no parts at all.
    if (!text.empty() && text.back() == separator)
        parts.emplace_back();
    return parts;
}

// Appends to bytes without clearing it, so callers pass an empty vector.
bool ParseHexBytes(const std::string& hex, std::vector<std::uint8_t>& bytes)
{
    if (hex.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = hex.substr(i, 2);
        const long value = std::strtol(pair.c_str(), &end, 16);
        if (*end != '\0')
            return false;
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return true;
}

bool ToCodePage936(const std::string& utf8, std::vector<std::uint8_t>& bytes)
{
    iconv_t converter = iconv_open("CP936", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return false;
    // An ASCII character takes one byte in both encodings and a longer UTF-8 sequence becomes at
    // most two, so twice the input is enough.
    std::vector<char> output(utf8.size() * 2 + 4);
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* out = output.data();
    std::size_t outLeft = output.size();
    // iconv moves out past what it wrote, and that pointer gives the length below.
    const bool ok = iconv(converter, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(converter);
    bytes.assign(output.data(), out);
    return ok;
}

bool ParseName(const std::string& field, std::vector<std::uint8_t>& name)
{
    name.clear();
    if (field.rfind("hex:", 0) == 0)
        return ParseHexBytes(field.substr(4), name);
    if (field.rfind("utf8:", 0) == 0) {
        name.assign(field.begin() + 5, field.end());
        return true;
    }
    return ToCodePage936(field, name);
}

bool ParseFault(const std::string& fault, SimulatedDevice& device)
{
    if (fault.rfind("serial:", 0) == 0) {
        const std::string what = fault.substr(7);
        if (what == "drop")
            device.serial.drop = true;
        else if (what.rfind("delay=", 0) == 0)
            device.serial.delayMs = std::atoi(what.c_str() + 6);
        else if (what == "refuse")
            device.serial.refuseComPort = true;
        else if (what == "raw")
            device.serial.raw = true;
        else
            return false;
        return true;
    }
    // Without the prefix a fault belongs to discovery; "tempip:delay=50" moves the pointer to
    // tempIp and leaves "delay=50" for the chain below. The pointer also tells wrong-mac whether
    // the prefix was there.
    Behaviour* behaviour = &device.discovery;
    std::string what = fault;
    if (what.rfind("tempip:", 0) == 0) {
        behaviour = &device.tempIp;
        what = what.substr(7);
    }
    if (what == "silent")
        behaviour->silent = true;
    else if (what == "wrong-digest")
        behaviour->wrongDigest = true;
    else if (what == "stale")
        behaviour->staleChallenge = true;
    else if (what == "short")
        behaviour->lengthChange = -1;
    else if (what == "long")
        behaviour->lengthChange = 1;
    else if (what == "wrong-type")
        behaviour->wrongType = true;
    else if (what == "duplicate")
        behaviour->duplicate = true;
    else if (what == "wrong-mac" && behaviour == &device.tempIp)
        behaviour->wrongMac = true;
    else if (what.rfind("delay=", 0) == 0)
        behaviour->delayMs = std::atoi(what.c_str() + 6);
    else
        return false;
    return true;
}

}  // namespace

bool ParseDevice(const std::string& description, SimulatedDevice& device, std::string& error)
{
    const std::vector<std::string> fields = Split(description, ';');
    if (fields.size() < 4 || fields.size() > 5) {
        error = "expected NAME;MAC;IP;PORTS[;FAULTS]: " + description;
        return false;
    }
    // ParseFault only changes what a fault names, so without this reset the faults of an earlier
    // parse would stay.
    device = SimulatedDevice{};
    // The limit counts bytes after conversion, not characters: twenty two-byte characters fill it.
    // The simulator copies the name into its reply by this length, so the check must stay.
    if (!ParseName(fields[0], device.name) || device.name.size() > kDeviceNameSize) {
        error = "bad or over-long name (40 bytes at most): " + fields[0];
        return false;
    }
    std::vector<std::uint8_t> mac;
    if (!ParseHexBytes(fields[1], mac) || mac.size() != device.mac.size()) {
        error = "MAC must be 12 hex digits: " + fields[1];
        return false;
    }
    std::copy(mac.begin(), mac.end(), device.mac.begin());
    in_addr address{};
    if (inet_pton(AF_INET, fields[2].c_str(), &address) != 1) {
        error = "bad IPv4 address: " + fields[2];
        return false;
    }
    device.ip = ntohl(address.s_addr);
    char* end = nullptr;
    const long ports = std::strtol(fields[3].c_str(), &end, 10);
    if (fields[3].empty() || *end != '\0' || ports < 0 || ports > 255) {
        error = "port count must be 0 to 255: " + fields[3];
        return false;
    }
    device.portCount = static_cast<std::uint8_t>(ports);
    // A trailing semicolon makes an empty fifth field, which means no faults.
    if (fields.size() == 5 && !fields[4].empty()) {
        for (const std::string& fault : Split(fields[4], ',')) {
            if (!ParseFault(fault, device)) {
                error = "unknown fault: " + fault;
                return false;
            }
        }
    }
    return true;
}

std::vector<SimulatedDevice> GenerateDevices(int count)
{
    std::vector<SimulatedDevice> devices;
    devices.reserve(static_cast<std::size_t>(count));
    for (int i = 1; i <= count; ++i) {
        SimulatedDevice device;
        char name[16];
        std::snprintf(name, sizeof name, "dev%05d", i);
        device.name.assign(name, name + std::char_traits<char>::length(name));
        const auto n = static_cast<std::uint32_t>(i);
        device.mac = {0x02, 0x00, 0x00, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                      static_cast<std::uint8_t>(n)};
        device.ip = (10u << 24) | (201u << 16) | (n & 0xFFFFu);
        device.portCount = static_cast<std::uint8_t>(1 + i % 16);
        devices.push_back(device);
    }
    return devices;
}

}  // namespace mavo::devsim
