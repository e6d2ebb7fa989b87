#pragma once
// Reading and placing the small files of the driver library and its port service: the store,
// the service's settings, sysfs entries.

#include <string>
#include <sys/stat.h>

namespace lumo {

// Larger than any file read here can rightly be: such a file is refused, not read whole.
constexpr off_t kMaxSmallFileBytes = 1 << 20;

enum class ReadResult { Read, Missing, Failed };

// The whole text of a regular file of at most kMaxSmallFileBytes (anything else is Failed);
// its identity through `identity` when given.
ReadResult ReadSmallFile(const std::string& path, std::string& text, struct stat* identity = nullptr);

// Replaces the file at `path` with `text` so that a crash at any point leaves either the old
// file or the new one: the text goes to a file made afresh beside it (never one that someone
// put in its way), reaches the disk, and is renamed over the old one with the old one's mode
// (`newMode` when there was none). False, leaving the old file, when it cannot; errno says why.
bool ReplaceFile(const std::string& path, const std::string& text, mode_t newMode);

// Makes a folder and those above it that are missing, each 0700.
bool MakeDirectories(const std::string& directory);

}  // namespace lumo
