#pragma once
// The main frame's menus: 128 while no document window is active, 129 while one is, or the
// active view's own; the recent-files list that both File menus carry; and which of them the
// menu bar shows, personalised.

#include <QHash>
#include <QList>
#include <QObject>

class QAction;
class QMainWindow;
class QMenu;

namespace mavo {

class PersonalizedMenus;

class MainMenus : public QObject {
    Q_OBJECT
public:
    // Builds both from the frame's actions, found by their command numbers.
    MainMenus(const QHash<int, QAction*>& commands, QMainWindow* frame);

    // The active view's own menus if it has any; else 129 while a document window is active.
    void ShowFor(const QList<QMenu*>& viewMenus, bool documentActive);
    QList<QMenu*> Shown() const { return m_shown; }
    PersonalizedMenus* Personalization() const { return m_personalized; }
    // Lists the files, most recent first; a disabled entry stands for none.
    void ShowRecentFiles(const QStringList& files);

signals:
    void RecentFileChosen(const QString& path);

private:
    void CreateRecentFiles();
    QMenu* CreateFileMenu(bool documentOpen);
    QMenu* CreateEditMenu();
    QMenu* CreateViewMenu();
    QMenu* CreateWindowMenu();
    QMenu* CreateHelpMenu();
    void ReachMenuBarByKey();

    QHash<int, QAction*> m_commands;
    QMainWindow* m_frame;
    PersonalizedMenus* m_personalized;
    QList<QAction*> m_recentFiles;
    QAction* m_recentPlaceholder = nullptr;
    QList<QMenu*> m_menu128;
    QList<QMenu*> m_menu129;
    QList<QMenu*> m_shown;
};

}  // namespace mavo
