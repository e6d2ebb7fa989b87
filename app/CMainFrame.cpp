#include "app/CMainFrame.h"

#include "app/ApplicationLooks.h"
#include "app/Cmavo_configApp.h"
#include "app/Cmavo_configView.h"
#include "app/Icons.h"
#include "app/KeyStatePanes.h"
#include "app/PersonalizedMenus.h"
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
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>

namespace mavo {
namespace {

constexpr const char* kReady = QT_TRANSLATE_NOOP("mavo::CMainFrame", "Ready");

// The first paint of the run, in any main window, opens the working windows.
bool s_bWindowsOpened = false;

}  // namespace

const QList<int> CMainFrame::kBasicCommands = {
    ID_VIEW_TOOLBARS_EMPTY,    ID_FILE_NEW,         ID_FILE_OPEN,           ID_FILE_SAVE,
    ID_FILE_PRINT,             ID_APP_EXIT,         ID_EDIT_CUT,            ID_EDIT_PASTE,
    ID_EDIT_UNDO,              ID_RECORD_NEXT,      ID_RECORD_LAST,         ID_APP_ABOUT,
    ID_VIEW_TOOLBAR,           ID_VIEW_CUSTOMIZE,   ID_WINDOW_TILE_HORZ,    ID_VIEW_APPLOOK_2000,
    ID_VIEW_APPLOOK_XP,        ID_VIEW_APPLOOK_2003, ID_VIEW_APPLOOK_2007_BLUE, ID_VIEW_APPLOOK_VS2005,
    ID_VIEW_APPLOOK_WIN_XP,    ID_VIEW_APPLOOK_2007_BLACK, ID_VIEW_APPLOOK_2007_SILVER, ID_VIEW_APPLOOK_2007_AQUA,
    ID_VIEW_APPLOOK_VS2008};

CMainFrame::CMainFrame(Cmavo_configApp& app)
    : m_app(app), m_nLook(QSettings().value(setting::kApplicationLook, kDefaultLook).toUInt())
{
    setWindowTitle(QStringLiteral("mavo_config"));
    setWindowIcon(ApplicationIcon());
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
}

bool CMainFrame::Create()
{
    m_documents = new DocumentArea(this);
    m_documents->SetTabsShown(false);
    setCentralWidget(m_documents);
    connect(m_documents, &DocumentArea::ActiveFrameChanged, this, &CMainFrame::OnActiveFrameChanged);

    OnViewLook(m_nLook);
    m_personalized = new PersonalizedMenus(kBasicCommands, this);
    CreateCommands();
    CreateMenus();
    CreateToolBar();
    CreateStatusBar();

    restoreGeometry(QSettings().value(setting::kWindowPlacement).toByteArray());
    FitFrameSize();
    OnActiveFrameChanged(nullptr);
    return true;
}

void CMainFrame::FitFrameSize()
{
    // The size is the whole window's, border and title bar included. The window manager adds
    // those only once it frames the window, so this runs again when it has.
    const QSize decoration = frameGeometry().size() - geometry().size();
    const QSize inside = kFrameSize - decoration;
    if (inside != size() || minimumSize() != maximumSize())
        setFixedSize(inside);
}

void CMainFrame::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    FitFrameSize();
}

void CMainFrame::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    FitFrameSize();
}

void CMainFrame::OnViewLook(unsigned id)
{
    m_nLook = id;
    if (IsLookId(id))
        ApplyLook(id, *m_documents);
    if (m_looks) {
        for (QAction* look : m_looks->actions())
            look->setChecked(look->data().toUInt() == m_nLook);
    }
    update();
    QSettings().setValue(setting::kApplicationLook, m_nLook);
}

QAction* CMainFrame::AddCommand(int id, const QString& text, const QKeySequence& shortcut)
{
    auto* action = new QAction(text, this);
    action->setData(id);
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    m_commands.insert(id, action);
    return action;
}

void CMainFrame::CreateCommands()
{
    AddCommand(ID_FILE_NEW, tr("&New"), QKeySequence(Qt::CTRL | Qt::Key_N))
        ->setStatusTip(tr("Create a new document"));
    // Open, Save and Print name their keys in the menu, but the accelerator table has none of them.
    AddCommand(ID_FILE_OPEN, tr("&Open...\tCtrl+O"))
        ->setStatusTip(tr("Open an existing document"));
    AddCommand(ID_FILE_CLOSE, tr("&Close"))->setStatusTip(tr("Close the active document"));
    AddCommand(ID_FILE_SAVE, tr("&Save\tCtrl+S"))
        ->setStatusTip(tr("Save the active document"));
    AddCommand(ID_FILE_SAVE_AS, tr("Save &As..."))
        ->setStatusTip(tr("Save the active document with a new name"));
    AddCommand(ID_FILE_PRINT, tr("&Print...\tCtrl+P"))
        ->setStatusTip(tr("Print the active document"));
    AddCommand(ID_FILE_PRINT_PREVIEW, tr("Print Pre&view"))
        ->setStatusTip(tr("Display full pages"));
    AddCommand(ID_FILE_PRINT_SETUP, tr("P&rint Setup..."))
        ->setStatusTip(tr("Change the printer and printing options"));
    AddCommand(ID_APP_EXIT, tr("E&xit"))->setStatusTip(tr("Quit the application"));
    // Edit commands and the pane keys: nothing here handles them, so they stay disabled.
    AddCommand(ID_EDIT_UNDO, tr("&Undo"))
        ->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Z), QKeySequence(Qt::ALT | Qt::Key_Backspace)});
    AddCommand(ID_EDIT_CUT, tr("Cu&t"))
        ->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_X), QKeySequence(Qt::SHIFT | Qt::Key_Delete)});
    AddCommand(ID_EDIT_COPY, tr("&Copy"))
        ->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)});
    AddCommand(ID_EDIT_PASTE, tr("&Paste"))
        ->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)});
    AddCommand(ID_NEXT_PANE, QString(), QKeySequence(Qt::Key_F6));
    AddCommand(ID_PREV_PANE, QString(), QKeySequence(Qt::SHIFT | Qt::Key_F6));
    for (const int id : {ID_EDIT_UNDO, ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE, ID_NEXT_PANE, ID_PREV_PANE}) {
        m_commands[id]->setEnabled(false);
        addAction(m_commands[id]);
    }
    AddCommand(ID_WINDOW_NEW, tr("&New Window"));
    AddCommand(ID_WINDOW_CASCADE, tr("&Cascade"));
    AddCommand(ID_WINDOW_TILE_HORZ, tr("&Tile"));
    AddCommand(ID_WINDOW_ARRANGE, tr("&Arrange Icons"));
    AddCommand(ID_APP_ABOUT, tr("&About mavo_config..."))
        ->setStatusTip(tr("Display program information, version number and copyright"));
    AddCommand(ID_VIEW_TOOLBARS_EMPTY, QString())->setEnabled(false);
    QAction* statusBarToggle = AddCommand(ID_VIEW_STATUS_BAR, tr("&Status Bar"));
    statusBarToggle->setCheckable(true);
    statusBarToggle->setChecked(true);
    for (int i = 0; i < kRecentFileCount; ++i) {
        QAction* recent = AddCommand(ID_FILE_MRU_FILE1 + i, QString());
        recent->setProperty("listed", true);
        m_recentFiles.append(recent);
        connect(recent, &QAction::triggered, this, [this, recent] { m_app.OpenRecentFile(recent->property("path").toString()); });
    }
    // Stands where the list goes until a file has been opened; it shares the first entry's number.
    m_recentPlaceholder = new QAction(tr("Recent File"), this);
    m_recentPlaceholder->setData(ID_FILE_MRU_FILE1);
    m_recentPlaceholder->setEnabled(false);
    m_recentPlaceholder->setProperty("listed", true);

    m_looks = new QActionGroup(this);
    m_looks->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (const ApplicationLook& look : kApplicationLooks) {
        QAction* action = AddCommand(static_cast<int>(look.id), QCoreApplication::translate("mavo::ApplicationLooks", look.menuText));
        action->setCheckable(true);
        action->setChecked(look.id == m_nLook);
        m_looks->addAction(action);
        connect(action, &QAction::triggered, this, [this, id = look.id] { OnViewLook(id); });
    }

    connect(m_commands[ID_FILE_NEW], &QAction::triggered, &m_app, &Cmavo_configApp::OnFileNew);
    connect(m_commands[ID_FILE_OPEN], &QAction::triggered, &m_app, &Cmavo_configApp::OnFileOpen);
    connect(m_commands[ID_FILE_PRINT_SETUP], &QAction::triggered, &m_app, &Cmavo_configApp::OnFilePrintSetup);
    connect(m_commands[ID_APP_ABOUT], &QAction::triggered, &m_app, &Cmavo_configApp::OnAppAbout);
    connect(m_commands[ID_APP_EXIT], &QAction::triggered, this, &QWidget::close);
    connect(m_commands[ID_FILE_CLOSE], &QAction::triggered, this, &CMainFrame::OnFileClose);
    connect(m_commands[ID_FILE_SAVE], &QAction::triggered, this, [this] { OnFileSave(false); });
    connect(m_commands[ID_FILE_SAVE_AS], &QAction::triggered, this, [this] { OnFileSave(true); });
    connect(m_commands[ID_FILE_PRINT], &QAction::triggered, this, [this] {
        if (auto* view = qobject_cast<Cmavo_configView*>(m_documents->ActiveFrame()->GetActiveView()))
            view->OnFilePrint();
    });
    connect(m_commands[ID_FILE_PRINT_PREVIEW], &QAction::triggered, this, [this] {
        if (auto* view = qobject_cast<Cmavo_configView*>(m_documents->ActiveFrame()->GetActiveView()))
            view->OnFilePrintPreview();
    });
    connect(m_commands[ID_WINDOW_NEW], &QAction::triggered, this, &CMainFrame::OnWindowNew);
    // Document windows always fill the area as tabs: arranging them leaves them so.
    for (const int id : {ID_WINDOW_CASCADE, ID_WINDOW_TILE_HORZ, ID_WINDOW_ARRANGE})
        connect(m_commands[id], &QAction::triggered, this, [this] {
            if (CChildFrame* frame = m_documents->ActiveFrame())
                m_documents->ActivateFrame(frame);
        });
    connect(statusBarToggle, &QAction::toggled, this, [this](bool shown) { statusBar()->setVisible(shown); });
    // F10 reaches the menu bar from the keyboard, whichever menus it shows.
    auto* menuKey = new QAction(this);
    menuKey->setShortcut(QKeySequence(Qt::Key_F10));
    addAction(menuKey);
    connect(menuKey, &QAction::triggered, this, [this] {
        if (!menuBar()->actions().isEmpty())
            menuBar()->setActiveAction(menuBar()->actions().first());
    });
}

QMenu* CMainFrame::CreateViewMenu()
{
    auto* view = new QMenu(tr("&View"), this);
    QMenu* toolbars = view->addMenu(tr("&Toolbars"));
    toolbars->addAction(m_commands[ID_VIEW_TOOLBARS_EMPTY]);
    view->addAction(m_commands[ID_VIEW_STATUS_BAR]);
    QMenu* looks = view->addMenu(tr("&Application Look"));
    QMenu* office2007 = nullptr;
    for (const ApplicationLook& look : kApplicationLooks) {
        QAction* action = m_commands[static_cast<int>(look.id)];
        if (look.id >= ID_VIEW_APPLOOK_2007_BLUE && look.id <= ID_VIEW_APPLOOK_2007_AQUA) {
            if (!office2007)
                office2007 = looks->addMenu(tr("Office 200&7"));
            office2007->addAction(action);
        } else {
            looks->addAction(action);
        }
    }
    return view;
}

QMenu* CMainFrame::CreateFileMenu(bool documentOpen)
{
    auto* file = new QMenu(tr("&File"), this);
    file->addAction(m_commands[ID_FILE_NEW]);
    file->addAction(m_commands[ID_FILE_OPEN]);
    if (documentOpen) {
        file->addAction(m_commands[ID_FILE_CLOSE]);
        file->addAction(m_commands[ID_FILE_SAVE]);
        file->addAction(m_commands[ID_FILE_SAVE_AS]);
        file->addSeparator();
        file->addAction(m_commands[ID_FILE_PRINT]);
        file->addAction(m_commands[ID_FILE_PRINT_PREVIEW]);
    }
    file->addAction(m_commands[ID_FILE_PRINT_SETUP]);
    file->addSeparator();
    file->addAction(m_recentPlaceholder);
    file->addActions(m_recentFiles);
    file->addSeparator();
    if (!documentOpen)
        file->addAction(m_commands[ID_FILE_CLOSE]);
    file->addAction(m_commands[ID_APP_EXIT]);
    return file;
}

void CMainFrame::CreateMenus()
{
    auto* help128 = new QMenu(tr("&Help"), this);
    help128->addAction(m_commands[ID_APP_ABOUT]);
    m_menu128 = {CreateFileMenu(false), CreateViewMenu(), help128};

    auto* edit = new QMenu(tr("&Edit"), this);
    edit->addAction(m_commands[ID_EDIT_UNDO]);
    edit->addSeparator();
    edit->addActions({m_commands[ID_EDIT_CUT], m_commands[ID_EDIT_COPY], m_commands[ID_EDIT_PASTE]});
    auto* window = new QMenu(tr("&Window"), this);
    window->addActions({m_commands[ID_WINDOW_NEW], m_commands[ID_WINDOW_CASCADE], m_commands[ID_WINDOW_TILE_HORZ],
                        m_commands[ID_WINDOW_ARRANGE]});
    auto* help129 = new QMenu(tr("&Help"), this);
    help129->addAction(m_commands[ID_APP_ABOUT]);
    m_menu129 = {CreateFileMenu(true), edit, CreateViewMenu(), window, help129};

    for (QMenu* menu : m_menu128 + m_menu129)
        m_personalized->Attach(menu);
    RefreshRecentFiles();
}

void CMainFrame::CreateToolBar()
{
    m_toolBar = new QToolBar(tr("Standard"), this);
    m_toolBar->setObjectName(QStringLiteral("toolbar59392"));
    m_toolBar->setIconSize(QSize(16, 15));
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    const int buttons[] = {ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE, 0, ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE,
                           0, ID_FILE_PRINT, ID_APP_ABOUT};
    for (const int id : buttons) {
        if (id == 0) {
            m_toolBar->addSeparator();
            continue;
        }
        QAction* action = m_commands[id];
        action->setIcon(ToolbarIcon(id));
        action->setToolTip(action->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&')).remove(QStringLiteral("...")));
        m_toolBar->addAction(action);
    }
    m_toolBarCustomizer = new ToolBarCustomizer(m_toolBar, [this](int id) { return CommandAction(id); });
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
    connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString& message) {
        m_messagePane->setVisible(message.isEmpty());
    });
    m_keyPanes = new KeyStatePanes(statusBar());
}

QLabel* CMainFrame::KeyPane(int paneId) const
{
    return m_keyPanes->Pane(paneId);
}

void CMainFrame::RefreshRecentFiles()
{
    const QStringList files = m_app.RecentFiles();
    for (int i = 0; i < m_recentFiles.size(); ++i) {
        QAction* entry = m_recentFiles[i];
        entry->setVisible(i < files.size());
        if (i < files.size()) {
            entry->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(files[i]));
            entry->setProperty("path", files[i]);
        }
    }
    m_recentPlaceholder->setVisible(files.isEmpty());
}

void CMainFrame::paintEvent(QPaintEvent* event)
{
    QMainWindow::paintEvent(event);
    if (!s_bWindowsOpened) {
        s_bWindowsOpened = true;
        QMetaObject::invokeMethod(this, &CMainFrame::OpenWorkingWindows, Qt::QueuedConnection);
    }
}

void CMainFrame::OpenWorkingWindows()
{
    CDocument* scan = m_app.m_pScanTemplate->OpenDocumentFile(QString());
    CChildFrame* scanFrame = nullptr;
    if (scan) {
        scan->SetTitle(TrQ(text::kScanTitle));
        m_pScanView = qobject_cast<CScanView*>(scan->GetFirstView());
        scanFrame = m_documents->ActiveFrame();
    }
    if (CDocument* ports = m_app.m_pComTemplate->OpenDocumentFile(QString()))
        ports->SetTitle(TrQ(text::kPortsTitle));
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
            dialog->reject();
            dialogOpen = true;
        }
    }
    if (dialogOpen) {
        EndSessionBelowLoopLevel(QThread::currentThread()->loopLevel());
        return;
    }
    for (CChildFrame* frame : m_documents->Frames())
        frame->GetActiveView()->OnEndSession();
    close();
}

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
    settings.setValue(setting::kDocumentTabs, m_documents->TabTitles());
    settings.setValue(setting::kWindowPlacement, saveGeometry());
    m_toolBarCustomizer->SaveOrder();
    for (CChildFrame* frame : m_documents->Frames())
        m_documents->CloseFrame(frame);
    event->accept();
}

void CMainFrame::OnActiveFrameChanged(CChildFrame* frame)
{
    const QList<QMenu*> viewMenus = frame ? frame->GetActiveView()->Menus() : QList<QMenu*>();
    ShowMenus(!viewMenus.isEmpty() ? viewMenus : frame ? m_menu129 : m_menu128);
    // The application's title first, then the active document's.
    if (frame)
        setWindowTitle(QStringLiteral("mavo_config - ") + frame->GetActiveDocument()->GetTitle());
    else
        setWindowTitle(QStringLiteral("mavo_config"));
    UpdateCommandStates();
}

void CMainFrame::ShowMenus(const QList<QMenu*>& menus)
{
    if (menus == m_shownMenus)
        return;
    menuBar()->clear();
    for (QMenu* menu : menus) {
        m_personalized->Attach(menu);
        menuBar()->addMenu(menu);
    }
    m_shownMenus = menus;
}

void CMainFrame::UpdateCommandStates()
{
    CChildFrame* frame = m_documents->ActiveFrame();
    const bool placeholder = frame && qobject_cast<Cmavo_configView*>(frame->GetActiveView());
    for (const int id : {ID_FILE_CLOSE, ID_FILE_SAVE, ID_FILE_SAVE_AS, ID_WINDOW_NEW, ID_WINDOW_CASCADE,
                         ID_WINDOW_TILE_HORZ, ID_WINDOW_ARRANGE})
        m_commands[id]->setEnabled(frame != nullptr);
    m_commands[ID_FILE_PRINT]->setEnabled(placeholder);
    m_commands[ID_FILE_PRINT_PREVIEW]->setEnabled(placeholder);
}

void CMainFrame::OnFileClose()
{
    CChildFrame* active = m_documents->ActiveFrame();
    if (!active)
        return;
    CDocument* document = active->GetActiveDocument();
    for (CChildFrame* frame : m_documents->Frames())
        if (frame->GetActiveDocument() == document)
            m_documents->CloseFrame(frame);
}

void CMainFrame::OnFileSave(bool askName)
{
    CChildFrame* frame = m_documents->ActiveFrame();
    if (!frame)
        return;
    CDocument* document = frame->GetActiveDocument();
    QString path = document->GetPathName();
    if (askName || path.isEmpty())
        path = QFileDialog::getSaveFileName(this, tr("Save As"), document->GetTitle());
    if (!path.isEmpty() && document->OnSaveDocument(path))
        document->SetPathName(path);
}

void CMainFrame::OnWindowNew()
{
    CChildFrame* frame = m_documents->ActiveFrame();
    if (!frame)
        return;
    CDocument* document = frame->GetActiveDocument();
    m_documents->ActivateFrame(document->GetDocTemplate()->CreateNewFrame(document));
}

}  // namespace mavo
