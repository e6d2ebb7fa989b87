// The application started and stopped in this process, offscreen, with settings, driver store
// and sysfs of its own.

#include "app/ApplicationLooks.h"
#include "app/CMainFrame.h"
#include "app/Cmavo_configApp.h"
#include "app/PersonalizedMenus.h"
#include "common/SettingsKeys.h"
#include "controls/CListCtrlEx.h"
#include "framework/CChildFrame.h"
#include "framework/CDocument.h"
#include "framework/CMultiDocTemplate.h"
#include "framework/DocumentArea.h"
#include "lumo/ServiceClient.h"
#include "ports/CComConfigView.h"
#include "ports/LumoDriver.h"
#include "res/ResourceIds.h"
#include "scan/CScanView.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QScopeGuard>
#include <QSettings>
#include <QTabBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTimer>
#include <QTranslator>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace mavo {
namespace {

namespace fs = std::filesystem;

// Keeps the order ShownMenus gives, so the comparisons check the menus' order as well as their
// titles.
QStringList MenuTitles(const CMainFrame& frame)
{
    QStringList titles;
    for (const QMenu* menu : frame.ShownMenus())
        titles.append(menu->title());
    return titles;
}

// Reads the check marks of the actions instead of asking Look(), so the mark in the menu is tested
// apart from the look in force. An empty list means that no look of the table is marked.
QList<unsigned> CheckedLooks(const CMainFrame& frame)
{
    QList<unsigned> checked;
    for (const ApplicationLook& look : kApplicationLooks)
        if (frame.CommandAction(static_cast<int>(look.id))->isChecked())
            checked.append(look.id);
    return checked;
}

// The colours the menu bar, toolbar and status bar are painted in, each sampled in a spot
// that shows the bar itself.
QList<QColor> BarColours(CMainFrame& frame)
{
    QList<QColor> colours;
    // The spot lies three quarters along the bar and half way down. A bar 601 wide is read at x =
    // 601 * 3 / 4 = 450.
    for (QWidget* bar : QList<QWidget*>{frame.menuBar(), frame.ToolBar(), frame.statusBar()})
        colours.append(bar->grab().toImage().pixelColor(bar->width() * 3 / 4, bar->height() / 2));
    return colours;
}

// Each application under test takes ownership of its driver, so each needs a fresh one from here.
std::unique_ptr<LumoDriver> Driver()
{
    return LoadLumoLibrary(LUMO_LIBRARY);
}

// The shared objects mapped into this process, as /proc/self/maps lists them.
QByteArray LoadedLibraries()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    // Gives an empty array when the list cannot be opened, which a contains() check takes for a
    // library not loaded.
    return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
}

// Reads the whole file named by LUMO_STORE. The variable must be set, as main does, because a null
// path cannot be given to the stream.
std::string StoreText()
{
    std::ifstream in(std::getenv("LUMO_STORE"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A new port window of a started program, its driver read, with COM5 deleted and not yet saved.
CComConfigView* PortWindowWithUnsavedChange(Cmavo_configApp& app)
{
    CDocument* document = app.m_pComTemplate->OpenDocumentFile(QString());
    auto* ports = document ? qobject_cast<CComConfigView*>(document->GetFirstView()) : nullptr;
    // The wait runs the event loop until the core reports its driver read. A null result covers a
    // missing window as well as a timeout, and the caller checks for it.
    if (!ports || !QTest::qWaitFor([&] { return ports->Core().IsInitialized(); }))
        return nullptr;
    CListCtrlEx* list = ports->List();
    // Rows count from 0, so row 4 is COM5. The click goes to the viewport because that is the
    // widget in which an item view receives the mouse, and it picks the row the button then works
    // on.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(4, 1)).center());
    ports->Button(IDC_DELETE_BUTTON)->click();
    return ports->Core().IsUnsaved() ? ports : nullptr;
}

// Stands for any language the program may one day speak: every text it asks for comes back
// changed.
class EveryTextChanged : public QTranslator {
public:
    // Context and plural count are ignored, so 设置 becomes <设置> wherever it is asked for.
    QString translate(const char*, const char* sourceText, const char*, int) const override
    {
        return QStringLiteral("<%1>").arg(QString::fromUtf8(sourceText));
    }
    // With no file loaded the base class calls itself empty, and installing an empty translator
    // counts as failed.
    bool isEmpty() const override { return false; }
};

}  // namespace

// The slots run in the order declared, in one process and on one settings folder, so what one slot
// stores the next one finds. A slot that depends on a stored value therefore removes or sets it
// first. Each slot builds its own application, and where it needs two in turn, a block ends the
// first before the second is made.
class AppTest : public QObject {
    Q_OBJECT

private slots:
    void startUpOpensBothWorkingWindowsOnce();
    void looksPersistWithTheirRadioMark();
    void storedLookOutOfRange();
    void placementOutlivesATranslation();
    void personalisedMenusToolbarAndPanes();
    void captionFrameSizeAndAccelerators();
    void scrollLockPaneFollowsEachPress();
    void fileThatCannotBeOpened();
    void speaksTheLanguageAskedFor();
    void closingAsksToSaveUnlessTheSessionEnds_data();
    void closingAsksToSaveUnlessTheSessionEnds();
};

void AppTest::startUpOpensBothWorkingWindowsOnce()
{
    Cmavo_configApp app(Driver());
    QVERIFY(app.InitInstance({"mavo_config"}));
    CMainFrame* frame = app.MainFrame();
    QVERIFY(frame->isVisible());
    QCOMPARE(frame->frameGeometry().size(), QSize(601, 548));
    QVERIFY(!(frame->windowFlags() & Qt::WindowMaximizeButtonHint));
    // Equal limits leave no size to drag to, which is how a window of fixed size shows itself in
    // Qt.
    QCOMPARE(frame->minimumSize(), frame->maximumSize());
    // The print system (CUPS and what it pulls in, some 3 MB) waits until something prints.
    QVERIFY(!LoadedLibraries().contains("printsupport/"));

    DocumentArea* documents = frame->Documents();
    // The working windows are waited for, not expected as soon as InitInstance returns. The checks
    // below need both of them.
    QTRY_COMPARE(documents->Frames().size(), 2);
    QCOMPARE(documents->TabTitles(), (QStringList{"扫描", "虚拟串口"}));
    QVERIFY(qobject_cast<CScanView*>(documents->ActiveFrame()->GetActiveView()));
    QCOMPARE(frame->ScanView(), documents->ActiveFrame()->GetActiveView());
    QCOMPARE(MenuTitles(*frame), (QStringList{"扫描", "设置", "帮助"}));
    QVERIFY2(!frame->CommandAction(57607)->isEnabled(), "print acts only for a placeholder");

    // Further paints open nothing.
    frame->repaint();
    // An absence can't be polled for: QTRY_COMPARE would pass at once with two windows. The plain
    // wait gives a wrongly queued third one time to appear.
    QTest::qWait(50);
    QCOMPARE(documents->Frames().size(), 2);

    // The port window: its own menu, and the driver read through it.
    documents->ActivateFrame(documents->Frames().at(1));
    // The menu bar follows the active window: three menus for the scan window, two here, and five
    // for a placeholder further down.
    QCOMPARE(MenuTitles(*frame), (QStringList{"设置", "帮助"}));
    auto* ports = qobject_cast<CComConfigView*>(documents->ActiveFrame()->GetActiveView());
    QVERIFY(ports);
    QTRY_VERIFY(ports->Core().IsInitialized());

    // New: a placeholder titled by its kind, then a second scan window.
    CDocument* placeholder = app.m_pDefaultTemplate->OpenDocumentFile(QString());
    QCOMPARE(placeholder->GetTitle(), QStringLiteral("mavo_config1"));
    // The process number keeps test runs going on at the same time from sharing the file.
    const QString saved = QDir::temp().filePath(QStringLiteral("app_test_%1.mavo").arg(QCoreApplication::applicationPid()));
    {
        // The block closes the file, and so flushes its three bytes, before the document saves
        // over it. The size of 0 afterwards shows that saving a placeholder truncates what was
        // there.
        QFile old(saved);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    QVERIFY(placeholder->OnSaveDocument(saved));
    QCOMPARE(QFileInfo(saved).size(), 0);
    // An opened file becomes a placeholder window named after it, and a recent file.
    const qsizetype before = documents->Frames().size();
    // Opening adds one window, makes it the active one and puts the absolute path at the head of
    // the recent files.
    app.OpenRecentFile(saved);
    QCOMPARE(documents->Frames().size(), before + 1);
    QCOMPARE(documents->ActiveFrame()->GetActiveDocument()->GetTitle(), QFileInfo(saved).fileName());
    QCOMPARE(app.RecentFiles().value(0), QFileInfo(saved).absoluteFilePath());
    // Closed again so that the menu entry below has to open a window anew, seen as the count going
    // from before to before + 1.
    documents->CloseFrame(documents->ActiveFrame());
    // The File menu lists it in place of the placeholder, and its entry opens it again.
    const QString listed = QStringLiteral("&1 ") + QFileInfo(saved).absoluteFilePath();
    QAction* entry = nullptr;
    // More than one menu carries the title &File, so each of them must list exactly this one file.
    // The entry kept for triggering is the last one found.
    for (QMenu* file : frame->findChildren<QMenu*>()) {
        if (file->title() != "&File")
            continue;
        QStringList shown;
        for (QAction* action : file->actions()) {
            if (action->property("listed").toBool() && action->isVisible()) {
                shown << action->text();
                entry = action;
            }
        }
        QCOMPARE(shown, QStringList{listed});
    }
    QVERIFY(entry);
    entry->trigger();
    QCOMPARE(documents->Frames().size(), before + 1);
    QCOMPARE(documents->ActiveFrame()->GetActiveDocument()->GetTitle(), QFileInfo(saved).fileName());
    documents->CloseFrame(documents->ActiveFrame());
    // The file has to exist until its menu entry has been tried, so it goes only now.
    QFile::remove(saved);
    QCOMPARE(MenuTitles(*frame), (QStringList{"&File", "&Edit", "&View", "&Window", "&Help"}));
    QVERIFY(frame->CommandAction(57607)->isEnabled());
    // The scan window opened at the start counts in the numbering, so this one gets number 2.
    QCOMPARE(app.m_pScanTemplate->OpenDocumentFile(QString())->GetTitle(), QStringLiteral("scan2"));
    QCOMPARE(app.m_pComTemplate->GetDocString(CMultiDocTemplate::fileNewName), QStringLiteral("com"));

    // Closing the scan window opened at start leaves no view behind the frame's pointer.
    CChildFrame* first = documents->Frames().at(0);
    // The pointer must become null although scan2 is still open: it belongs to the window opened
    // at the start and doesn't move on to another scan window.
    documents->CloseFrame(first);
    QCOMPARE(frame->ScanView(), nullptr);

    frame->close();
    // The timer can fire only once exec() runs the event loop. ExitInstance must then hand the
    // code 3 through unchanged.
    QTimer::singleShot(0, [] { QCoreApplication::exit(3); });
    QCOMPARE(app.ExitInstance(QApplication::exec()), 3);
    QSettings settings;
    // Only windows still open at the close are stored. The first scan window and both openings of
    // the saved file were closed before, so they are missing.
    QCOMPARE(settings.value("Settings/DocumentTabs").toStringList(),
             (QStringList{"虚拟串口", "mavo_config1", "scan2"}));
    QVERIFY(!settings.value("Settings/WindowPlacement").toByteArray().isEmpty());
}

void AppTest::looksPersistWithTheirRadioMark()
{
    // With no stored look the application must fall back to 32835 and write that number at once,
    // as the checks below show.
    QSettings().remove("Settings/ApplicationLook");
    {
        Cmavo_configApp app(Driver());
        QVERIFY(app.InitInstance({"mavo_config"}));
        CMainFrame* frame = app.MainFrame();
        QCOMPARE(frame->Look(), 32835u);
        QCOMPARE(CheckedLooks(*frame), QList<unsigned>{32835});
        QCOMPARE(QSettings().value("Settings/ApplicationLook").toUInt(), 32835u);
        // The list holds the same colour three times, one for each bar that BarColours samples.
        QCOMPARE(BarColours(*frame), QList<QColor>(3, QColor(0xF0, 0xF2, 0xF6)));
        QVERIFY(frame->Documents()->TabsShown());
        // isVisibleTo() asks whether the button would show with the frame, so the answer doesn't
        // hang on the frame's own visibility. This look has the row button and no close button.
        QVERIFY(!frame->Documents()->CloseButton()->isVisibleTo(frame));
        QVERIFY(frame->Documents()->RowButton()->isVisibleTo(frame));

        // A look takes effect at once: mark, stored number, tab shape, close button and colours
        // are read right after the trigger, with no event loop between.
        frame->CommandAction(32832)->trigger();
        QCOMPARE(CheckedLooks(*frame), QList<unsigned>{32832});
        QCOMPARE(QSettings().value("Settings/ApplicationLook").toUInt(), 32832u);
        QVERIFY(frame->Documents()->CloseButton()->isVisibleTo(frame));
        QCOMPARE(frame->Documents()->TabBar()->shape(), QTabBar::TriangularNorth);
        QCOMPARE(BarColours(*frame), QList<QColor>(3, QColor(0xBF, 0xDB, 0xFF)));
        frame->close();
    }
    // Knows of the choice only through the settings, so finding 32832 here proves that it was
    // stored and read back.
    Cmavo_configApp again(Driver());
    QVERIFY(again.InitInstance({"mavo_config"}));
    QCOMPARE(again.MainFrame()->Look(), 32832u);
    QCOMPARE(CheckedLooks(*again.MainFrame()), QList<unsigned>{32832});
    again.MainFrame()->close();
}

void AppTest::storedLookOutOfRange()
{
    // The number matches no entry of kApplicationLooks. It is kept as it stands instead of being
    // replaced by the default, which leaves no look marked and no tabs shown.
    QSettings().setValue("Settings/ApplicationLook", 40000);
    Cmavo_configApp app(Driver());
    QVERIFY(app.InitInstance({"mavo_config"}));
    CMainFrame* frame = app.MainFrame();
    QCOMPARE(frame->Look(), 40000u);
    QVERIFY(CheckedLooks(*frame).isEmpty());
    QVERIFY(!frame->Documents()->TabsShown());
    QCOMPARE(QSettings().value("Settings/ApplicationLook").toUInt(), 40000u);
    // Picking a known look must lead out of that state without a restart.
    frame->CommandAction(32827)->trigger();
    QVERIFY(frame->Documents()->TabsShown());
    QCOMPARE(CheckedLooks(*frame), QList<unsigned>{32827});
    frame->close();
}

void AppTest::placementOutlivesATranslation()
{
    // With both values gone, what the second start finds can only come from the first one's close.
    QSettings().remove(setting::kWindowPlacement);
    QSettings().remove(setting::kDocumentTabs);
    EveryTextChanged translator;
    QCoreApplication::installTranslator(&translator);
    // A failed check returns from the slot early, so the removal hangs on a guard. The
    // applications are made after it and are therefore destroyed while the translator is still
    // installed.
    const auto uninstall = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
    // Away from the screen's edges, where a restored window is moved back in.
    const QPoint placed(31, 41);
    {
        Cmavo_configApp app(Driver());
        QVERIFY(app.InitInstance({"mavo_config"}));
        app.MainFrame()->move(placed);
        app.MainFrame()->close();
    }
    Cmavo_configApp again(Driver());
    QVERIFY(again.InitInstance({"mavo_config"}));
    QCOMPARE(again.MainFrame()->pos(), placed);
    // The key is looked up in its plain form. Had it gone through the translator, it would be
    // stored within angle brackets and missed here.
    QVERIFY(QSettings().contains(setting::kDocumentTabs));
    again.MainFrame()->close();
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
    // 57600 counts as basic, while 57606 and 59393 do not. 57606 is then followed from hidden to
    // used.
    QVERIFY(menus->IsShownAtFirst(frame->CommandAction(57600)));
    QVERIFY(!menus->IsShownAtFirst(frame->CommandAction(57606)));
    QVERIFY(!menus->IsShownAtFirst(frame->CommandAction(59393)));
    QMenu* file = nullptr;  // the File menu shown while no document window is open
    // Several File menus exist side by side. The one wanted is told apart by lacking command
    // 57607.
    for (QMenu* menu : frame->findChildren<QMenu*>())
        if (menu->title() == "&File" && !menu->actions().contains(frame->CommandAction(57607)))
            file = menu;
    QVERIFY(file);
    // Every menu's Expand item shows the same arrow, drawn once.
    QList<qint64> expandIcons;
    for (const QMenu* menu : frame->findChildren<QMenu*>())
        for (const QAction* action : menu->actions())
            if (action->data() == PersonalizedMenus::kExpandCommand && !action->icon().isNull())
                expandIcons.append(action->icon().cacheKey());
    // One icon alone would make the comparison below empty of meaning. Copies of a QIcon share its
    // cache key, so a set of size 1 proves a single shared icon.
    QVERIFY(expandIcons.size() > 1);
    QCOMPARE(QSet<qint64>(expandIcons.begin(), expandIcons.end()).size(), 1);
    file->popup(QPoint(10, 10));
    QVERIFY(!frame->CommandAction(57606)->isVisible());
    // The menu expands by itself after staying open for a while, hence the wait of up to 5
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(frame->CommandAction(57606)->isVisible(), 5000);
    frame->CommandAction(57606)->setEnabled(false);  // no printer dialog in a test
    // A disabled action ignores trigger(), so the menu's signal is sent by hand. It reports the
    // use of the command without running it, and that use alone must make the command basic.
    emit file->triggered(frame->CommandAction(57606));
    file->hide();
    QVERIFY(menus->IsShownAtFirst(frame->CommandAction(57606)));

    // Alt and a drag moves a toolbar button.
    QToolBar* bar = frame->ToolBar();
    QAction* about = frame->CommandAction(57664);
    QAction* fresh = frame->CommandAction(57600);
    QWidget* aboutButton = bar->widgetForAction(about);
    // The drop point is taken in the toolbar's coordinates, as the centre of the button that the
    // dragged one is to displace.
    const QPoint target = bar->widgetForAction(fresh)->geometry().center();
    QTest::mousePress(aboutButton, Qt::LeftButton, Qt::AltModifier, aboutButton->rect().center());
    // Qt sends a release to the widget that took the press, so this one goes to the dragged button
    // too. Its local position is the target mapped through global coordinates and lies outside the
    // button.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(aboutButton->mapFromGlobal(bar->mapToGlobal(target))),
                        QPointF(bar->mapToGlobal(target)), Qt::LeftButton, Qt::NoButton, Qt::AltModifier);
    QApplication::sendEvent(aboutButton, &release);
    // The dragged action now stands before the one it was dropped on, at the very front.
    QCOMPARE(bar->actions().first(), about);

    // CAP stays greyed whatever the key does.
    QTest::keyClick(frame, Qt::Key_CapsLock);
    QVERIFY(!frame->KeyPane(59137)->isEnabled());
    frame->close();
}

void AppTest::captionFrameSizeAndAccelerators()
{
    Cmavo_configApp app(Driver());
    QVERIFY(app.InitInstance({"mavo_config"}));
    CMainFrame* frame = app.MainFrame();
    // The caption is built from the document's title, so a title is set here that the check below
    // can look for.
    app.m_pScanTemplate->OpenDocumentFile(QString())->SetTitle(QStringLiteral("扫描"));
    app.m_pComTemplate->OpenDocumentFile(QString());
    // The caption names the active document, so the scan window has to be in front when it is
    // read.
    frame->Documents()->ActivateFrame(frame->Documents()->Frames().at(0));
    QCOMPARE(frame->windowTitle(), QStringLiteral("mavo_config - 扫描"));
    QCOMPARE(frame->frameGeometry().size(), CMainFrame::kFrameSize);

    // Exactly the keys of accelerator table 128, and F10 for the menu bar.
    QStringList keys;
    // The search goes through the whole object tree, so a shortcut bound to an action anywhere
    // under the frame shows up. The tree's order means nothing here, hence the sorting on both
    // sides.
    for (const QAction* action : frame->findChildren<QAction*>())
        for (const QKeySequence& key : action->shortcuts())
            keys << key.toString();
    keys.sort();
    // Ctrl+O is not among them: it stands only after the tab in the menu's text, which Qt displays
    // without binding the key.
    QStringList expected{"Ctrl+N", "Ctrl+C", "Ctrl+Ins", "Ctrl+V", "Shift+Ins", "Ctrl+X", "Shift+Del",
                         "Ctrl+Z", "Alt+Backspace", "F6", "Shift+F6", "F10"};
    expected.sort();
    QCOMPARE(keys, expected);
    // The menu still names the keys the framework's menu shows.
    QCOMPARE(frame->CommandAction(ID_FILE_OPEN)->text(), QStringLiteral("&Open...\tCtrl+O"));
    frame->close();
}

void AppTest::scrollLockPaneFollowsEachPress()
{
    Cmavo_configApp app(Driver());
    QVERIFY(app.InitInstance({"mavo_config"}));
    CMainFrame* frame = app.MainFrame();
    QLabel* scroll = frame->KeyPane(ID_INDICATOR_SCRL);
    // The pane may start either way, so both presses are measured against the state found.
    const bool before = scroll->isEnabled();
    // Through the window, as the platform delivers keys: the event then passes several widgets.
    QTest::keyClick(frame->windowHandle(), Qt::Key_ScrollLock);
    // One press must flip the pane once. If two of the widgets it passes acted on it, the pane
    // would be back where it began.
    QCOMPARE(scroll->isEnabled(), !before);
    QTest::keyClick(frame->windowHandle(), Qt::Key_ScrollLock);
    QCOMPARE(scroll->isEnabled(), before);
    frame->close();
}

void AppTest::fileThatCannotBeOpened()
{
    // No file of this name is created, so opening it has to fail.
    const QString missing = QDir::temp().filePath(QStringLiteral("app_test_missing_%1").arg(QCoreApplication::applicationPid()));
    QStringList shown;
    {
        Cmavo_configApp app(Driver());
        // Set before InitInstance because the message appears during it, and a real box would wait
        // for a click.
        app.SetMessageBoxFunction([&](QWidget*, const QString& text) { shown << text; });
        QVERIFY2(!app.InitInstance({"mavo_config", missing}), "the command line's file ends the start");
        QCOMPARE(shown, QStringList{"Failed to open document."});
    }
    // Emptied so that the second message is counted alone. The same failure from the recent files
    // leaves the application running, with no window opened for the missing file.
    shown.clear();
    Cmavo_configApp app(Driver());
    app.SetMessageBoxFunction([&](QWidget*, const QString& text) { shown << text; });
    QVERIFY(app.InitInstance({"mavo_config"}));
    app.OpenRecentFile(missing);
    QCOMPARE(shown, QStringList{"Failed to open document."});
    QVERIFY(app.MainFrame()->Documents()->Frames().isEmpty());
    app.MainFrame()->close();
}

void AppTest::speaksTheLanguageAskedFor()
{
    {
        Cmavo_configApp app(Driver());
        QVERIFY(app.InitInstance({"mavo_config", "--lang", "en"}));
        CMainFrame* frame = app.MainFrame();
        auto* scan = qobject_cast<CScanView*>(app.m_pScanTemplate->OpenDocumentFile(QString())->GetFirstView());
        QVERIFY(scan);
        // The header is waited for instead of being read at once after the window opens. The
        // language must reach the window's own texts as well as the menus.
        QTRY_COMPARE(scan->List()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Device Name"));
        QCOMPARE(MenuTitles(*frame), (QStringList{"Scan", "Settings", "Help"}));
        QCOMPARE(frame->CommandAction(ID_FILE_OPEN)->text(), QStringLiteral("&Open...\tCtrl+O"));
        frame->close();
    }
    // Without --lang the environment speaks, here the tests' C locale: the program's own texts.
    Cmavo_configApp app(Driver());
    QVERIFY(app.InitInstance({"mavo_config"}));
    // The same window and column as before, so the header's text differs by language alone.
    auto* scan = qobject_cast<CScanView*>(app.m_pScanTemplate->OpenDocumentFile(QString())->GetFirstView());
    QVERIFY(scan);
    QTRY_COMPARE(scan->List()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("设备名"));
    app.MainFrame()->close();
    // The refusal is a false return, with no fallback to another language. The temporary
    // application ends with this statement.
    QVERIFY2(!Cmavo_configApp(Driver()).InitInstance({"mavo_config", "--lang", "fr"}), "an unknown language ends the start");
}

// Qt Test runs the slot of the same name once for each row. The text picks the way of closing, and
// the flag tells whether the question about saving must appear.
void AppTest::closingAsksToSaveUnlessTheSessionEnds_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("asked");
    QTest::newRow("the port window's frame closes") << "frame" << true;
    QTest::newRow("the main window closes") << "main window" << true;
    QTest::newRow("SIGTERM") << "SIGTERM" << false;
    QTest::newRow("SIGHUP") << "SIGHUP" << false;
    QTest::newRow("SIGTERM with the settings dialog open") << "SIGTERM in a dialog" << false;
}

void AppTest::closingAsksToSaveUnlessTheSessionEnds()
{
    QFETCH(QString, how);
    QFETCH(bool, asked);
    const std::string mapped = "COM5 192.168.1.10 2 2 60\n";
    // The temporary stream is closed at the end of the statement, so the line is wholly in the
    // file before a driver is loaded.
    std::ofstream(std::getenv("LUMO_STORE")) << mapped;
    // Removed so that a placement found after a signal must have been written by this run.
    QSettings().remove("Settings/WindowPlacement");

    Cmavo_configApp app(Driver());
    QVERIFY(app.InitInstance({"mavo_config"}));
    CMainFrame* frame = app.MainFrame();
    CComConfigView* ports = PortWindowWithUnsavedChange(app);
    QVERIFY(ports);
    QStringList questions;
    // Takes the place of the real question, which would wait for an answer. It notes the text and
    // returns false, which declines to save, so the deletion of COM5 must not reach the store.
    ports->SetQuestionFunction([&](QWidget*, const QString& text) {
        questions << text;
        return false;
    });

    if (how == "frame") {
        // Whatever else start-up opened, the port window's own frame is the one closed.
        CChildFrame* portsFrame = nullptr;
        for (CChildFrame* child : frame->Documents()->Frames())
            if (child->GetActiveView() == ports)
                portsFrame = child;
        QVERIFY(portsFrame);
        frame->Documents()->ActivateFrame(portsFrame);
        frame->CommandAction(ID_FILE_CLOSE)->trigger();
        // Declining to save still closes the window. The main window is closed next and must not
        // ask again, since one question in all is expected.
        QVERIFY(!frame->Documents()->Frames().contains(portsFrame));
        frame->close();
    } else if (how == "main window") {
        frame->close();
    } else if (how == "SIGTERM in a dialog") {
        // The dialog's caller waits on the stack below the signal: the windows must outlive it.
        CListCtrlEx* list = ports->List();
        // Row 2 is picked so that the configure button has a port to open its dialog for.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(2, 1)).center());
        bool dialogShown = false;
        // Started before the click because click() doesn't return while the dialog is open. The
        // timer fires in the dialog's own event loop, notes that a dialog is up and raises the
        // signal there.
        QTimer::singleShot(100, [&] {
            dialogShown = qobject_cast<QDialog*>(QApplication::activeModalWidget()) != nullptr;
            std::raise(SIGTERM);
        });
        ports->Button(IDC_CONFIGURE_BUTTON)->click();
        QVERIFY(dialogShown);
        // Reached only after the click has returned through the dialog's caller. The main window
        // may close later, from the event loop, so it is waited for.
        QTRY_VERIFY(!frame->isVisible());
    } else {
        // Two row names arrive here, and a text other than SIGTERM raises SIGHUP. A row for
        // another way of closing needs a branch of its own above.
        std::raise(how == "SIGTERM" ? SIGTERM : SIGHUP);
        QTRY_VERIFY(!frame->isVisible());
        QVERIFY2(!QSettings().value("Settings/WindowPlacement").toByteArray().isEmpty(), "placement kept");
    }
    // Compares the whole list, so a question asked twice fails just like one left out.
    QCOMPARE(questions, asked ? QStringList{"设置已修改，是否保存？"} : QStringList{});
    QVERIFY(StoreText().find("COM5 192.168.1.10 2 2 60") != std::string::npos);
    // The port must not be there for a later application that reads the same store.
    std::remove(std::getenv("LUMO_STORE"));
}

}  // namespace mavo

// Builds a private folder, points the environment at it, runs the slots and clears up. The exit
// code is the result of qExec, which is zero when no test failed.
int main(int argc, char* argv[])
{
    // Settings, the driver's store and sysfs of the test's own, before anything reads them.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("app_test_" + std::to_string(::getpid()));
    // A process number can come round again, so leftovers under the same name are cleared first.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "sys");
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    setenv("LUMO_STORE", (folder / "ports").c_str(), 1);
    setenv("LUMO_RUN_DIR", (folder / "run").c_str(), 1);
    setenv("LUMO_SYSFS_ROOT", (folder / "sys").c_str(), 1);
    // Must stand before the QApplication, whose constructor picks the platform plugin.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    // A QSettings made without arguments finds its file by these two names, so the tests and the
    // application read the same one.
    QCoreApplication::setOrganizationName(QString::fromLatin1(mavo::Cmavo_configApp::kRegistryKey));
    QCoreApplication::setApplicationName(QString::fromLatin1(mavo::Cmavo_configApp::kAppName));
    mavo::AppTest test;
    const int result = QTest::qExec(&test, argc, argv);
    // Stopped before the folder goes, since its run directory lies inside.
    lumo::StopService(folder / "run", 5000);
    std::filesystem::remove_all(folder);
    return result;
}

#include "app_test.moc"
