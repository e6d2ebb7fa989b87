#pragma once
// The table of the 256 virtual COM ports: read from the driver, shown, changed, written back.

#include "ports/LumoDriver.h"
#include "common/SPortRecord.h"
#include "res/Strings.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string>
#include <vector>

namespace mavo {

constexpr int PORT_COUNT = 256;

enum PortState : std::int32_t {
    PORT_FREE = 0,
    PORT_SYSTEM = 1,
    PORT_MAPPED = 2,
    PORT_CHANGED = 3,
    PORT_DELETED = 4,
};

// Notification modes by index.
constexpr std::array<const char*, 3> kNotifyModeTexts = {text::kNotifyModeNone, text::kNotifyModeImmediate,
                                                         text::kNotifyModePeriodic};

constexpr int kGetPortMapped = 0;
constexpr int kGetPortSystem = -3;

// The record of COM n is at index n-1.
using PortTable = std::vector<SPortRecord>;

// Overwrites all PORT_COUNT records from the driver, COM1 first; after each record is written,
// and before the next port is asked for, refreshRow(index) lets the window show it.
void LoadPorts(LumoDriver& driver, PortTable& table, const std::function<void(int index)>& refreshRow);
// Writes every changed and deleted record to the driver in ascending COM order; changes no record.
// Hands every change to the driver, in the table's order. The first refusal or failure, in
// the driver's words, when the driver did not make a change.
std::optional<std::string> SavePorts(LumoDriver& driver, const PortTable& table);
// Why the driver did not make a change to COMn that it answered with `result`, in its words.
std::string DriverRefusal(LumoDriver& driver, int com, int result);
void MarkDeleted(SPortRecord& record);
// The texts of columns 1 to 4 of a record's row.
std::array<std::string, 4> RowTexts(const SPortRecord& record);
// The text of a notification mode; a mode without one shows its number.
std::string NotifyModeText(std::int32_t mode);

}  // namespace mavo
