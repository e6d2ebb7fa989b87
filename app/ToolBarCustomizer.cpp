/*
 * Filters the mouse events of the toolbar's buttons so that an Alt+left drag moves a button
 * instead of pressing it. The press remembers the button's action, and the release finds the
 * action under the pointer, moves the dragged one there and saves the order. RestoreOrder checks a
 * saved order against the toolbar's present buttons before it rebuilds anything.
 */
#include "app/ToolBarCustomizer.h"

#include "common/SettingsKeys.h"

#include <QAction>
#include <QMouseEvent>
#include <QSettings>
#include <QToolBar>
#include <QToolButton>

#include <utility>

namespace mavo {

ToolBarCustomizer::ToolBarCustomizer(QToolBar* toolBar, std::function<QAction*(int id)> command)
    : QObject(toolBar), m_toolBar(toolBar), m_command(std::move(command))
{
    WatchButtons();
}

// Has to run after each change of the toolbar, because an action put back gets a new button
// without the filter. Installing the filter again on a button that kept it does not make it run
// twice.
void ToolBarCustomizer::WatchButtons()
{
    for (QAction* action : m_toolBar->actions())
        if (QWidget* button = m_toolBar->widgetForAction(action))
            button->installEventFilter(this);
}

bool ToolBarCustomizer::eventFilter(QObject* watched, QEvent* event)
{
    auto* button = qobject_cast<QToolButton*>(watched);
    if (!button || button->parent() != m_toolBar)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !(mouse->modifiers() & Qt::AltModifier))
            return false;
        m_draggedButton = button->defaultAction();
        // Taking the press keeps the button from going down, so a drag does not trigger its
        // command.
        return m_draggedButton != nullptr;
    }
    case QEvent::MouseMove:
        return m_draggedButton != nullptr;
    case QEvent::MouseButtonRelease: {
        // The drag ends with this release wherever it lands, even outside the toolbar.
        QAction* dragged = std::exchange(m_draggedButton, nullptr);
        if (!dragged)
            return false;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // The button that got the press also gets the release, so the target has to come from the
        // global position.
        QAction* target = m_toolBar->actionAt(m_toolBar->mapFromGlobal(mouse->globalPosition().toPoint()));
        if (!target || target == dragged)
            return true;
        const QList<QAction*> actions = m_toolBar->actions();
        const bool rightwards = actions.indexOf(target) > actions.indexOf(dragged);
        m_toolBar->removeAction(dragged);
        // `actions` still holds the order from before the removal. With A B C D, A dropped on C
        // goes before D, giving B C A D; D dropped on B goes before B, giving A D B C. Past the
        // last action the value is null, and insertAction then appends.
        m_toolBar->insertAction(rightwards ? actions.value(actions.indexOf(target) + 1, nullptr) : target, dragged);
        WatchButtons();
        SaveOrder();
        return true;
    }
    default:
        return false;
    }
}

void ToolBarCustomizer::SaveOrder() const
{
    QVariantList order;
    for (QAction* action : m_toolBar->actions())
        order.append(action->isSeparator() ? 0 : action->data().toInt());
    QSettings().setValue(setting::kToolBarOrder, order);
}

void ToolBarCustomizer::RestoreOrder()
{
    const QVariantList order = QSettings().value(setting::kToolBarOrder).toList();
    QList<QAction*> buttons;
    for (QAction* action : m_toolBar->actions())
        if (!action->isSeparator())
            buttons.append(action);
    QList<QAction*> restored;
    // The whole order is checked before the toolbar is cleared, so a refused one leaves the
    // buttons as they were.
    for (const QVariant& id : order) {
        if (id.toInt() == 0)
            continue;
        QAction* action = m_command(id.toInt());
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
            m_toolBar->addAction(m_command(id.toInt()));
    }
    WatchButtons();
}

}  // namespace mavo
