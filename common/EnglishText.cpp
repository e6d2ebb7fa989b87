/*
 * Looks a text up in a table compiled into the program, comparing contents rather than pointers,
 * entry by entry, and returns the first match.
 */
#include "common/EnglishText.h"

#include <string_view>

namespace mavo {
namespace {

struct Translated {
    std::string_view source;
    std::string_view english;
};
constexpr Translated kEnglishTexts[] = {
#include "generated/common/EnglishTexts.inc"
};

}  // namespace

std::string EnglishText(const char* source)
{
    for (const Translated& text : kEnglishTexts)
        if (text.source == source)
            return std::string(text.english);
    return source;
}

}  // namespace mavo
