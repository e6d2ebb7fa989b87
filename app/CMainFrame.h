#pragma once
// The program's one top-level window: menus, toolbar, status bar, the document tabs and the
// application looks; on its first paint it opens the scan and port windows.

#include <QHash>
#include <QMainWindow>
#include <QPointer>

class QActionGroup;
class QLabel;
class QMenu;
class QToolBar;

namespace mavo {

class CChildFrame;
class Cmavo_configApp;
class CScanView;
class DocumentArea;
class DocumentCommands;
class KeyStatePanes;
class MainMenus;
class PersonalizedMenus;
class ToolBarCustomizer;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    // The whole window, border and title bar included.
    static constexpr QSize kFrameSize{601, 548};

    explicit CMainFrame(Cmavo_configApp& app);

    // Makes the bars and applies the current look.
    bool Create();
    void OnViewLook(unsigned id);
    unsigned Look() const { return m_nLook; }

    DocumentArea* Documents() const { return m_documents; }
    CScanView* ScanView() const { return m_pScanView; }
    QAction* CommandAction(int commandId) const { return m_commands.value(commandId); }
    QToolBar* ToolBar() const { return m_toolBar; }
    QLabel* KeyPane(int paneId) const;
    // The menus the menu bar shows now.
    QList<QMenu*> ShownMenus() const;
    PersonalizedMenus* Personalization() const;
    void RefreshRecentFiles();
    // The session ends with nobody to answer: the windows are told, then the frame closes.
    // A dialog open then is cancelled first; the windows go once its event loop has ended.
    void EndSession();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void CreateCommands();
    void CreateToolBar();
    void CreateStatusBar();
    // Gives the menu bar, toolbar and status bar the current look's colours.
    void StyleBars();
    void OpenWorkingWindows();
    // Ends the session once no event loop at `level` or deeper runs any more.
    void EndSessionBelowLoopLevel(int level);
    void OnActiveFrameChanged(CChildFrame* frame);
    void FitFrameSize();

    Cmavo_configApp& m_app;
    QLabel* m_messagePane = nullptr;
    KeyStatePanes* m_keyPanes = nullptr;
    QToolBar* m_toolBar = nullptr;
    ToolBarCustomizer* m_toolBarCustomizer = nullptr;
    DocumentArea* m_documents = nullptr;
    unsigned m_nLook;
    QPointer<CScanView> m_pScanView;

    QHash<int, QAction*> m_commands;
    QActionGroup* m_looks = nullptr;
    MainMenus* m_menus = nullptr;
    DocumentCommands* m_documentCommands = nullptr;
};

}  // namespace mavo
