#pragma once
// Address ranges for a search across routers: CIDR text in, the addresses to ask out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mavo {

struct AddressRange {
    std::uint32_t first = 0;  // host order
    std::uint32_t count = 0;
};

// A range asks at most a /16, and a search at most this many addresses in all.
constexpr std::uint32_t kMaxRangeAddresses = 65536;

// "192.168.5.0/24" or a single address. Nothing when the text is no such range or is larger
// than a /16; `error` says which.
std::optional<AddressRange> ParseCidr(std::string_view text, std::string& error);

// Ranges separated by spaces, commas or new lines; nothing, with the first problem in
// `error`, when any does not parse or all together exceed kMaxRangeAddresses.
std::optional<std::vector<AddressRange>> ParseRanges(std::string_view text, std::string& error);

}  // namespace mavo
