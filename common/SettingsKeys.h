#pragma once
// Where the program keeps what it remembers between runs. A key names a place in the settings
// file, not a text for people: it is never translated, so a run in another language finds
// what the last one stored.

namespace mavo::setting {

constexpr const char* kApplicationLook = "Settings/ApplicationLook";
constexpr const char* kWindowPlacement = "Settings/WindowPlacement";
constexpr const char* kDocumentTabs = "Settings/DocumentTabs";
constexpr const char* kToolBarOrder = "Settings/ToolBar128";
constexpr const char* kCommandUsage = "Settings/CommandUsage";
constexpr const char* kScanRanges = "Settings/ScanRanges";
constexpr const char* kScanRate = "Settings/ScanRate";
// The recent files, one key each below it: File1 the most recent.
constexpr const char* kRecentFileList = "Recent File List";

}  // namespace mavo::setting
