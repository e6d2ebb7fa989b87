#pragma once
// The interface language: chosen from --lang or the user's environment, and put in place for
// Qt's texts and the logic's alike.

#include "common/InterfaceLanguage.h"

#include <QStringList>

#include <optional>

namespace mavo {

// Takes "--lang zh|en" or "--lang=zh|en" out of the arguments and answers the language it
// names, or the user's language without it; nullopt when --lang names none of the two.
std::optional<InterfaceLanguage> TakeLanguageOption(QStringList& arguments);

// From here on every text is shown in that language; false if its translation cannot be read.
bool InstallTranslations(InterfaceLanguage language);

}  // namespace mavo
