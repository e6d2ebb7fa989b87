/*
 * Reads the typed numbers and, once the whole entry has passed, copies it into the port record.
 * WindowsWcstoul has no way to report bad text: text without leading digits gives 0 and a number
 * too large gives 0xFFFFFFFF, which is -1 as a signed value, so the positive check in
 * ApplyPortSettings refuses both. Text such as "12ab" passes as 12.
 */
#include "ports/PortSettings.h"

#include "ports/PortTable.h"
#include "res/Strings.h"

namespace mavo {
namespace {

bool IsSpace(char16_t c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r') || c == u'\u3000';
}

int DigitValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'\uFF10' && c <= u'\uFF19')
        return c - u'\uFF10';
    return -1;
}

// A check's number: accepted only when, taken as a signed 32-bit value, it is above zero.
bool Positive(std::uint32_t value)
{
    return static_cast<std::int32_t>(value) > 0;
}

}  // namespace

std::uint32_t WindowsWcstoul(std::u16string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && IsSpace(text[at]))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-'))
        negative = text[at++] == u'-';
    // Before each step the value is at most 0xFFFFFFFF, so ten times it plus a digit fits in 64
    // bits; clamping keeps that true however many digits follow.
    std::uint64_t value = 0;
    bool overflow = false;
    for (; at < text.size() && DigitValue(text[at]) >= 0; ++at) {
        value = value * 10 + static_cast<std::uint64_t>(DigitValue(text[at]));
        if (value > 0xFFFFFFFFull) {
            overflow = true;
            value = 0xFFFFFFFFull;
        }
    }
    if (overflow)
        return 0xFFFFFFFFu;
    const auto result = static_cast<std::uint32_t>(value);
    // The sign is applied after the digits: "-5" gives 0xFFFFFFFB, which Positive sees as -5.
    return negative ? 0u - result : result;
}

const char* ApplyPortSettings(const PortSettingsEntry& entry, SPortRecord& record)
{
    // Every check runs before anything is written, so a refused or cancelled dialog leaves
    // the record exactly as it was.
    if (entry.addressFieldsFilled < 4)
        return text::kInvalidIp;
    const std::uint32_t devicePort = WindowsWcstoul(entry.devicePort);
    if (!Positive(devicePort))
        return text::kInvalidDevicePort;
    if (entry.selectedMode < 0)
        return text::kInvalidNotifyMode;
    const std::uint32_t keepAlive = WindowsWcstoul(entry.keepAlive);
    if (!Positive(keepAlive))
        return text::kInvalidKeepAlive;

    record.dwIp = entry.address;
    record.nDevicePort = static_cast<std::int32_t>(devicePort);
    record.nNotifyMode = entry.selectedMode;
    record.nKeepAlive = static_cast<std::int32_t>(keepAlive);
    record.nState = PORT_CHANGED;
    return nullptr;
}

}  // namespace mavo
