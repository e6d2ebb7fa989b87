/*
 * Builds two fixed sets of menus from shared actions and swaps them, or a view's own menus, in and
 * out of the frame's menu bar. The constructor makes the recent-file entries first, then the menus
 * that hold them, then hands each menu to PersonalizedMenus, which hides little-used commands.
 * Afterwards ShowFor picks the set to show, and ShowRecentFiles refills the same entries in place.
 * Choosing an entry only emits RecentFileChosen; opening the file is left to the receiver.
 */
#include "app/MainMenus.h"

#include "app/ApplicationLooks.h"
#include "app/PersonalizedMenus.h"
#include "res/ResourceIds.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace mavo {
namespace {

// Shown before a menu is expanded.
const QList<int> kBasicCommands = {
    ID_VIEW_TOOLBARS_EMPTY,    ID_FILE_NEW,         ID_FILE_OPEN,           ID_FILE_SAVE,
    ID_FILE_PRINT,             ID_APP_EXIT,         ID_EDIT_CUT,            ID_EDIT_PASTE,
    ID_EDIT_UNDO,              ID_RECORD_NEXT,      ID_RECORD_LAST,         ID_APP_ABOUT,
    ID_VIEW_TOOLBAR,           ID_VIEW_CUSTOMIZE,   ID_WINDOW_TILE_HORZ,    ID_VIEW_APPLOOK_2000,
    ID_VIEW_APPLOOK_XP,        ID_VIEW_APPLOOK_2003, ID_VIEW_APPLOOK_2007_BLUE, ID_VIEW_APPLOOK_VS2005,
    ID_VIEW_APPLOOK_WIN_XP,    ID_VIEW_APPLOOK_2007_BLACK, ID_VIEW_APPLOOK_2007_SILVER, ID_VIEW_APPLOOK_2007_AQUA,
    ID_VIEW_APPLOOK_VS2008};

}  // namespace

MainMenus::MainMenus(const QHash<int, QAction*>& commands, QMainWindow* frame)
    : QObject(frame), m_commands(commands), m_frame(frame), m_personalized(new PersonalizedMenus(kBasicCommands, this))
{
    // Must come before the menus: CreateFileMenu adds these entries, and actions created later
    // would be missing from both File menus.
    CreateRecentFiles();
    // The sets share no QMenu, even for File, View and Help, but they do share the QActions. An
    // action's text, state and visibility are therefore the same in both.
    m_menu128 = {CreateFileMenu(false), CreateViewMenu(), CreateHelpMenu()};
    m_menu129 = {CreateFileMenu(true), CreateEditMenu(), CreateViewMenu(), CreateWindowMenu(), CreateHelpMenu()};
    for (QMenu* menu : m_menu128 + m_menu129)
        m_personalized->Attach(menu);
    ReachMenuBarByKey();
}

void MainMenus::CreateRecentFiles()
{
    // The entries are numbered as commands are; the personalised menus leave "listed" ones alone.
    for (int i = 0; i < kRecentFileCount; ++i) {
        auto* recent = new QAction(this);
        recent->setData(ID_FILE_MRU_FILE1 + i);
        // With this property set, collapsing and expanding leave the visibility alone, so
        // ShowRecentFiles alone decides it.
        recent->setProperty("listed", true);
        m_recentFiles.append(recent);
        // The path is read when the entry is chosen, not when it is connected, so one connection
        // serves whatever file the entry stands for by then.
        connect(recent, &QAction::triggered, this,
                [this, recent] { emit RecentFileChosen(recent->property("path").toString()); });
    }
    // Stands where the list goes until a file has been opened; it shares the first entry's number.
    m_recentPlaceholder = new QAction(tr("Recent File"), this);
    m_recentPlaceholder->setData(ID_FILE_MRU_FILE1);
    m_recentPlaceholder->setEnabled(false);
    m_recentPlaceholder->setProperty("listed", true);
}

// Without a document the menu drops Save, Save As and the print commands, and Close moves from the
// top to just above Exit.
QMenu* MainMenus::CreateFileMenu(bool documentOpen)
{
    auto* file = new QMenu(tr("&File"), m_frame);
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

QMenu* MainMenus::CreateEditMenu()
{
    auto* edit = new QMenu(tr("&Edit"), m_frame);
    edit->addAction(m_commands[ID_EDIT_UNDO]);
    edit->addSeparator();
    edit->addActions({m_commands[ID_EDIT_CUT], m_commands[ID_EDIT_COPY], m_commands[ID_EDIT_PASTE]});
    return edit;
}

QMenu* MainMenus::CreateViewMenu()
{
    auto* view = new QMenu(tr("&View"), m_frame);
    QMenu* toolbars = view->addMenu(tr("&Toolbars"));
    toolbars->addAction(m_commands[ID_VIEW_TOOLBARS_EMPTY]);
    view->addAction(m_commands[ID_VIEW_STATUS_BAR]);
    QMenu* looks = view->addMenu(tr("&Application Look"));
    QMenu* office2007 = nullptr;
    for (const ApplicationLook& look : kApplicationLooks) {
        // The look actions have no rows in FrameCommands, so the caller must have added them to
        // the hash before this object is built; a missing one would come back null.
        QAction* action = m_commands[static_cast<int>(look.id)];
        // Relies on the Office 2007 looks having consecutive numbers, from BLUE to AQUA. Any look
        // numbered between them would land in the submenu too.
        if (look.id >= ID_VIEW_APPLOOK_2007_BLUE && look.id <= ID_VIEW_APPLOOK_2007_AQUA) {
            // Made at the first Office 2007 look, so the submenu stands where that look comes in
            // kApplicationLooks, and is absent if there is none.
            if (!office2007)
                office2007 = looks->addMenu(tr("Office 200&7"));
            office2007->addAction(action);
        } else {
            looks->addAction(action);
        }
    }
    return view;
}

QMenu* MainMenus::CreateWindowMenu()
{
    auto* window = new QMenu(tr("&Window"), m_frame);
    window->addActions({m_commands[ID_WINDOW_NEW], m_commands[ID_WINDOW_CASCADE], m_commands[ID_WINDOW_TILE_HORZ],
                        m_commands[ID_WINDOW_ARRANGE]});
    return window;
}

QMenu* MainMenus::CreateHelpMenu()
{
    auto* help = new QMenu(tr("&Help"), m_frame);
    help->addAction(m_commands[ID_APP_ABOUT]);
    return help;
}

void MainMenus::ReachMenuBarByKey()
{
    // F10 reaches the menu bar from the keyboard, whichever menus it shows.
    auto* menuKey = new QAction(m_frame);
    menuKey->setShortcut(QKeySequence(Qt::Key_F10));
    // The shortcut works only once the action is on a widget; it stays out of the menus.
    m_frame->addAction(menuKey);
    connect(menuKey, &QAction::triggered, this, [this] {
        QMenuBar* bar = m_frame->menuBar();
        // first() must not be called on an empty list, and the bar has no menus until ShowFor has
        // filled it.
        if (!bar->actions().isEmpty())
            bar->setActiveAction(bar->actions().first());
    });
}

void MainMenus::ShowFor(const QList<QMenu*>& viewMenus, bool documentActive)
{
    // A view's own menus win over documentActive: with an empty viewMenus and documentActive true
    // the result is m_menu129, with false m_menu128.
    const QList<QMenu*> menus = !viewMenus.isEmpty() ? viewMenus : documentActive ? m_menu129 : m_menu128;
    // Compares the menu pointers in order. Stopping here spares the bar a needless rebuild when
    // the active window changes but its menus do not.
    if (menus == m_shown)
        return;
    QMenuBar* bar = m_frame->menuBar();
    // Takes the menus off the bar without deleting them, so that a set can be shown again later.
    bar->clear();
    for (QMenu* menu : menus) {
        // Does nothing for menus attached before; it is here for a view's menus, which may be seen
        // for the first time.
        m_personalized->Attach(menu);
        bar->addMenu(menu);
    }
    m_shown = menus;
}

// Call this once even when there are no files: new actions are visible, so the blank entries show
// until this hides them. Two files give "&1 ..." and "&2 ...", hide the remaining entries and the
// placeholder. Files beyond the number of entries are not listed.
void MainMenus::ShowRecentFiles(const QStringList& files)
{
    for (int i = 0; i < m_recentFiles.size(); ++i) {
        QAction* entry = m_recentFiles[i];
        entry->setVisible(i < files.size());
        if (i < files.size()) {
            // The path is filled in last, so a percent sign and digit inside it are not taken for
            // a marker.
            entry->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(files[i]));
            entry->setProperty("path", files[i]);
        }
    }
    m_recentPlaceholder->setVisible(files.isEmpty());
}

}  // namespace mavo
