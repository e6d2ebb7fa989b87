#pragma once
// Menus that first show their basic commands and the ones the operator has used, and show
// the rest when the operator expands the menu or keeps it open a moment.

#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSet>

class QStyle;

class QAction;
class QMenu;

namespace mavo {

class PersonalizedMenus : public QObject {
    Q_OBJECT
public:
    static constexpr int kExpandDelayMs = 1500;
    static constexpr int kExpandCommand = -1;

    PersonalizedMenus(const QList<int>& basicCommands, QObject* parent);

    // Personalises a menu and its submenus.
    void Attach(QMenu* menu);
    bool IsShownAtFirst(const QAction* action) const;

private:
    void Collapse(QMenu* menu);
    void Expand(QMenu* menu);
    void NoteUse(QAction* action);

    QSet<int> m_basic;
    QHash<int, int> m_usage;  // kept in the settings across runs
    // One icon for every menu's Expand item while the style stays: the style draws a new set
    // of images on each request, some 100 KB a menu.
    QIcon m_expandIcon;
    QPointer<QStyle> m_expandIconStyle;
};

}  // namespace mavo
