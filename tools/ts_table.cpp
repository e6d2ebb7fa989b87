// Writes the translations of one context of a Qt translation source (.ts) as the rows of a
// C++ table, {"source", "translation"}, for a program that reads them without Qt.

#include <QCoreApplication>
#include <QFile>
#include <QXmlStreamReader>

#include <cstdio>

namespace {

QByteArray CppLiteral(const QString& text)
{
    QByteArray out = "\"";
    for (const char byte : text.toUtf8()) {
        if (byte == '"' || byte == '\\')
            out += '\\';
        if (byte == '\n')
            out += "\\n";
        else
            out += byte;
    }
    return out + '"';
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    if (argc != 4) {
        std::fputs("usage: ts_table FILE.ts CONTEXT OUTPUT\n", stderr);
        return 2;
    }
    QFile ts(QString::fromLocal8Bit(argv[1]));
    if (!ts.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "ts_table: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString wanted = QString::fromUtf8(argv[2]);
    QByteArray rows = "// Generated from " + QByteArray(argv[1]) + " by ts_table; do not edit.\n";
    QXmlStreamReader xml(&ts);
    QString context, source;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation") && context == wanted) {
            const bool finished = xml.attributes().value(QLatin1String("type")).isEmpty();
            const QString translation = xml.readElementText();
            if (finished && !translation.isEmpty())
                rows += "{" + CppLiteral(source) + ", " + CppLiteral(translation) + "},\n";
        }
    }
    if (xml.hasError()) {
        std::fprintf(stderr, "ts_table: %s: %s\n", argv[1], qPrintable(xml.errorString()));
        return 1;
    }
    QFile output(QString::fromLocal8Bit(argv[3]));
    if (!output.open(QIODevice::WriteOnly) || output.write(rows) != rows.size()) {
        std::fprintf(stderr, "ts_table: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
