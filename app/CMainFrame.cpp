/*
 * Builds the main window and ties its parts together through m_commands, the table of actions by
 * command id from which menus, toolbar and document commands are served. Create sets up the parts
 * in an order they depend on. After that the active document frame decides which menus, title and
 * command states are shown. The first paint queues the opening of the scan and port windows. At
 * the end closeEvent saves the layout and closes the frames, and EndSession leads there once no
 * modal dialog is open.
 */
#include "app/CMainFrame.h"

#include "app/ApplicationLooks.h"
#include "app/Cmavo_configApp.h"
#include "app/DocumentCommands.h"
#include "app/FrameCommands.h"
#include "app/Icons.h"
#include "app/KeyStatePanes.h"
#include "app/MainMenus.h"
#include "app/ToolBarCustomizer.h"
#include "common/SettingsKeys.h"
#include "common/Utf8.h"
#include "framework/CChildFrame.h"
#include "framework/CDocument.h"
#include "framework/CMultiDocTemplate.h"
#include "framework/CView.h"
#include "framework/DocumentArea.h"
#include "res/ResourceIds.h"
#include "res/Strings.h"
#include "scan/CScanView.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QMenuBar>
#include <QSettings>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>

namespace mavo {
namespace {

// Only marked for translation here; CreateStatusBar passes it through tr().
constexpr const char* kReady = QT_TRANSLATE_NOOP("mavo::CMainFrame", "Ready");

// The first paint of the run, in any main window, opens the working windows.
bool s_bWindowsOpened = false;

}  // namespace

// Only reads the saved look; Create applies it. QSettings without arguments needs the organisation
// and application names, so these must be set before a frame is made.
CMainFrame::CMainFrame(Cmavo_configApp& app)
    : m_app(app), m_nLook(QSettings().value(setting::kApplicationLook, kDefaultLook).toUInt())
{
    setWindowTitle(QStringLiteral("mavo_config"));
    setWindowIcon(ApplicationIcon());
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
}

// The order counts: the look needs m_documents, the menus and toolbar need m_commands, and the
// last step needs both m_menus and m_documentCommands.
bool CMainFrame::Create()
{
    m_documents = new DocumentArea(this);
    m_documents->SetTabsShown(false);
    setCentralWidget(m_documents);
    connect(m_documents, &DocumentArea::ActiveFrameChanged, this, &CMainFrame::OnActiveFrameChanged);

    // Runs before the look actions exist, so m_looks is still null and no check mark is set;
    // CreateCommands checks the right action itself.
    OnViewLook(m_nLook);
    CreateCommands();
    m_menus = new MainMenus(m_commands, this);
    connect(m_menus, &MainMenus::RecentFileChosen, &m_app, &Cmavo_configApp::OpenRecentFile);
    m_documentCommands = new DocumentCommands(m_commands, m_documents, this);
    RefreshRecentFiles();
    CreateToolBar();
    CreateStatusBar();
    // The call within OnViewLook came before the toolbar was made, so the bars are coloured once
    // more.
    StyleBars();

    // Brings back the saved position. A saved size does not last, since FitFrameSize sets the
    // fixed one right after.
    restoreGeometry(QSettings().value(setting::kWindowPlacement).toByteArray());
    FitFrameSize();
    // Puts menus, title and commands into the state for no open document.
    OnActiveFrameChanged(nullptr);
    return true;
}

void CMainFrame::FitFrameSize()
{
    // The size is the whole window's, border and title bar included. The window manager adds
    // those only once it frames the window, so this runs again when it has.
    const QSize decoration = frameGeometry().size() - geometry().size();
    // With a border that adds 2 pixels across and 30 down, the inside becomes 599 x 518. Before
    // the window is framed the difference is zero, and the inside gets the full 601 x 548.
    const QSize inside = kFrameSize - decoration;
    // The second test makes the size fixed even if it happens to fit already. Once both hold
    // nothing is done, so the events that follow a resize do not start another one.
    if (inside != size() || minimumSize() != maximumSize())
        setFixedSize(inside);
}

void CMainFrame::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    FitFrameSize();
}

// At the time of the show event the border may not be known yet, so each move measures it again.
void CMainFrame::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    FitFrameSize();
}

// The id is remembered and saved even if it is no look; style, colours and tabs then stay as they
// are.
void CMainFrame::OnViewLook(unsigned id)
{
    m_nLook = id;
    if (IsLookId(id)) {
        ApplyLook(id, *m_documents);
        StyleBars();
    }
    if (m_looks) {
        // Clicking the look that is already checked unchecks it in this kind of group, and this
        // loop checks it again. setChecked does not emit triggered, so the loop cannot call this
        // method again.
        for (QAction* look : m_looks->actions())
            look->setChecked(look->data().toUInt() == m_nLook);
    }
    update();
    QSettings().setValue(setting::kApplicationLook, m_nLook);
}

void CMainFrame::StyleBars()
{
    // The sheet goes on the bars alone: on the application it would route every widget of
    // every window through the style sheet engine, some 1.6 MB more at start for no change.
    const QString sheet = BarStyleSheet(m_nLook);
    // menuBar() and statusBar() create their bar on first use, but m_toolBar is null until
    // CreateToolBar has run.
    for (QWidget* bar : std::initializer_list<QWidget*>{menuBar(), m_toolBar, statusBar()}) {
        if (bar)
            bar->setStyleSheet(sheet);
    }
}

// Each id used below with m_commands[...] must come from CreateFrameActions: the operator would
// add a null action for an id it does not find.
void CMainFrame::CreateCommands()
{
    m_commands = CreateFrameActions(this);
    m_looks = new QActionGroup(this);
    // Allows a state with no look checked, as when the saved id is none of the ten.
    m_looks->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (const ApplicationLook& look : kApplicationLooks) {
        const int id = static_cast<int>(look.id);
        auto* action = new QAction(QCoreApplication::translate("mavo::ApplicationLooks", look.menuText), this);
        // OnViewLook compares this value with m_nLook to set the check marks.
        action->setData(id);
        action->setCheckable(true);
        action->setChecked(look.id == m_nLook);
        m_looks->addAction(action);
        m_commands.insert(id, action);
        connect(action, &QAction::triggered, this, [this, id = look.id] { OnViewLook(id); });
    }

    connect(m_commands[ID_FILE_NEW], &QAction::triggered, &m_app, &Cmavo_configApp::OnFileNew);
    connect(m_commands[ID_FILE_OPEN], &QAction::triggered, &m_app, &Cmavo_configApp::OnFileOpen);
    connect(m_commands[ID_FILE_PRINT_SETUP], &QAction::triggered, &m_app, &Cmavo_configApp::OnFilePrintSetup);
    connect(m_commands[ID_APP_ABOUT], &QAction::triggered, &m_app, &Cmavo_configApp::OnAppAbout);
    connect(m_commands[ID_APP_EXIT], &QAction::triggered, this, &QWidget::close);
    // Follows toggled rather than triggered, so a change of the check mark made in code also shows
    // or hides the bar.
    connect(m_commands[ID_VIEW_STATUS_BAR], &QAction::toggled, this, [this](bool shown) { statusBar()->setVisible(shown); });
}

void CMainFrame::CreateToolBar()
{
    m_toolBar = new QToolBar(tr("Standard"), this);
    m_toolBar->setObjectName(QStringLiteral("toolbar59392"));
    m_toolBar->setIconSize(QSize(16, 15));
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    // Zero stands for a separator. Each other id needs an action in m_commands, because the loop
    // uses the pointer unchecked.
    const int buttons[] = {ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE, 0, ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE,
                           0, ID_FILE_PRINT, ID_APP_ABOUT};
    for (const int id : buttons) {
        if (id == 0) {
            m_toolBar->addSeparator();
            continue;
        }
        QAction* action = m_commands[id];
        action->setIcon(ToolbarIcon(id));
        // The tool tip is the menu text without shortcut, mnemonic mark and dots:
        // "&Open...\tCtrl+O" becomes "Open".
        action->setToolTip(action->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&')).remove(QStringLiteral("...")));
        m_toolBar->addAction(action);
    }
    m_toolBarCustomizer = new ToolBarCustomizer(m_toolBar, [this](int id) { return CommandAction(id); });
    // Comes after the loop, so that the standard buttons are in place before a saved order is
    // applied.
    m_toolBarCustomizer->RestoreOrder();
    addToolBar(Qt::TopToolBarArea, m_toolBar);
    // The bar's own button for buttons that do not fit: hidden while all fit, named all the same.
    if (auto* more = m_toolBar->findChild<QWidget*>(QStringLiteral("qt_toolbar_ext_button")))
        more->setAccessibleName(tr("More Buttons"));
}

void CMainFrame::CreateStatusBar()
{
    m_messagePane = new QLabel(tr(kReady));
    statusBar()->addWidget(m_messagePane, 1);
    // The label makes room while a temporary message is shown and returns when the message is
    // cleared.
    connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString& message) {
        m_messagePane->setVisible(message.isEmpty());
    });
    m_keyPanes = new KeyStatePanes(statusBar());
}

QLabel* CMainFrame::KeyPane(int paneId) const
{
    return m_keyPanes->Pane(paneId);
}

QList<QMenu*> CMainFrame::ShownMenus() const
{
    return m_menus->Shown();
}

PersonalizedMenus* CMainFrame::Personalization() const
{
    return m_menus->Personalization();
}

void CMainFrame::RefreshRecentFiles()
{
    m_menus->ShowRecentFiles(m_app.RecentFiles());
}

void CMainFrame::paintEvent(QPaintEvent* event)
{
    QMainWindow::paintEvent(event);
    // The flag is set before the call is queued, so further paints queue nothing. The call is
    // queued because opening windows adds widgets, which must not happen in the middle of
    // painting.
    if (!s_bWindowsOpened) {
        s_bWindowsOpened = true;
        QMetaObject::invokeMethod(this, &CMainFrame::OpenWorkingWindows, Qt::QueuedConnection);
    }
}

// An empty path asks the template for a new document, whose numbered title is then replaced. If a
// template answers null, that window is left out and the other is still opened.
void CMainFrame::OpenWorkingWindows()
{
    CDocument* scan = m_app.m_pScanTemplate->OpenDocumentFile(QString());
    CChildFrame* scanFrame = nullptr;
    if (scan) {
        scan->SetTitle(TrQ(text::kScanTitle));
        m_pScanView = qobject_cast<CScanView*>(scan->GetFirstView());
        // Read before the port window is opened, while the scan frame is still the active one.
        scanFrame = m_documents->ActiveFrame();
    }
    if (CDocument* ports = m_app.m_pComTemplate->OpenDocumentFile(QString()))
        ports->SetTitle(TrQ(text::kPortsTitle));
    // Brings the scan window back to the front after the port window was opened.
    if (scanFrame)
        m_documents->ActivateFrame(scanFrame);
}

void CMainFrame::EndSession()
{
    // A modal dialog runs an event loop of its own, and its caller waits below it on the
    // stack: destroying the windows now would pull both away under them.
    bool dialogOpen = false;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (dialog && dialog->isVisible() && dialog->isModal()) {
            // Only asks the dialog to end. Its exec() returns later, when control is back in its
            // event loop.
            dialog->reject();
            dialogOpen = true;
        }
    }
    if (dialogOpen) {
        EndSessionBelowLoopLevel(QThread::currentThread()->loopLevel());
        return;
    }
    // The views are told while they still exist, since close() leads to closeEvent, which closes
    // their frames.
    for (CChildFrame* frame : m_documents->Frames())
        frame->GetActiveView()->OnEndSession();
    close();
}

// Tries again through a zero timer until the loop has ended. If the dialog's loop ran at level 2,
// calls at level 2 are put off, and the first one at level 1 goes on to EndSession. That looks for
// open dialogs afresh, so one below the first is cancelled in its turn.
void CMainFrame::EndSessionBelowLoopLevel(int level)
{
    if (QThread::currentThread()->loopLevel() >= level && level > 0)
        QTimer::singleShot(0, this, [this, level] { EndSessionBelowLoopLevel(level); });
    else
        EndSession();
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    QSettings settings;
    // The titles have to be read before the loop below closes the frames.
    settings.setValue(setting::kDocumentTabs, m_documents->TabTitles());
    settings.setValue(setting::kWindowPlacement, saveGeometry());
    m_toolBarCustomizer->SaveOrder();
    for (CChildFrame* frame : m_documents->Frames())
        m_documents->CloseFrame(frame);
    event->accept();
}

void CMainFrame::OnActiveFrameChanged(CChildFrame* frame)
{
    // Without a frame the menu bar gets an empty list of view menus.
    m_menus->ShowFor(frame ? frame->GetActiveView()->Menus() : QList<QMenu*>(), frame != nullptr);
    // The application's title first, then the active document's.
    if (frame)
        setWindowTitle(QStringLiteral("mavo_config - ") + frame->GetActiveDocument()->GetTitle());
    else
        setWindowTitle(QStringLiteral("mavo_config"));
    m_documentCommands->UpdateStates();
}

}  // namespace mavo
