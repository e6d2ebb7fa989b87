#pragma once
// What the port settings dialog accepts, and how it writes an accepted mapping.

#include "common/SPortRecord.h"

#include <cstdint>
#include <string_view>

namespace mavo {

// Decimal text to a 32-bit unsigned value as the Windows C runtime's wcstoul does in base 10:
// leading white space skipped, one optional sign, digits up to the first other character;
// no digits give 0, a value past 32 bits gives 0xFFFFFFFF, and a minus sign negates the
// result modulo 2^32. Full-width digits and the ideographic space, which a Chinese input
// method types, count as digits and space there too.
std::uint32_t WindowsWcstoul(std::u16string_view text);

// What the operator entered in the dialog.
struct PortSettingsEntry {
    int addressFieldsFilled = 0;  // 0 to 4
    std::uint32_t address = 0;    // host order
    std::u16string_view devicePort;
    int selectedMode = -1;  // -1: no item selected
    std::u16string_view keepAlive;
};

// Runs the four checks in order. On the first failure answers its message and leaves the
// record untouched; when all pass, writes address, serial port, mode and keep-alive, marks
// the record changed and answers nullptr.
const char* ApplyPortSettings(const PortSettingsEntry& entry, SPortRecord& record);

}  // namespace mavo
