#include "res/Strings.h"
#include "scan/CScanDoc.h"
#include "scan/CScanView.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(mavo::text::kAppTitle));

    QMainWindow frame;
    frame.setWindowTitle(QString::fromUtf8(mavo::text::kAppTitle));
    auto* document = new mavo::CScanDoc(&frame);
    document->SetTitle(QStringLiteral("扫描"));
    auto* view = new mavo::CScanView(document);
    for (QMenu* menu : view->Menus())
        frame.menuBar()->addMenu(menu);
    frame.setCentralWidget(view);
    frame.show();
    return QApplication::exec();
}
