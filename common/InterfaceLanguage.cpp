/*
 * Turns locale names into one of two languages by cutting them down to their language part and
 * classifying that. An explicit option is matched exactly and may fail, whereas the environment
 * always yields an answer, with Chinese standing for "no translation wanted".
 */
#include "common/InterfaceLanguage.h"

#include <string>

namespace mavo {
namespace {

// "zh_CN.UTF-8" → "zh"; "C.UTF-8" → "C".
std::string_view LanguagePart(std::string_view locale)
{
    // With no separator, find_first_of gives npos and substr keeps the whole name.
    return locale.substr(0, locale.find_first_of("_.@"));
}

bool IsUntranslated(std::string_view language)
{
    return language.empty() || language == "C" || language == "POSIX";
}

InterfaceLanguage FromLanguage(std::string_view language)
{
    return IsUntranslated(language) || language == "zh" ? InterfaceLanguage::Chinese : InterfaceLanguage::English;
}

}  // namespace

std::optional<InterfaceLanguage> ParseLanguageOption(std::string_view value)
{
    if (value == "zh")
        return InterfaceLanguage::Chinese;
    if (value == "en")
        return InterfaceLanguage::English;
    return std::nullopt;
}

InterfaceLanguage LanguageFromEnvironment(const char* (*environment)(const char* name))
{
    std::string_view locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = environment(name);
        // An empty variable counts as unset, so LC_ALL="" still lets LANG decide.
        if (value != nullptr && *value != '\0') {
            locale = value;
            break;
        }
    }
    if (IsUntranslated(LanguagePart(locale)))
        return InterfaceLanguage::Chinese;
    if (const char* list = environment("LANGUAGE"); list != nullptr) {
        std::string_view entries = list;
        while (!entries.empty()) {
            const std::size_t colon = entries.find(':');
            const std::string_view entry = entries.substr(0, colon);
            // Empty entries are skipped: ":en:zh" gives "en", hence English, and the later "zh" is
            // not looked at.
            if (!entry.empty())
                return FromLanguage(LanguagePart(entry));
            entries = colon == std::string_view::npos ? std::string_view() : entries.substr(colon + 1);
        }
    }
    return FromLanguage(LanguagePart(locale));
}

}  // namespace mavo
