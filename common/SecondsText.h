#pragma once
// A time in microseconds written as seconds with six decimals ("12.345678", "-0.000001"), as
// the port service's watch stream and the port monitor's lines tell time. Whole numbers only:
// the service writes one for every chunk, and printf's floating point would cost it more than
// the chunk's copy does.

#include <charconv>
#include <string>

namespace mavo {

inline void AppendSeconds(std::string& out, long long micros)
{
    const unsigned long long magnitude =
        micros < 0 ? 0ull - static_cast<unsigned long long>(micros) : static_cast<unsigned long long>(micros);
    char text[32];
    char* end = text;
    if (micros < 0)
        *end++ = '-';
    end = std::to_chars(end, text + sizeof text, magnitude / 1'000'000).ptr;
    *end++ = '.';
    char fraction[8];
    const char* fractionEnd = std::to_chars(fraction, fraction + sizeof fraction, magnitude % 1'000'000).ptr;
    for (auto width = fractionEnd - fraction; width < 6; ++width)
        *end++ = '0';
    for (const char* digit = fraction; digit != fractionEnd; ++digit)
        *end++ = *digit;
    out.append(text, static_cast<std::size_t>(end - text));
}

}  // namespace mavo
