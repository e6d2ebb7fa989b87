#pragma once
// The one door every text a person sees passes through on its way out of the logic, so a front
// end can put it into the user's language. Until a translator is set, texts stay as written.

#include <string>

// Marks a text for the translation tools (lupdate reads it as QT_TR_NOOP); it changes nothing.
#define MAVO_TEXT(source) source

namespace mavo {

// Returns the text in the user's language, UTF-8; `source` is one of the program's own texts.
using TextTranslator = std::string (*)(const char* source);

// Process-wide, as the user's language is: set once at start, before any text is shown.
void SetTextTranslator(TextTranslator translator);

std::string Tr(const char* source);

}  // namespace mavo
