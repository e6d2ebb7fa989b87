/*
 * Installs the English translator when the chosen language, or else the environment's, is English,
 * and clears it for any other.
 */
#include "cli/Language.h"

#include "common/EnglishText.h"
#include "common/Translation.h"

#include <cstdlib>

namespace mavo::cli {

void SpeakLanguage(std::optional<InterfaceLanguage> chosen)
{
    const InterfaceLanguage language =
        chosen ? *chosen : LanguageFromEnvironment([](const char* name) -> const char* { return std::getenv(name); });
    SetTextTranslator(language == InterfaceLanguage::English ? &EnglishText : nullptr);
}

}  // namespace mavo::cli
