// Which language the user's environment asks for, as gettext reads it.

#include "common/InterfaceLanguage.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace mavo {
namespace {

// Lookup reads this map instead of the process environment, so results don't depend on the machine
// running the tests. It sits at file scope because Lookup receives nothing but the variable's
// name.
std::map<std::string, std::string> g_environment;

// Keeps unset (null) apart from set but empty (""), as getenv does. The pointer belongs to the map
// entry and lasts only until the map is next replaced.
const char* Lookup(const char* name)
{
    const auto found = g_environment.find(name);
    return found == g_environment.end() ? nullptr : found->second.c_str();
}

struct Case {
    const char* what;
    std::map<std::string, std::string> environment;
    InterfaceLanguage expected;
};

TEST(InterfaceLanguage, FromEnvironment)
{
    constexpr auto zh = InterfaceLanguage::Chinese;
    constexpr auto en = InterfaceLanguage::English;
    // Chinese is also the answer when nothing is set and in the C and POSIX locales. In ":de:zh"
    // the empty entry is skipped and "de" decides, which gives English although "zh" follows.
    const Case cases[] = {
        {"nothing set", {}, zh},
        {"C locale", {{"LANG", "C"}}, zh},
        {"C.UTF-8", {{"LANG", "C.UTF-8"}}, zh},
        {"POSIX", {{"LANG", "POSIX"}}, zh},
        {"Chinese", {{"LANG", "zh_CN.UTF-8"}}, zh},
        {"Chinese, Taiwan", {{"LANG", "zh_TW"}}, zh},
        {"English", {{"LANG", "en_US.UTF-8"}}, en},
        {"German", {{"LANG", "de_DE.UTF-8"}}, en},
        {"language only", {{"LANG", "fr"}}, en},
        {"with modifier", {{"LANG", "sr_RS@latin"}}, en},
        {"LC_ALL before LANG", {{"LC_ALL", "zh_CN.UTF-8"}, {"LANG", "en_US.UTF-8"}}, zh},
        {"LC_MESSAGES before LANG", {{"LC_MESSAGES", "en_US.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, en},
        {"empty LC_ALL passed over", {{"LC_ALL", ""}, {"LANG", "en_US.UTF-8"}}, en},
        {"LANGUAGE names the language", {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "zh_CN:en"}}, zh},
        {"LANGUAGE's first entry", {{"LANG", "zh_CN.UTF-8"}, {"LANGUAGE", ":de:zh"}}, en},
        {"LANGUAGE ignored in the C locale", {{"LANG", "C.UTF-8"}, {"LANGUAGE", "en"}}, zh},
        {"LANGUAGE empty", {{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", ""}}, en},
    };
    for (const Case& c : cases) {
        // Replacing the whole map keeps variables of an earlier case from leaking into this one.
        g_environment = c.environment;
        EXPECT_EQ(LanguageFromEnvironment(&Lookup), c.expected) << c.what;
    }
}

TEST(InterfaceLanguage, Option)
{
    EXPECT_EQ(ParseLanguageOption("zh"), InterfaceLanguage::Chinese);
    EXPECT_EQ(ParseLanguageOption("en"), InterfaceLanguage::English);
    // Matching is exact: upper case, a region suffix, a full language name and the empty string
    // all yield no language.
    for (const char* refused : {"", "de", "EN", "zh_CN", "english"})
        EXPECT_FALSE(ParseLanguageOption(refused)) << refused;
}

}  // namespace
}  // namespace mavo
