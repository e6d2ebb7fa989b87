#pragma once
// Fills %1, %2, ... of a whole sentence with its arguments, so a sentence is translated whole
// and its parts may move.

#include <initializer_list>
#include <string>
#include <string_view>

namespace mavo {

// Any container of texts that has size() and begin().
template <typename Arguments>
std::string SubstituteAll(std::string_view pattern, const Arguments& arguments)
{
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        if (pattern[i] == '%' && next >= '1' && next <= '9' &&
            static_cast<std::size_t>(next - '1') < arguments.size()) {
            out += *(arguments.begin() + (next - '1'));
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

inline std::string Substitute(std::string_view pattern, std::initializer_list<std::string_view> arguments)
{
    return SubstituteAll(pattern, arguments);
}

}  // namespace mavo
