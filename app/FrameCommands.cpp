/*
 * Turns a constant table of commands into QActions, which other classes then find by number.
 * CreateFrameActions walks the table once, translating the texts, gathering the keys and deriving
 * the enabled and checked states from the row's CommandUse. It attaches no behaviour: whoever
 * receives the hash connects the actions. A new command therefore needs a row here and a
 * connection elsewhere.
 */
#include "app/FrameCommands.h"

#include "res/ResourceIds.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyCombination>
#include <QWidget>

namespace mavo {
namespace {

// Decides an action's first state: Acted and Toggle start enabled, Inert and ShownOnly disabled.
// Inert differs from ShownOnly in that its action is also added to the frame itself.
enum class CommandUse {
    Acted,      // the frame or the application acts on it
    Inert,      // nothing here acts on it, so it stays disabled; its keys are the frame's still
    ShownOnly,  // disabled, there only to be seen
    Toggle,     // on and off, on at first
};

struct FrameCommand {
    int id;
    const char* text;       // in the frame's translation context; none when null
    const char* statusTip;  // likewise
    // This key comes first in the action's shortcut list, which makes it the primary one that
    // menus display; otherKey is an alternative.
    QKeyCombination key;    // Qt::Key_unknown for none
    QKeyCombination otherKey;
    CommandUse use;
};

// Must equal the context written out in each QT_TRANSLATE_NOOP above the lookup, since a
// translation is found by context and text together.
constexpr const char* kContext = "mavo::CMainFrame";
constexpr QKeyCombination kNoKey = Qt::Key_unknown;

// Open, Save and Print name their keys in the menu, but the accelerator table has none of them.
constexpr FrameCommand kCommands[] = {
    {ID_FILE_NEW, QT_TRANSLATE_NOOP("mavo::CMainFrame", "&New"),
     QT_TRANSLATE_NOOP("mavo::CMainFrame", "Create a new document"), Qt::CTRL | Qt::Key_N, kNoKey, CommandUse::Acted},
    {ID_FILE_OPEN, QT_TRANSLATE_NOOP("mavo::CMainFrame", "&Open...\tCtrl+O"),
     QT_TRANSLATE_NOOP("mavo::CMainFrame", "Open an existing document"), kNoKey, kNoKey, CommandUse::Acted},
    {ID_FILE_CLOSE, QT_TRANSLATE_NOOP("mavo::CMainFrame", "&Close"),
     QT_TRANSLATE_NOOP("mavo::CMainFrame", "Close the active document"), kNoKey, kNoKey, CommandUse::Acted},
    {ID_FILE_SAVE, QT_TRANSLATE_NOOP("mavo::CMainFrame", "&Save\tCtrl+S"),
     QT_TRANSLATE_NOOP("mavo::CMainFrame", "Save the active document"), kNoKey, kNoKey, CommandUse::Acted},
    {ID_FILE_SAVE_AS, QT_TRANSLATE_NOOP("mavo::CMainFrame", "Save &As..."),
     QT_TRANSLATE_NOOP("mavo::CMainFrame", "Save the active document with a new name"), kNoKey, kNoKey,
     CommandUse::Acted},
    {ID_FILE_PRINT, QT_TRANSLATE_NOOP("mavo::CMainFrame", "&Print...\tCtrl+P"),
     QT_TRANSLATE_NOOP("mavo::CMainFrame", "Print the active document"), kNoKey, kNoKey, CommandUse::Acted},
    {ID_FILE_PRINT_PREVIEW, QT_TRANSLATE_NOOP("mavo::CMainFrame", "Print Pre&view"),
     QT_TRANSLATE_NOOP("mavo::CMainFrame", "Display full pages"), kNoKey, kNoKey, CommandUse::Acted},
    {ID_FILE_PRINT_SETUP, QT_TRANSLATE_NOOP("mavo::CMainFrame", "P&rint Setup..."),
     QT_TRANSLATE_NOOP("mavo::CMainFrame", "Change the printer and printing options"), kNoKey, kNoKey,
     CommandUse::Acted},
    {ID_APP_EXIT, QT_TRANSLATE_NOOP("mavo::CMainFrame", "E&xit"),
     QT_TRANSLATE_NOOP("mavo::CMainFrame", "Quit the application"), kNoKey, kNoKey, CommandUse::Acted},
    {ID_EDIT_UNDO, QT_TRANSLATE_NOOP("mavo::CMainFrame", "&Undo"), nullptr, Qt::CTRL | Qt::Key_Z,
     Qt::ALT | Qt::Key_Backspace, CommandUse::Inert},
    {ID_EDIT_CUT, QT_TRANSLATE_NOOP("mavo::CMainFrame", "Cu&t"), nullptr, Qt::CTRL | Qt::Key_X,
     Qt::SHIFT | Qt::Key_Delete, CommandUse::Inert},
    {ID_EDIT_COPY, QT_TRANSLATE_NOOP("mavo::CMainFrame", "&Copy"), nullptr, Qt::CTRL | Qt::Key_C,
     Qt::CTRL | Qt::Key_Insert, CommandUse::Inert},
    {ID_EDIT_PASTE, QT_TRANSLATE_NOOP("mavo::CMainFrame", "&Paste"), nullptr, Qt::CTRL | Qt::Key_V,
     Qt::SHIFT | Qt::Key_Insert, CommandUse::Inert},
    {ID_NEXT_PANE, nullptr, nullptr, Qt::Key_F6, kNoKey, CommandUse::Inert},
    {ID_PREV_PANE, nullptr, nullptr, Qt::SHIFT | Qt::Key_F6, kNoKey, CommandUse::Inert},
    {ID_WINDOW_NEW, QT_TRANSLATE_NOOP("mavo::CMainFrame", "&New Window"), nullptr, kNoKey, kNoKey, CommandUse::Acted},
    {ID_WINDOW_CASCADE, QT_TRANSLATE_NOOP("mavo::CMainFrame", "&Cascade"), nullptr, kNoKey, kNoKey, CommandUse::Acted},
    {ID_WINDOW_TILE_HORZ, QT_TRANSLATE_NOOP("mavo::CMainFrame", "&Tile"), nullptr, kNoKey, kNoKey, CommandUse::Acted},
    {ID_WINDOW_ARRANGE, QT_TRANSLATE_NOOP("mavo::CMainFrame", "&Arrange Icons"), nullptr, kNoKey, kNoKey,
     CommandUse::Acted},
    {ID_APP_ABOUT, QT_TRANSLATE_NOOP("mavo::CMainFrame", "&About mavo_config..."),
     QT_TRANSLATE_NOOP("mavo::CMainFrame", "Display program information, version number and copyright"), kNoKey,
     kNoKey, CommandUse::Acted},
    {ID_VIEW_TOOLBARS_EMPTY, nullptr, nullptr, kNoKey, kNoKey, CommandUse::ShownOnly},
    {ID_VIEW_STATUS_BAR, QT_TRANSLATE_NOOP("mavo::CMainFrame", "&Status Bar"), nullptr, kNoKey, kNoKey,
     CommandUse::Toggle},
};

// The lookup happens when this is called, so translators have to be installed before the actions
// are created. Null gives an empty string.
QString Translated(const char* text)
{
    return text ? QCoreApplication::translate(kContext, text) : QString();
}

}  // namespace

// The numbers in the table must be unique: a second row with the same number would replace the
// first in the hash, while both actions would live on as children of the frame.
QHash<int, QAction*> CreateFrameActions(QWidget* frame)
{
    QHash<int, QAction*> actions;
    for (const FrameCommand& command : kCommands) {
        auto* action = new QAction(Translated(command.text), frame);
        // PersonalizedMenus reads the number back from here to count uses and to decide what a
        // collapsed menu shows.
        action->setData(command.id);
        action->setStatusTip(Translated(command.statusTip));
        QList<QKeySequence> keys;
        // key() leaves out the modifiers, so the test sees the bare key. Undo ends up with Ctrl+Z
        // and Alt+Backspace, New with Ctrl+N alone, and Close with an empty list.
        for (const QKeyCombination key : {command.key, command.otherKey})
            if (key.key() != Qt::Key_unknown)
                keys.append(QKeySequence(key));
        action->setShortcuts(keys);
        action->setEnabled(command.use == CommandUse::Acted || command.use == CommandUse::Toggle);
        action->setCheckable(command.use == CommandUse::Toggle);
        // Nothing is connected to the new action yet, so switching it on here runs no handler.
        action->setChecked(command.use == CommandUse::Toggle);
        // A shortcut belongs to the widgets its action is added to, and being the frame's child is
        // not enough. Without this, F6 and Shift+F6, whose actions MainMenus puts in no menu,
        // would be tied to no widget.
        if (command.use == CommandUse::Inert)
            frame->addAction(action);
        actions.insert(command.id, action);
    }
    return actions;
}

}  // namespace mavo
