#include "controls/Utf8.h"
#include "ports/CComConfigDoc.h"
#include "ports/CComConfigView.h"
#include "ports/LumoDriver.h"
#include "res/Strings.h"
#include "scan/CScanDoc.h"
#include "scan/CScanView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>

namespace {

using namespace mavo;

// The program's window: the scan window and the port window as tabs, the menu bar showing
// the active one's menus.
class MainWindow : public QMainWindow {
public:
    explicit MainWindow(LumoDriver* driver)
    {
        setWindowTitle(Qs(text::kAppTitle));
        auto* tabs = new QTabWidget(this);
        m_scanView = new CScanView(new CScanDoc(this));
        m_portView = new CComConfigView(new CComConfigDoc(this), driver);
        tabs->addTab(m_portView, QStringLiteral("虚拟串口"));
        tabs->insertTab(0, m_scanView, QStringLiteral("扫描"));
        tabs->setCurrentIndex(0);
        setCentralWidget(tabs);
        connect(tabs, &QTabWidget::currentChanged, this, [this](int index) { ShowMenus(index); });
        ShowMenus(0);
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        m_portView->OnDestroy();
        event->accept();
    }

private:
    void ShowMenus(int tab)
    {
        menuBar()->clear();
        for (QMenu* menu : tab == 0 ? m_scanView->Menus() : m_portView->Menus())
            menuBar()->addMenu(menu);
    }

    CScanView* m_scanView;
    CComConfigView* m_portView;
};

}  // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(Qs(mavo::text::kAppTitle));
    const std::unique_ptr<mavo::LumoDriver> driver = mavo::LoadLumoLibrary();
    MainWindow window(driver.get());
    window.show();
    return QApplication::exec();
}
