#pragma once
// A virtual COM port's name and number, as the store, the service, its settings file and the
// command line all write and read them: "COM1" to "COM256", the number in plain decimal.

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace mavo {

constexpr int kFirstCom = 1;
constexpr int kLastCom = 256;

inline std::string ComName(int com)
{
    return "COM" + std::to_string(com);
}

// Digits alone (no sign, no spaces), within COM1 to COM256.
inline std::optional<int> ParseComNumber(std::string_view digits)
{
    int com = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), com);
    if (error != std::errc{} || end != digits.data() + digits.size() || com < kFirstCom || com > kLastCom)
        return std::nullopt;
    return com;
}

inline std::optional<int> ParseComName(std::string_view name)
{
    if (name.substr(0, 3) != "COM")
        return std::nullopt;
    return ParseComNumber(name.substr(3));
}

}  // namespace mavo
