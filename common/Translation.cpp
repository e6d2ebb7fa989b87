/*
 * Keeps the translator in one plain global that Tr reads at each call; null means no translation.
 */
#include "common/Translation.h"

namespace mavo {
namespace {

TextTranslator g_translator = nullptr;

}  // namespace

void SetTextTranslator(TextTranslator translator)
{
    g_translator = translator;
}

std::string Tr(const char* source)
{
    return g_translator != nullptr ? g_translator(source) : std::string(source);
}

}  // namespace mavo
