#pragma once
// Which language the program speaks: its own Chinese, or English for a user whose interface
// language is set to anything else.

#include <optional>
#include <string_view>

namespace mavo {

enum class InterfaceLanguage { Chinese, English };

// "zh" or "en", as --lang takes them.
std::optional<InterfaceLanguage> ParseLanguageOption(std::string_view value);

// As gettext decides: LC_ALL, LC_MESSAGES, then LANG name the locale; unset, C or POSIX keep
// the program's own texts; otherwise the first entry of LANGUAGE, if set, names the language.
// `environment` looks a variable up (nullptr when unset), as getenv does.
InterfaceLanguage LanguageFromEnvironment(const char* (*environment)(const char* name));

}  // namespace mavo
