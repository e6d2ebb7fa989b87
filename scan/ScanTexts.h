#pragma once
// The words for what a scan reports: a listed device's row and tip, and the summary tip.
// The window and the command line both say it this way.

#include "scan/ScanCore.h"

#include <array>
#include <string>

namespace mavo {

// The device list's columns: the four of the list, then where each device was found.
enum DeviceColumn { kColumnName, kColumnIp, kColumnMac, kColumnPortCount, kColumnInterface, kDeviceColumnCount };

std::array<std::string, kDeviceColumnCount> DeviceRowTexts(const FoundDevice& device);
// Why this PC cannot reach a device where it was found; empty when it can.
std::string InterfaceTip(const FoundDevice& device);
std::string SummaryTip(const ScanSummary& summary);

}  // namespace mavo
