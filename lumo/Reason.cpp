/*
 * Turns a reason into text and back. English and Worded differ only in how they look up a pattern:
 * both go through InWords, which first words the arguments packed by AsArgument and then fills the
 * looked-up pattern with the results. Encode and Decode carry the reason unworded on one line,
 * with a separator other than AsArgument's, so a packed argument passes through them still packed.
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
// Before each part of a reason that is an argument of another (a record separator, which no
// text of a reason holds).
constexpr char kNested = '\x1e';

std::string OneLine(std::string text)
{
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

// The reason in the words `word` gives its pattern, its nested reasons worded alike.
template <typename Word>
std::string InWords(const Reason& reason, Word word)
{
    std::vector<std::string> arguments;
    for (const std::string& argument : reason.arguments) {
        if (argument.empty() || argument.front() != kNested) {
            arguments.push_back(argument);
            continue;
        }
        // With | for the mark, "|bad line|7" unpacks to the pattern "bad line" and the argument
        // "7". The search starts at 1 to skip the leading mark.
        Reason nested;
        std::size_t end = argument.find(kNested, 1);
        nested.pattern = argument.substr(1, end == std::string::npos ? end : end - 1);
        while (end != std::string::npos) {
            const std::size_t at = end + 1;
            end = argument.find(kNested, at);
            nested.arguments.push_back(argument.substr(at, end == std::string::npos ? end : end - at));
        }
        arguments.push_back(InWords(nested, word));
    }
    return mavo::SubstituteAll(word(reason.pattern.c_str()), arguments);
}

}  // namespace

std::string AsArgument(const Reason& reason)
{
    // The parts are joined flat with one mark, so a part that was itself packed would come apart
    // into separate arguments.
    std::string argument = kNested + reason.pattern;
    for (const std::string& part : reason.arguments)
        (argument += kNested) += part;
    return argument;
}

std::string English(const Reason& reason)
{
    return InWords(reason, [](const char* pattern) { return mavo::EnglishText(pattern); });
}

std::string Worded(const Reason& reason)
{
    return InWords(reason, [](const char* pattern) { return mavo::Tr(pattern); });
}

bool ReinstallHelps(const Reason& reason)
{
    namespace text = mavo::text;
    // Compares patterns as they are stored, so this works on a decoded reason but not on words
    // already translated.
    for (const char* broken : {text::kReasonServiceNotInstalled, text::kReasonServiceNotRunnable,
                               text::kReasonServiceDidNotStart, text::kReasonLibraryNotFound})
        if (reason.pattern == broken)
            return true;
    return false;
}

std::string Encode(const Reason& reason)
{
    std::string line = OneLine(reason.pattern);
    for (const std::string& argument : reason.arguments)
        (line += kSeparator) += OneLine(argument);
    return line;
}

Reason Decode(std::string_view text)
{
    Reason reason;
    std::size_t end = text.find(kSeparator);
    // Without a separator `end` is npos and the whole text becomes the pattern; an empty text
    // gives the empty reason.
    reason.pattern = text.substr(0, end);
    while (end != std::string_view::npos) {
        text.remove_prefix(end + 1);
        end = text.find(kSeparator);
        reason.arguments.emplace_back(text.substr(0, end));
    }
    return reason;
}

}  // namespace lumo
