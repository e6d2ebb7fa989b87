#pragma once
// Lets the operator reorder a toolbar's buttons by dragging them with Alt held, and keeps
// the order in the settings for the next start.

#include <QObject>

#include <functional>

class QAction;
class QToolBar;

namespace mavo {

class ToolBarCustomizer : public QObject {
    Q_OBJECT
public:
    // The command number of each button's action is its data; `command` finds an action by it.
    ToolBarCustomizer(QToolBar* toolBar, std::function<QAction*(int id)> command);

    // Puts the stored order in place when it names exactly this toolbar's buttons.
    void RestoreOrder();
    void SaveOrder() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void WatchButtons();

    QToolBar* m_toolBar;
    std::function<QAction*(int id)> m_command;
    QAction* m_draggedButton = nullptr;
};

}  // namespace mavo
