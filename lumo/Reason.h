#pragma once
// Why something failed, kept as data until someone words it: one of the program's texts (the
// reasons in res/Strings.h) and what fills its %1, %2 ... A front end words it in its user's
// language; the driver library's documented reasons, the service's log and its answers to
// scripts word it in English.

#include <string>
#include <string_view>
#include <vector>

namespace lumo {

struct Reason {
    std::string pattern;  // empty: no failure
    std::vector<std::string> arguments;

    bool Empty() const { return pattern.empty(); }
    bool operator==(const Reason&) const = default;
};

// A reason as an argument of another, such as a bad line's inside a refusal: worded with it, in
// the same language. One level: the reason given so has no such arguments itself.
std::string AsArgument(const Reason& reason);

// In English (the library's and the service's own words).
std::string English(const Reason& reason);
// In the user's language, through the front end's translation (mavo::Tr).
std::string Worded(const Reason& reason);
// Whether reinstalling the program could help: the library or its service is missing or broken.
bool ReinstallHelps(const Reason& reason);

// On one line, for the control socket and GetLumoLastReason: the pattern, then each argument,
// each after a unit separator (0x1F); line breaks become spaces. A text without separators
// reads back as a pattern alone, which is how a service that words its own reasons is shown.
std::string Encode(const Reason& reason);
Reason Decode(std::string_view text);

}  // namespace lumo
