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

// Makes a folder and those above it that are missing, each 0700.
bool MakeDirectories(const std::string& directory);

}  // namespace lumo
