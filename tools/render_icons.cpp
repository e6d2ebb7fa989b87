// Writes the application icon as PNG files of the hicolor theme's sizes, for the install:
//   render_icons OUTDIR    ->  OUTDIR/NxN/apps/mavo_config.png
#include "app/Icons.h"

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>

#include <cstdio>

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fputs("usage: render_icons OUTDIR\n", stderr);
        return 2;
    }
    const QIcon icon = mavo::ApplicationIcon();
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(size);
        if (!QDir().mkpath(folder) || !icon.pixmap(size, size).scaled(size, size).save(folder + "/mavo_config.png")) {
            std::fprintf(stderr, "render_icons: cannot write %s\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
