#pragma once
// The store file's text: one line per mapped COM number, readable and editable by people.
//   COM5 192.168.1.10 2 2 60      (COM number, address, serial port, notify mode, keep-alive)

#include "common/ComName.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lumo {

struct Mapping {
    std::uint32_t address;  // host byte order
    std::int32_t devicePort;
    std::int32_t notifyMode;
    std::int32_t keepAlive;
    bool operator==(const Mapping&) const = default;
};

using Mappings = std::map<int, Mapping>;

// What a mapping made without saying otherwise asks for: notifications, and a keep-alive of 30 s.
inline constexpr std::int32_t kDefaultNotifyMode = 1;
inline constexpr std::int32_t kDefaultKeepAlive = 30;
// The notify modes 0, 1 and 2 as mavo and the export format write them: none, instant, periodic.
std::optional<std::int32_t> ParseNotifyMode(std::string_view word);
// The word of a mode, or its number when it has none.
std::string NotifyModeName(std::int32_t mode);

using mavo::kFirstCom;
using mavo::kLastCom;

// False, leaving `mappings` unspecified, when any line is not a comment, blank or a mapping,
// or a COM number appears twice.
bool ParseStore(std::string_view text, Mappings& mappings);
std::string FormatStore(const Mappings& mappings);
// Maps `com` to `mapping`, or unmaps it when there is none. Whether anything changed.
bool ApplyMapping(Mappings& mappings, int com, const std::optional<Mapping>& mapping);
// One mapping as the store writes it, without its line break.
std::string FormatMapping(int com, const Mapping& mapping);

}  // namespace lumo
