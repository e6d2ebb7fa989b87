/*
 * Turns a Reason into words or into one line of text and back. Wording looks up the pattern, in
 * English or in the user's language, and only then fills in the arguments, so these are never
 * translated. Encode and Decode carry the untranslated pattern, which lets the receiver choose the
 * language and ReinstallHelps compare it exactly.
 */
#include "lumo/Reason.h"

#include "common/EnglishText.h"
#include "common/Substitute.h"
#include "common/Translation.h"
#include "res/Strings.h"

#include <algorithm>
#include <initializer_list>

namespace lumo {
namespace {

constexpr char kSeparator = '\x1f';

std::string OneLine(std::string text)
{
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

}  // namespace

std::string English(const Reason& reason)
{
    return mavo::SubstituteAll(mavo::EnglishText(reason.pattern.c_str()), reason.arguments);
}

std::string Worded(const Reason& reason)
{
    return mavo::SubstituteAll(mavo::Tr(reason.pattern.c_str()), reason.arguments);
}

bool ReinstallHelps(const Reason& reason)
{
    namespace text = mavo::text;
    for (const char* broken : {text::kReasonServiceNotInstalled, text::kReasonServiceNotRunnable,
                               text::kReasonServiceDidNotStart, text::kReasonLibraryNotFound})
        if (reason.pattern == broken)
            return true;
    return false;
}

// Separators inside the texts are not escaped, so an argument must not contain one: it would read
// back as two.
std::string Encode(const Reason& reason)
{
    std::string line = OneLine(reason.pattern);
    for (const std::string& argument : reason.arguments)
        (line += kSeparator) += OneLine(argument);
    return line;
}

// A trailing separator yields an empty last argument, so "a", separator, "b", separator gives
// pattern "a" with arguments "b" and "".
Reason Decode(std::string_view text)
{
    Reason reason;
    std::size_t end = text.find(kSeparator);
    reason.pattern = text.substr(0, end);
    while (end != std::string_view::npos) {
        text.remove_prefix(end + 1);
        end = text.find(kSeparator);
        reason.arguments.emplace_back(text.substr(0, end));
    }
    return reason;
}

}  // namespace lumo
