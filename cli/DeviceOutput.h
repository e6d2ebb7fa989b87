#pragma once
// How `mavo scan` prints a device: an aligned table for people, one JSON object a line or CSV
// for scripts. Names come from the network: on a terminal their control characters are
// escaped, in JSON and CSV they are quoted as those formats require.

#include "scan/ScanCore.h"

#include <string>
#include <string_view>

namespace mavo::cli {

enum class OutputForm { Table, Json, Csv };

// The line before the first device (empty for JSON).
std::string Header(OutputForm form);
std::string FormatDevice(const FoundDevice& device, OutputForm form);

std::string JsonString(std::string_view text);
std::string CsvField(std::string_view text);
// Control characters (and DEL) as \xNN: what a terminal shows is the text, never a command.
std::string EscapeControls(std::string_view text);

}  // namespace mavo::cli
