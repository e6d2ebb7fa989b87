#include "app/CMainFrame.h"

#include "app/ApplicationLooks.h"
#include "app/CChildFrame.h"
#include "app/CDocument.h"
#include "app/CMultiDocTemplate.h"
#include "app/Cmavo_configApp.h"
#include "app/Cmavo_configView.h"
#include "app/DocumentArea.h"
#include "app/Icons.h"
#include "app/PersonalizedMenus.h"
#include "ports/CComConfigView.h"
#include "scan/CScanView.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QSettings>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

namespace mavo {
namespace {

// Framework command numbers.
enum : int {
    ID_VIEW_TOOLBARS_EMPTY = 32771,
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_CLOSE = 57602,
    ID_FILE_SAVE = 57603,
    ID_FILE_SAVE_AS = 57604,
    ID_FILE_PRINT_SETUP = 57606,
    ID_FILE_PRINT = 57607,
    ID_FILE_PRINT_PREVIEW = 57609,
    ID_FILE_MRU_FIRST = 57616,
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_UNDO = 57643,
    ID_WINDOW_NEW = 57648,
    ID_WINDOW_ARRANGE = 57649,
    ID_WINDOW_CASCADE = 57650,
    ID_WINDOW_TILE_HORZ = 57651,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
    ID_VIEW_STATUS_BAR = 59393,
    ID_INDICATOR_CAPS = 59137,
    ID_INDICATOR_NUM = 59138,
    ID_INDICATOR_SCRL = 59139,
};

constexpr int kRecentFileCount = 4;
constexpr const char* kReady = "Ready";
constexpr quint32 kX11NumLockMask = 0x10;  // Mod2, where X servers put Num Lock

// The first paint of the run, in any main window, opens the working windows.
bool s_bWindowsOpened = false;

}  // namespace

const QList<int> CMainFrame::kBasicCommands = {32771, 57600, 57601, 57603, 57607, 57665, 57635, 57637, 57643,
                                               59650, 59649, 57664, 59392, 32770, 57651, 32826, 32827, 32828,
                                               32831, 32830, 32829, 32832, 32833, 32834, 32835};

CMainFrame::CMainFrame(Cmavo_configApp& app)
    : m_app(app), m_nLook(QSettings().value(QStringLiteral("Settings/ApplicationLook"), kDefaultLook).toUInt())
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

    restoreGeometry(QSettings().value(QStringLiteral("Settings/WindowPlacement")).toByteArray());
    // Movable and minimisable, never resized or maximised.
    setFixedSize(kFrameSize);
    OnActiveFrameChanged(nullptr);
    qApp->installEventFilter(this);
    return true;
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
    QSettings().setValue(QStringLiteral("Settings/ApplicationLook"), m_nLook);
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
    AddCommand(ID_FILE_NEW, QStringLiteral("&New"), QKeySequence(Qt::CTRL | Qt::Key_N))
        ->setStatusTip(QStringLiteral("Create a new document"));
    AddCommand(ID_FILE_OPEN, QStringLiteral("&Open..."), QKeySequence(Qt::CTRL | Qt::Key_O))
        ->setStatusTip(QStringLiteral("Open an existing document"));
    AddCommand(ID_FILE_CLOSE, QStringLiteral("&Close"))->setStatusTip(QStringLiteral("Close the active document"));
    AddCommand(ID_FILE_SAVE, QStringLiteral("&Save"), QKeySequence(Qt::CTRL | Qt::Key_S))
        ->setStatusTip(QStringLiteral("Save the active document"));
    AddCommand(ID_FILE_SAVE_AS, QStringLiteral("Save &As..."))
        ->setStatusTip(QStringLiteral("Save the active document with a new name"));
    AddCommand(ID_FILE_PRINT, QStringLiteral("&Print..."), QKeySequence(Qt::CTRL | Qt::Key_P))
        ->setStatusTip(QStringLiteral("Print the active document"));
    AddCommand(ID_FILE_PRINT_PREVIEW, QStringLiteral("Print Pre&view"))
        ->setStatusTip(QStringLiteral("Display full pages"));
    AddCommand(ID_FILE_PRINT_SETUP, QStringLiteral("P&rint Setup..."))
        ->setStatusTip(QStringLiteral("Change the printer and printing options"));
    AddCommand(ID_APP_EXIT, QStringLiteral("E&xit"))->setStatusTip(QStringLiteral("Quit the application"));
    // Edit commands and the pane keys: nothing here handles them, so they stay disabled.
    AddCommand(ID_EDIT_UNDO, QStringLiteral("&Undo"))
        ->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Z), QKeySequence(Qt::ALT | Qt::Key_Backspace)});
    AddCommand(ID_EDIT_CUT, QStringLiteral("Cu&t"))
        ->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_X), QKeySequence(Qt::SHIFT | Qt::Key_Delete)});
    AddCommand(ID_EDIT_COPY, QStringLiteral("&Copy"))
        ->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)});
    AddCommand(ID_EDIT_PASTE, QStringLiteral("&Paste"))
        ->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)});
    AddCommand(ID_NEXT_PANE, QString(), QKeySequence(Qt::Key_F6));
    AddCommand(ID_PREV_PANE, QString(), QKeySequence(Qt::SHIFT | Qt::Key_F6));
    for (const int id : {ID_EDIT_UNDO, ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE, ID_NEXT_PANE, ID_PREV_PANE}) {
        m_commands[id]->setEnabled(false);
        addAction(m_commands[id]);
    }
    AddCommand(ID_WINDOW_NEW, QStringLiteral("&New Window"));
    AddCommand(ID_WINDOW_CASCADE, QStringLiteral("&Cascade"));
    AddCommand(ID_WINDOW_TILE_HORZ, QStringLiteral("&Tile"));
    AddCommand(ID_WINDOW_ARRANGE, QStringLiteral("&Arrange Icons"));
    AddCommand(ID_APP_ABOUT, QStringLiteral("&About mavo_config..."))
        ->setStatusTip(QStringLiteral("Display program information, version number and copyright"));
    AddCommand(ID_VIEW_TOOLBARS_EMPTY, QString())->setEnabled(false);
    QAction* statusBarToggle = AddCommand(ID_VIEW_STATUS_BAR, QStringLiteral("&Status Bar"));
    statusBarToggle->setCheckable(true);
    statusBarToggle->setChecked(true);
    for (int i = 0; i < kRecentFileCount; ++i) {
        QAction* recent = AddCommand(ID_FILE_MRU_FIRST + i, QString());
        recent->setProperty("listed", true);
        m_recentFiles.append(recent);
        connect(recent, &QAction::triggered, this, [this, recent] { m_app.OpenRecentFile(recent->property("path").toString()); });
    }
    QAction* recentPlaceholder = AddCommand(ID_FILE_MRU_FIRST - 1, QStringLiteral("Recent File"));
    recentPlaceholder->setEnabled(false);
    recentPlaceholder->setProperty("listed", true);

    m_looks = new QActionGroup(this);
    m_looks->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (const ApplicationLook& look : kApplicationLooks) {
        QAction* action = AddCommand(static_cast<int>(look.id), QString::fromLatin1(look.menuText));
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
    auto* view = new QMenu(QStringLiteral("&View"), this);
    QMenu* toolbars = view->addMenu(QStringLiteral("&Toolbars"));
    toolbars->addAction(m_commands[ID_VIEW_TOOLBARS_EMPTY]);
    view->addAction(m_commands[ID_VIEW_STATUS_BAR]);
    QMenu* looks = view->addMenu(QStringLiteral("&Application Look"));
    QMenu* office2007 = nullptr;
    for (const ApplicationLook& look : kApplicationLooks) {
        QAction* action = m_commands[static_cast<int>(look.id)];
        if (look.id >= 32831 && look.id <= 32834) {
            if (!office2007)
                office2007 = looks->addMenu(QStringLiteral("Office 200&7"));
            office2007->addAction(action);
        } else {
            looks->addAction(action);
        }
    }
    return view;
}

QMenu* CMainFrame::CreateFileMenu(bool documentOpen)
{
    auto* file = new QMenu(QStringLiteral("&File"), this);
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
    file->addAction(m_commands[ID_FILE_MRU_FIRST - 1]);
    file->addActions(m_recentFiles);
    file->addSeparator();
    if (!documentOpen)
        file->addAction(m_commands[ID_FILE_CLOSE]);
    file->addAction(m_commands[ID_APP_EXIT]);
    return file;
}

void CMainFrame::CreateMenus()
{
    auto* help128 = new QMenu(QStringLiteral("&Help"), this);
    help128->addAction(m_commands[ID_APP_ABOUT]);
    m_menu128 = {CreateFileMenu(false), CreateViewMenu(), help128};

    auto* edit = new QMenu(QStringLiteral("&Edit"), this);
    edit->addAction(m_commands[ID_EDIT_UNDO]);
    edit->addSeparator();
    edit->addActions({m_commands[ID_EDIT_CUT], m_commands[ID_EDIT_COPY], m_commands[ID_EDIT_PASTE]});
    auto* window = new QMenu(QStringLiteral("&Window"), this);
    window->addActions({m_commands[ID_WINDOW_NEW], m_commands[ID_WINDOW_CASCADE], m_commands[ID_WINDOW_TILE_HORZ],
                        m_commands[ID_WINDOW_ARRANGE]});
    auto* help129 = new QMenu(QStringLiteral("&Help"), this);
    help129->addAction(m_commands[ID_APP_ABOUT]);
    m_menu129 = {CreateFileMenu(true), edit, CreateViewMenu(), window, help129};

    for (QMenu* menu : m_menu128 + m_menu129)
        m_personalized->Attach(menu);
    RefreshRecentFiles();
}

void CMainFrame::CreateToolBar()
{
    m_toolBar = new QToolBar(QStringLiteral("Standard"), this);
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
        action->setToolTip(action->text().remove(QLatin1Char('&')).remove(QStringLiteral("...")));
        m_toolBar->addAction(action);
    }
    RestoreToolBarOrder();
    addToolBar(Qt::TopToolBarArea, m_toolBar);
    WatchToolBarButtons();
}

void CMainFrame::CreateStatusBar()
{
    m_messagePane = new QLabel(QString::fromLatin1(kReady));
    statusBar()->addWidget(m_messagePane, 1);
    connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString& message) {
        m_messagePane->setVisible(message.isEmpty());
    });
    const struct {
        int id;
        const char* text;
    } panes[] = {{ID_INDICATOR_CAPS, "CAP"}, {ID_INDICATOR_NUM, "NUM"}, {ID_INDICATOR_SCRL, "SCRL"}};
    for (const auto& pane : panes) {
        auto* label = new QLabel(QString::fromLatin1(pane.text));
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setAlignment(Qt::AlignCenter);
        label->setAccessibleName(QString::fromLatin1(pane.text));
        // A key pane shows greyed while its key is off; CAP never follows its key.
        label->setEnabled(false);
        m_keyPanes.insert(pane.id, label);
        statusBar()->addPermanentWidget(label);
    }
}

QLabel* CMainFrame::KeyPane(int paneId) const
{
    return m_keyPanes.value(paneId);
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
    m_commands[ID_FILE_MRU_FIRST - 1]->setVisible(files.isEmpty());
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
        scan->SetTitle(QStringLiteral("扫描"));
        m_pScanView = qobject_cast<CScanView*>(scan->GetFirstView());
        scanFrame = m_documents->ActiveFrame();
    }
    if (CDocument* ports = m_app.m_pComTemplate->OpenDocumentFile(QString()))
        ports->SetTitle(QStringLiteral("虚拟串口"));
    if (scanFrame)
        m_documents->ActivateFrame(scanFrame);
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    QSettings settings;
    settings.setValue(QStringLiteral("Settings/DocumentTabs"), m_documents->TabTitles());
    settings.setValue(QStringLiteral("Settings/WindowPlacement"), saveGeometry());
    SaveToolBarOrder();
    for (CChildFrame* frame : m_documents->Frames())
        m_documents->CloseFrame(frame);
    event->accept();
}

void CMainFrame::OnActiveFrameChanged(CChildFrame* frame)
{
    QWidget* view = frame ? frame->GetActiveView() : nullptr;
    if (auto* scan = qobject_cast<CScanView*>(view))
        ShowMenus(scan->Menus());
    else if (auto* ports = qobject_cast<CComConfigView*>(view))
        ShowMenus(ports->Menus());
    else
        ShowMenus(frame ? m_menu129 : m_menu128);
    if (frame)
        setWindowTitle(frame->GetActiveDocument()->GetTitle() + QStringLiteral(" - mavo_config"));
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
        path = QFileDialog::getSaveFileName(this, QStringLiteral("Save As"), document->GetTitle());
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

void CMainFrame::WatchToolBarButtons()
{
    for (QAction* action : m_toolBar->actions())
        if (QWidget* button = m_toolBar->widgetForAction(action))
            button->installEventFilter(this);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
        UpdateKeyPanes(*static_cast<QKeyEvent*>(event));
    if (qobject_cast<QToolButton*>(watched) && watched->parent() == m_toolBar && DragToolBarButton(watched, event))
        return true;
    return QMainWindow::eventFilter(watched, event);
}

// Alt and a drag moves a toolbar button along the bar.
bool CMainFrame::DragToolBarButton(QObject* button, QEvent* event)
{
    auto* mouse = static_cast<QMouseEvent*>(event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (mouse->button() != Qt::LeftButton || !(mouse->modifiers() & Qt::AltModifier))
            return false;
        m_draggedButton = static_cast<QToolButton*>(button)->defaultAction();
        return m_draggedButton != nullptr;
    case QEvent::MouseMove:
        return m_draggedButton != nullptr;
    case QEvent::MouseButtonRelease: {
        QAction* dragged = std::exchange(m_draggedButton, nullptr);
        if (!dragged)
            return false;
        const QPoint at = m_toolBar->mapFromGlobal(mouse->globalPosition().toPoint());
        QAction* target = m_toolBar->actionAt(at);
        if (!target || target == dragged)
            return true;
        const QList<QAction*> actions = m_toolBar->actions();
        const bool rightwards = actions.indexOf(target) > actions.indexOf(dragged);
        const qsizetype after = actions.indexOf(target) + 1;
        m_toolBar->removeAction(dragged);
        m_toolBar->insertAction(rightwards ? actions.value(after, nullptr) : target, dragged);
        WatchToolBarButtons();
        SaveToolBarOrder();
        return true;
    }
    default:
        return false;
    }
}

void CMainFrame::SaveToolBarOrder() const
{
    QVariantList order;
    for (QAction* action : m_toolBar->actions())
        order.append(action->isSeparator() ? 0 : action->data().toInt());
    QSettings().setValue(QStringLiteral("Settings/ToolBar128"), order);
}

void CMainFrame::RestoreToolBarOrder()
{
    const QVariantList order = QSettings().value(QStringLiteral("Settings/ToolBar128")).toList();
    QList<QAction*> buttons;
    for (QAction* action : m_toolBar->actions())
        if (!action->isSeparator())
            buttons.append(action);
    QList<QAction*> restored;
    for (const QVariant& id : order) {
        if (id.toInt() == 0)
            continue;
        QAction* action = m_commands.value(id.toInt());
        if (!action || !buttons.contains(action))
            return;  // not this toolbar's order: keep the standard one
        restored.append(action);
    }
    if (restored.size() != buttons.size())
        return;
    m_toolBar->clear();
    for (const QVariant& id : order) {
        if (id.toInt() == 0)
            m_toolBar->addSeparator();
        else
            m_toolBar->addAction(m_commands.value(id.toInt()));
    }
}

void CMainFrame::UpdateKeyPanes(const QKeyEvent& key)
{
    if (key.type() == QEvent::KeyPress && key.key() == Qt::Key_ScrollLock && !key.isAutoRepeat())
        m_bScrollLock = !m_bScrollLock;
    // The X server reports Num Lock in the event's modifier state; Scroll Lock only by its key.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        m_keyPanes[ID_INDICATOR_NUM]->setEnabled(key.nativeModifiers() & kX11NumLockMask);
    m_keyPanes[ID_INDICATOR_SCRL]->setEnabled(m_bScrollLock);
}

}  // namespace mavo
