#include "cli/Language.h"

#include "common/Translation.h"

#include <cstdlib>
#include <string_view>

namespace mavo::cli {
namespace {

// The core's texts in English, from the program's translation.
struct Translated {
    std::string_view source;
    std::string_view english;
};
constexpr Translated kEnglishTexts[] = {
#include "cli/EnglishTexts.inc"
};

std::string EnglishText(const char* source)
{
    for (const Translated& text : kEnglishTexts)
        if (text.source == source)
            return std::string(text.english);
    return source;
}

}  // namespace

void SpeakLanguage(std::optional<InterfaceLanguage> chosen)
{
    const InterfaceLanguage language =
        chosen ? *chosen : LanguageFromEnvironment([](const char* name) -> const char* { return std::getenv(name); });
    SetTextTranslator(language == InterfaceLanguage::English ? &EnglishText : nullptr);
}

}  // namespace mavo::cli
