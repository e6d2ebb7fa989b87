#pragma once
// The language of the messages mavo shares with the window.

#include "common/InterfaceLanguage.h"

#include <optional>

namespace mavo::cli {

// The language --lang chose, else the user's, from the environment.
void SpeakLanguage(std::optional<InterfaceLanguage> chosen);

}  // namespace mavo::cli
