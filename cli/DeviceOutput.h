#pragma once
// How `mavo scan` prints a device: an aligned table for people, one JSON object a line or CSV
// for scripts. Names come from the network: whatever would act on a terminal (controls,
// bidirectional overrides) is escaped in every form, and JSON and CSV are quoted as those
// formats require.

#include "scan/ScanCore.h"

#include <string>
#include <string_view>

namespace mavo::cli {

enum class OutputForm { Table, Json, Csv };

// The line before the first device (empty for JSON).
std::string Header(OutputForm form);
std::string FormatDevice(const FoundDevice& device, OutputForm form);

// A JSON string with every terminal control as a \u sequence and stray bytes as U+FFFD.
std::string JsonString(std::string_view text);
// Escaped as on a terminal, then quoted when it holds a comma or a quote.
std::string CsvField(std::string_view text);
// C0 controls and DEL as \xNN, C1 controls and bidirectional controls as \uNNNN, bytes that
// are no UTF-8 as \xNN: what a terminal shows is the text, never a command.
std::string EscapeControls(std::string_view text);

}  // namespace mavo::cli
