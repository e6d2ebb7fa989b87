/*
 * Shortens menus to their basic and already used commands, and brings back the rest on demand.
 * Attach hooks a menu once: each opening then collapses it, and hovering over the added arrow
 * entry or waiting a moment expands it. Choosing a command goes through NoteUse, which raises its
 * count and stores it, so the next Collapse keeps that command visible.
 */
#include "app/PersonalizedMenus.h"

#include "common/SettingsKeys.h"

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QStyle>
#include <QTimer>

namespace mavo {
namespace {

// Gives 0 for an action whose data holds no number, which the callers treat as not being a
// command.
int CommandOf(const QAction* action)
{
    bool ok = false;
    const int id = action->data().toInt(&ok);
    return ok ? id : 0;
}

}  // namespace

PersonalizedMenus::PersonalizedMenus(const QList<int>& basicCommands, QObject* parent)
    : QObject(parent), m_basic(basicCommands.begin(), basicCommands.end())
{
    QSettings settings;
    const QVariantMap stored = settings.value(setting::kCommandUsage).toMap();
    for (auto entry = stored.begin(); entry != stored.end(); ++entry)
        m_usage.insert(entry.key().toInt(), entry.value().toInt());
}

void PersonalizedMenus::Attach(QMenu* menu)
{
    // Marks the menu itself, so attaching it again adds no second arrow entry and does not count
    // each use twice.
    if (menu->property("personalized").toBool())
        return;
    menu->setProperty("personalized", true);
    // Its text is what a screen reader says of it; the arrow shows what it does.
    if (m_expandIconStyle != menu->style()) {
        m_expandIconStyle = menu->style();
        m_expandIcon = m_expandIconStyle->standardIcon(QStyle::SP_ArrowDown);
    }
    auto* expand = new QAction(m_expandIcon, tr("Expand"), menu);
    expand->setData(kExpandCommand);
    menu->addAction(expand);
    connect(expand, &QAction::hovered, menu, [this, menu] { Expand(menu); });
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        Collapse(menu);
        // Having the menu as context drops the timer if the menu is destroyed; the test inside
        // covers one closed before the delay is over.
        QTimer::singleShot(kExpandDelayMs, menu, [this, menu] {
            if (menu->isVisible())
                Expand(menu);
        });
    });
    // A submenu's command reaches every menu above it too: count it where it stands.
    connect(menu, &QMenu::triggered, this, [this, menu](QAction* action) {
        if (menu->actions().contains(action))
            NoteUse(action);
    });
    // Submenus are found only now: one added to the menu later has to be attached separately.
    for (QAction* action : menu->actions())
        if (action->menu())
            Attach(action->menu());
}

bool PersonalizedMenus::IsShownAtFirst(const QAction* action) const
{
    const int id = CommandOf(action);
    // Actions without a number have no usage to judge by, so they stay visible. Save As is not in
    // the basic list: it starts hidden, and a single use makes its count 1 and shows it from then
    // on.
    return id == 0 || m_basic.contains(id) || m_usage.value(id) > 0;
}

void PersonalizedMenus::Collapse(QMenu* menu)
{
    bool hidden = false;
    QAction* expand = nullptr;
    for (QAction* action : menu->actions()) {
        if (CommandOf(action) == kExpandCommand) {
            expand = action;
            continue;
        }
        if (action->isSeparator() || action->menu() || !action->property("listed").isNull())
            continue;
        const bool shown = IsShownAtFirst(action);
        action->setVisible(shown);
        hidden = hidden || !shown;
    }
    // The arrow appears only when something was really hidden.
    if (expand)
        expand->setVisible(hidden);
}

void PersonalizedMenus::Expand(QMenu* menu)
{
    for (QAction* action : menu->actions()) {
        if (CommandOf(action) == kExpandCommand)
            action->setVisible(false);
        else if (!action->isSeparator() && !action->menu() && action->property("listed").isNull())
            action->setVisible(true);
    }
}

void PersonalizedMenus::NoteUse(QAction* action)
{
    const int id = CommandOf(action);
    if (id <= 0)
        return;
    // A command not counted before starts from 0, so its first use gives 1.
    ++m_usage[id];
    QVariantMap stored;
    for (auto entry = m_usage.begin(); entry != m_usage.end(); ++entry)
        stored.insert(QString::number(entry.key()), entry.value());
    // The whole table is written at each use, with the numbers as text because QVariantMap keys
    // are strings; the constructor turns them back.
    QSettings().setValue(setting::kCommandUsage, stored);
}

}  // namespace mavo
