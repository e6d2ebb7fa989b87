#pragma once
// The program's texts in English, from its translation, for the parts that run without Qt:
// mavo speaking English, and the driver library and its service, whose own words (the
// library's documented reasons, the service's log) are English whoever runs them.

#include <string>

namespace mavo {

// `source`, one of the program's own texts, in English; itself when it has no translation.
std::string EnglishText(const char* source);

}  // namespace mavo
