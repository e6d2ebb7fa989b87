/*
 * Picks the interface language from the command line, or else from the environment, and switches
 * the texts to it. One translator serves both Qt's lookups and the hook that the program's own
 * texts go through, and it is kept here because Qt does not take ownership of it.
 */
#include "app/Translations.h"

#include "common/Translation.h"

#include <QCoreApplication>
#include <QTranslator>

#include <cstdlib>
#include <memory>

namespace mavo {
namespace {

// The context lupdate gives the texts of res/Strings.h.
constexpr const char* kTextContext = "mavo::text";

std::string TranslateText(const char* source)
{
    // Without a matching translation, Qt gives back the source text itself.
    return QCoreApplication::translate(kTextContext, source).toStdString();
}

const char* Environment(const char* name)
{
    return std::getenv(name);
}

std::unique_ptr<QTranslator>& InstalledTranslator()
{
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

}  // namespace

std::optional<InterfaceLanguage> TakeLanguageOption(QStringList& arguments)
{
    const QString option = QStringLiteral("--lang");
    // Starts after the program's name. The first --lang found decides, and a later one stays in
    // the arguments.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString value;
        if (arguments[i] == option) {
            value = arguments.value(i + 1);
            // Takes the option and its value, or the option alone when it comes last: with 3
            // arguments and i = 2, qMin(2, 1) removes one.
            arguments.remove(i, qMin<qsizetype>(2, arguments.size() - i));
        } else if (arguments[i].startsWith(option + QLatin1Char('='))) {
            value = arguments[i].mid(option.size() + 1);
            arguments.remove(i);
        } else {
            continue;
        }
        return ParseLanguageOption(value.toStdString());
    }
    return LanguageFromEnvironment(&Environment);
}

bool InstallTranslations(InterfaceLanguage language)
{
    std::unique_ptr<QTranslator>& installed = InstalledTranslator();
    // The earlier translation goes first in every case, so a failed load below leaves the built-in
    // Chinese texts and not a mix.
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    SetTextTranslator(nullptr);
    if (language == InterfaceLanguage::Chinese)
        return true;  // the program's own texts are Chinese

    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral(":/i18n/mavo_config_en.qm")))
        return false;
    QCoreApplication::installTranslator(translator.get());
    installed = std::move(translator);
    SetTextTranslator(&TranslateText);
    return true;
}

}  // namespace mavo
