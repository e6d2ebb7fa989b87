// The application started and stopped in this process, offscreen, with settings, driver store
// and sysfs of its own.

#include "app/ApplicationLooks.h"
#include "app/CChildFrame.h"
#include "app/CDocument.h"
#include "app/CMainFrame.h"
#include "app/CMultiDocTemplate.h"
#include "app/Cmavo_configApp.h"
#include "app/DocumentArea.h"
#include "app/PersonalizedMenus.h"
#include "ports/CComConfigView.h"
#include "ports/LumoDriver.h"
#include "scan/CScanView.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QMenu>
#include <QSettings>
#include <QTabBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <cstdlib>
#include <filesystem>

namespace mavo {
namespace {

namespace fs = std::filesystem;

QStringList MenuTitles(const CMainFrame& frame)
{
    QStringList titles;
    for (const QMenu* menu : frame.ShownMenus())
        titles.append(menu->title());
    return titles;
}

QList<unsigned> CheckedLooks(const CMainFrame& frame)
{
    QList<unsigned> checked;
    for (const ApplicationLook& look : kApplicationLooks)
        if (frame.CommandAction(static_cast<int>(look.id))->isChecked())
            checked.append(look.id);
    return checked;
}

std::unique_ptr<LumoDriver> Driver()
{
    return LoadLumoLibrary(LUMO_LIBRARY);
}

}  // namespace

class AppTest : public QObject {
    Q_OBJECT

private slots:
    void startUpOpensBothWorkingWindowsOnce();
    void looksPersistWithTheirRadioMark();
    void storedLookOutOfRange();
    void personalisedMenusToolbarAndPanes();
};

void AppTest::startUpOpensBothWorkingWindowsOnce()
{
    Cmavo_configApp app(Driver());
    QVERIFY(app.InitInstance({"mavo_config"}));
    CMainFrame* frame = app.MainFrame();
    QVERIFY(frame->isVisible());
    QCOMPARE(frame->size(), QSize(601, 548));
    QVERIFY(!(frame->windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(frame->minimumSize(), frame->maximumSize());

    DocumentArea* documents = frame->Documents();
    QTRY_COMPARE(documents->Frames().size(), 2);
    QCOMPARE(documents->TabTitles(), (QStringList{"扫描", "虚拟串口"}));
    QVERIFY(qobject_cast<CScanView*>(documents->ActiveFrame()->GetActiveView()));
    QCOMPARE(frame->ScanView(), documents->ActiveFrame()->GetActiveView());
    QCOMPARE(MenuTitles(*frame), (QStringList{"扫描", "设置", "帮助"}));
    QVERIFY2(!frame->CommandAction(57607)->isEnabled(), "print acts only for a placeholder");

    // Further paints open nothing.
    frame->repaint();
    QTest::qWait(50);
    QCOMPARE(documents->Frames().size(), 2);

    // The port window: its own menu, and the driver read through it.
    documents->ActivateFrame(documents->Frames().at(1));
    QCOMPARE(MenuTitles(*frame), (QStringList{"设置", "帮助"}));
    auto* ports = qobject_cast<CComConfigView*>(documents->ActiveFrame()->GetActiveView());
    QVERIFY(ports);
    QTRY_VERIFY(ports->Core().IsInitialized());

    // New: a placeholder titled by its kind, then a second scan window.
    CDocument* placeholder = app.m_pDefaultTemplate->OpenDocumentFile(QString());
    QCOMPARE(placeholder->GetTitle(), QStringLiteral("mavo_config1"));
    const QString saved = QDir::temp().filePath(QStringLiteral("app_test_%1.mavo").arg(QCoreApplication::applicationPid()));
    {
        QFile old(saved);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    QVERIFY(placeholder->OnSaveDocument(saved));
    QCOMPARE(QFileInfo(saved).size(), 0);
    // An opened file becomes a placeholder window named after it, and a recent file.
    const qsizetype before = documents->Frames().size();
    app.OpenRecentFile(saved);
    QCOMPARE(documents->Frames().size(), before + 1);
    QCOMPARE(documents->ActiveFrame()->GetActiveDocument()->GetTitle(), QFileInfo(saved).fileName());
    QCOMPARE(app.RecentFiles().value(0), QFileInfo(saved).absoluteFilePath());
    documents->CloseFrame(documents->ActiveFrame());
    QFile::remove(saved);
    QCOMPARE(MenuTitles(*frame), (QStringList{"&File", "&Edit", "&View", "&Window", "&Help"}));
    QVERIFY(frame->CommandAction(57607)->isEnabled());
    QCOMPARE(app.m_pScanTemplate->OpenDocumentFile(QString())->GetTitle(), QStringLiteral("scan2"));
    QCOMPARE(app.m_pComTemplate->GetDocString(CMultiDocTemplate::fileNewName), QStringLiteral("com"));

    // Closing the scan window opened at start leaves no view behind the frame's pointer.
    CChildFrame* first = documents->Frames().at(0);
    documents->CloseFrame(first);
    QCOMPARE(frame->ScanView(), nullptr);

    frame->close();
    QCOMPARE(app.ExitInstance(), 0);
    QSettings settings;
    QCOMPARE(settings.value("Settings/DocumentTabs").toStringList(),
             (QStringList{"虚拟串口", "mavo_config1", "scan2"}));
    QVERIFY(!settings.value("Settings/WindowPlacement").toByteArray().isEmpty());
}

void AppTest::looksPersistWithTheirRadioMark()
{
    QSettings().remove("Settings/ApplicationLook");
    {
        Cmavo_configApp app(Driver());
        QVERIFY(app.InitInstance({"mavo_config"}));
        CMainFrame* frame = app.MainFrame();
        QCOMPARE(frame->Look(), 32835u);
        QCOMPARE(CheckedLooks(*frame), QList<unsigned>{32835});
        QCOMPARE(QSettings().value("Settings/ApplicationLook").toUInt(), 32835u);
        QVERIFY(frame->Documents()->TabsShown());
        QVERIFY(!frame->Documents()->CloseButton()->isVisibleTo(frame));
        QVERIFY(frame->Documents()->RowButton()->isVisibleTo(frame));

        frame->CommandAction(32832)->trigger();
        QCOMPARE(CheckedLooks(*frame), QList<unsigned>{32832});
        QCOMPARE(QSettings().value("Settings/ApplicationLook").toUInt(), 32832u);
        QVERIFY(frame->Documents()->CloseButton()->isVisibleTo(frame));
        QCOMPARE(frame->Documents()->TabBar()->shape(), QTabBar::TriangularNorth);
        frame->close();
    }
    Cmavo_configApp again(Driver());
    QVERIFY(again.InitInstance({"mavo_config"}));
    QCOMPARE(again.MainFrame()->Look(), 32832u);
    QCOMPARE(CheckedLooks(*again.MainFrame()), QList<unsigned>{32832});
    again.MainFrame()->close();
}

void AppTest::storedLookOutOfRange()
{
    QSettings().setValue("Settings/ApplicationLook", 40000);
    Cmavo_configApp app(Driver());
    QVERIFY(app.InitInstance({"mavo_config"}));
    CMainFrame* frame = app.MainFrame();
    QCOMPARE(frame->Look(), 40000u);
    QVERIFY(CheckedLooks(*frame).isEmpty());
    QVERIFY(!frame->Documents()->TabsShown());
    QCOMPARE(QSettings().value("Settings/ApplicationLook").toUInt(), 40000u);
    frame->CommandAction(32827)->trigger();
    QVERIFY(frame->Documents()->TabsShown());
    QCOMPARE(CheckedLooks(*frame), QList<unsigned>{32827});
    frame->close();
}

void AppTest::personalisedMenusToolbarAndPanes()
{
    Cmavo_configApp app(Driver());
    QVERIFY(app.InitInstance({"mavo_config"}));
    CMainFrame* frame = app.MainFrame();
    QVERIFY(app.ContextMenu("My menu"));
    QCOMPARE(app.ContextMenu("My menu")->actions().size(), 3);

    // Basic commands show at first; the others once expanded, or once used.
    PersonalizedMenus* menus = frame->Personalization();
    QVERIFY(menus->IsShownAtFirst(frame->CommandAction(57600)));
    QVERIFY(!menus->IsShownAtFirst(frame->CommandAction(57606)));
    QVERIFY(!menus->IsShownAtFirst(frame->CommandAction(59393)));
    QMenu* file = nullptr;  // the File menu shown while no document window is open
    for (QMenu* menu : frame->findChildren<QMenu*>())
        if (menu->title() == "&File" && !menu->actions().contains(frame->CommandAction(57607)))
            file = menu;
    QVERIFY(file);
    file->popup(QPoint(10, 10));
    QVERIFY(!frame->CommandAction(57606)->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(frame->CommandAction(57606)->isVisible(), 5000);
    frame->CommandAction(57606)->setEnabled(false);  // no printer dialog in a test
    emit file->triggered(frame->CommandAction(57606));
    file->hide();
    QVERIFY(menus->IsShownAtFirst(frame->CommandAction(57606)));

    // Alt and a drag moves a toolbar button.
    QToolBar* bar = frame->ToolBar();
    QAction* about = frame->CommandAction(57664);
    QAction* fresh = frame->CommandAction(57600);
    QWidget* aboutButton = bar->widgetForAction(about);
    const QPoint target = bar->widgetForAction(fresh)->geometry().center();
    QTest::mousePress(aboutButton, Qt::LeftButton, Qt::AltModifier, aboutButton->rect().center());
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(aboutButton->mapFromGlobal(bar->mapToGlobal(target))),
                        QPointF(bar->mapToGlobal(target)), Qt::LeftButton, Qt::NoButton, Qt::AltModifier);
    QApplication::sendEvent(aboutButton, &release);
    QCOMPARE(bar->actions().first(), about);

    // CAP stays greyed whatever the key does.
    QTest::keyClick(frame, Qt::Key_CapsLock);
    QVERIFY(!frame->KeyPane(59137)->isEnabled());
    frame->close();
}

}  // namespace mavo

int main(int argc, char* argv[])
{
    // Settings, the driver's store and sysfs of the test's own, before anything reads them.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("app_test_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "sys");
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    setenv("LUMO_STORE", (folder / "ports").c_str(), 1);
    setenv("LUMO_SYSFS_ROOT", (folder / "sys").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QString::fromLatin1(mavo::Cmavo_configApp::kRegistryKey));
    QCoreApplication::setApplicationName(QString::fromLatin1(mavo::Cmavo_configApp::kAppName));
    mavo::AppTest test;
    const int result = QTest::qExec(&test, argc, argv);
    std::filesystem::remove_all(folder);
    return result;
}

#include "app_test.moc"
