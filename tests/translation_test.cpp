// The English interface: every Chinese text of the program has an English translation that
// keeps its arguments, the compiled translation is the one in the source tree, and the
// language is chosen as the user asked.

#include "app/Translations.h"
#include "common/Translation.h"
#include "ports/LinkStates.h"
#include "res/Strings.h"
#include "scan/AddressRanges.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QXmlStreamReader>

namespace mavo {
namespace {

// One entry of a Qt .ts file; `finished` is true when its translation element carries no type
// attribute.
struct Message {
    QString context;
    QString source;
    QString translation;
    bool finished = false;
};

// Reads the .ts file as a stream. The context name comes once ahead of its messages, so it is
// carried along and copied into each. A file that cannot be opened or parsed gives an empty list.
QList<Message> ReadTranslationSource(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<Message> messages;
    QXmlStreamReader xml(&file);
    QString context;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"name") {
            context = xml.readElementText();
        } else if (xml.name() == u"message") {
            // Added as soon as the element opens, so the source and translation nested in it can
            // fill the last entry.
            messages.append({context, {}, {}, false});
        } else if (xml.name() == u"source") {
            messages.last().source = xml.readElementText();
        } else if (xml.name() == u"translation") {
            // Read before the text, because readElementText moves the reader on to the closing
            // tag, where the attributes are gone.
            const QString type = xml.attributes().value(QStringLiteral("type")).toString();
            messages.last().finished = type.isEmpty();
            messages.last().translation = xml.readElementText();
        }
    }
    // What was read before an error is dropped, so half a file does not pass for a whole one.
    return xml.hasError() ? QList<Message>{} : messages;
}

// The string literals of a C++ file that hold a CJK character, comments left out; literals
// that follow each other with only white space between are one, as the compiler joins them.
QStringList ChineseLiterals(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Comments and character literals are matched too, without a capture, so that a quote inside
    // them does not open a string. Whichever starts first wins: a // within a string stays part of
    // it. The dot must match line ends for block comments of several lines.
    static const QRegularExpression tokens(
        QStringLiteral("\"((?:\\\\.|[^\"\\\\\\n])*)\"|//[^\\n]*|/\\*.*?\\*/|'(?:\\\\.|[^'\\\\\\n])*'"),
        QRegularExpression::DotMatchesEverythingOption);
    // Ideographs, and also CJK punctuation and full-width forms, so a text whose only such
    // character is "：" counts.
    static const QRegularExpression chinese(QStringLiteral("[\\x{3000}-\\x{303f}\\x{4e00}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
    const QString source = QString::fromUtf8(file.readAll());
    QStringList joined;
    qsizetype lastLiteralEnd = -1;
    for (const QRegularExpressionMatch& token : tokens.globalMatch(source)) {
        if (!token.hasCaptured(1))
            continue;
        // Looks at what lies between this literal and the last one: "甲" "乙" leaves a blank and
        // becomes one text, while "甲", "乙" leaves a comma and stays two.
        const bool follows =
            lastLiteralEnd >= 0 && source.mid(lastLiteralEnd, token.capturedStart() - lastLiteralEnd).trimmed().isEmpty();
        if (follows)
            joined.last() += token.captured(1);
        else
            joined.append(token.captured(1));
        lastLiteralEnd = token.capturedEnd();
    }
    QStringList literals;
    for (QString& literal : joined) {
        // Tested after joining, so a plain ASCII piece next to a Chinese one is kept as part of
        // the whole text.
        if (!literal.contains(chinese))
            continue;
        // The file holds these escapes as two characters, the translation source as the character
        // meant; without this the lookup by source text would miss.
        literal.replace(QStringLiteral("\\n"), QStringLiteral("\n")).replace(QStringLiteral("\\\""), QStringLiteral("\""));
        literals.append(literal);
    }
    return literals;
}

// %1, %2, ... in the order they are numbered, each once.
QSet<QString> Arguments(const QString& text)
{
    // The result is a set, so a translation may put %2 before %1 or repeat one, but may not lose
    // or add one.
    static const QRegularExpression argument(QStringLiteral("%[1-9]"));
    QSet<QString> found;
    for (const QRegularExpressionMatch& match : argument.globalMatch(text))
        found.insert(match.captured());
    return found;
}

const QString kEnglishSource = QStringLiteral(MAVO_SOURCE_DIR "/res/translations/mavo_config_en.ts");

}  // namespace

// Qt Test runs the private slots in the order declared and calls languageOption once for each row
// of languageOption_data. The installed language is shared by the whole process, so each test that
// depends on it installs its own first.
class TranslationTest : public QObject {
    Q_OBJECT

private slots:
    void everyChineseTextHasAnEnglishTranslation();
    void everyTranslationKeepsItsArguments();
    void compiledTranslationIsTheSourceTreeOne();
    void logicSpeaksTheInstalledLanguage();
    void languageOption_data();
    void languageOption();
};

void TranslationTest::everyChineseTextHasAnEnglishTranslation()
{
    const QList<Message> messages = ReadTranslationSource(kEnglishSource);
    QVERIFY2(!messages.isEmpty(), qPrintable(kEnglishSource + " cannot be read"));
    // Keyed by the source text alone, since a literal found in the code tells no context. A text
    // found under two contexts keeps the entry read last.
    QHash<QString, Message> bySource;
    for (const Message& message : messages)
        bySource.insert(message.source, message);

    int checked = 0;
    // Only files directly in these folders are read; a new source folder has to be named here.
    for (const char* folder : {"app", "common", "controls", "framework", "ports", "res", "scan"}) {
        QDirIterator files(QStringLiteral(MAVO_SOURCE_DIR "/") + QLatin1String(folder), {"*.cpp", "*.h"}, QDir::Files);
        while (files.hasNext()) {
            const QString path = files.next();
            for (const QString& literal : ChineseLiterals(path)) {
                const QString where = path + ": " + literal;
                // Checked before the [] below, which would insert an empty entry for a missing
                // text.
                QVERIFY2(bySource.contains(literal), qPrintable(where + " is not in the translation"));
                const Message& message = bySource[literal];
                QVERIFY2(message.finished && !message.translation.trimmed().isEmpty(),
                         qPrintable(where + " has no finished English translation"));
                ++checked;
            }
        }
    }
    // With a wrong source directory the loops would find nothing and pass; this count makes that
    // fail.
    QVERIFY2(checked > 60, "the program's texts were not found");
}

void TranslationTest::everyTranslationKeepsItsArguments()
{
    // Goes through the translation file and not the code, so entries that none of the folders
    // above use are held to the rule as well.
    for (const Message& message : ReadTranslationSource(kEnglishSource)) {
        QVERIFY2(message.finished && !message.translation.isEmpty(),
                 qPrintable(message.context + ": " + message.source + " is not translated"));
        QVERIFY2(Arguments(message.translation) == Arguments(message.source),
                 qPrintable(message.source + " → " + message.translation));
    }
}

void TranslationTest::compiledTranslationIsTheSourceTreeOne()
{
    QVERIFY(InstallTranslations(InterfaceLanguage::English));
    for (const Message& message : ReadTranslationSource(kEnglishSource))
        QCOMPARE(QCoreApplication::translate(message.context.toUtf8(), message.source.toUtf8()), message.translation);
    // Qt returns the source text when no translator knows it, so this shows that the English one
    // no longer answers.
    QVERIFY(InstallTranslations(InterfaceLanguage::Chinese));
    QCOMPARE(QCoreApplication::translate("mavo::text", text::kScanButton), QStringLiteral("扫描"));
}

void TranslationTest::logicSpeaksTheInstalledLanguage()
{
    lumo::PortStatus link;
    link.state = "unreachable";
    // System text, which passes through as it is: only the words around it and the colon change
    // with the language.
    link.error = "Connection refused";
    std::string error;

    QVERIFY(InstallTranslations(InterfaceLanguage::English));
    QCOMPARE(Tr(text::kScanFinished), std::string("Scan finished"));
    QCOMPARE(LinkStateText(link), std::string("Unreachable: Connection refused"));
    QVERIFY(!ParseCidr("10.0.0.0/8", error));
    QCOMPARE(error, std::string("Address range too large (at most /16): 10.0.0.0/8"));

    QVERIFY(InstallTranslations(InterfaceLanguage::Chinese));
    QCOMPARE(Tr(text::kScanFinished), std::string("扫描结束"));
    QCOMPARE(LinkStateText(link), std::string("无法连接：Connection refused"));
}

void TranslationTest::languageOption_data()
{
    // The language travels as an int so that -1 can stand for a refusal. `left` is what must
    // remain of the arguments once the option is taken out.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<int>("expected");  // -1: refused
    QTest::addColumn<QStringList>("left");

    const int zh = static_cast<int>(InterfaceLanguage::Chinese);
    const int en = static_cast<int>(InterfaceLanguage::English);
    QTest::newRow("environment English") << QStringList{"p", "file"} << "en_GB.UTF-8" << en << QStringList{"p", "file"};
    QTest::newRow("environment Chinese") << QStringList{"p"} << "zh_TW.UTF-8" << zh << QStringList{"p"};
    QTest::newRow("forced English") << QStringList{"p", "--lang", "en", "file"} << "zh_CN.UTF-8" << en
                                    << QStringList{"p", "file"};
    QTest::newRow("forced Chinese, joined") << QStringList{"p", "--lang=zh"} << "de_DE.UTF-8" << zh << QStringList{"p"};
    QTest::newRow("unknown language") << QStringList{"p", "--lang", "de"} << "en_US.UTF-8" << -1 << QStringList{};
    QTest::newRow("value missing") << QStringList{"p", "--lang"} << "en_US.UTF-8" << -1 << QStringList{};
}

void TranslationTest::languageOption()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, lang);
    QFETCH(int, expected);
    QFETCH(QStringList, left);
    // Set for this one call and unset before any check, because a failing check returns at once
    // and would leave the value to the next row.
    qputenv("LANG", lang.toUtf8());
    const std::optional<InterfaceLanguage> language = TakeLanguageOption(arguments);
    qunsetenv("LANG");
    if (expected < 0) {
        QVERIFY(!language);
        return;
    }
    QVERIFY(language);
    QCOMPARE(static_cast<int>(*language), expected);
    QCOMPARE(arguments, left);
}

}  // namespace mavo

int main(int argc, char* argv[])
{
    // Cleared before the application object exists, as Qt reads the locale from the environment.
    // LC_ALL and LC_MESSAGES also rank above LANG by convention, so one set in the caller's shell
    // could overrule the rows of languageOption.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"})
        qunsetenv(name);
    QCoreApplication application(argc, argv);
    mavo::TranslationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "translation_test.moc"
