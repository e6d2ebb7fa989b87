#pragma once
// The application: its settings, the three kinds of document window, the main window, and
// the commands that belong to no window (About, New, Open, Print Setup, recent files).

#include "controls/AppMessageBox.h"

#include <QHash>
#include <QObject>
#include <QStringList>

#include <memory>

class QMenu;
class QPrinter;

namespace mavo {

class CMainFrame;
class CMultiDocTemplate;
class LumoDriver;

class Cmavo_configApp : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kRegistryKey = "BCGP AppWizard-Generated Applications";
    static constexpr const char* kAppName = "mavo_config";

    // The driver library may be missing (null): the port window then fails to initialise it.
    explicit Cmavo_configApp(std::unique_ptr<LumoDriver> driver);
    ~Cmavo_configApp() override;

    // Start-up; false ends the program.
    bool InitInstance(const QStringList& arguments);
    // The end, after the event loop: answers the loop's exit code.
    int ExitInstance(int loopExitCode);
    // Message boxes of the application itself; tests put their own in place.
    void SetMessageBoxFunction(MessageBoxFunction show) { m_showMessage = std::move(show); }

    CMainFrame* MainFrame() const { return m_pMainFrame.get(); }
    // A context menu registered by name ("My menu": Cut, Copy, Paste); null when none is.
    QMenu* ContextMenu(const QString& name) const { return m_contextMenus.value(name); }
    QStringList RecentFiles() const;

    void OnAppAbout();
    void OnFileNew();
    void OnFileOpen();
    void OnFilePrintSetup();
    void OpenRecentFile(const QString& path);

    // Not owned here past start-up in the framework the program was first written for; here
    // the application keeps them for its whole life.
    CMultiDocTemplate* m_pDefaultTemplate = nullptr;
    CMultiDocTemplate* m_pScanTemplate = nullptr;
    CMultiDocTemplate* m_pComTemplate = nullptr;

private:
    bool OpenFile(const QString& path);
    // Made on first use: a printer loads the print system (CUPS and its network and TLS
    // libraries, some 4 MB resident), which a start that prints nothing does without.
    QPrinter* Printer();
    void AddRecentFile(const QString& path);

    std::unique_ptr<LumoDriver> m_driver;
    MessageBoxFunction m_showMessage = ShowAppMessageBox;
    std::unique_ptr<QPrinter> m_printer;
    std::unique_ptr<CMainFrame> m_pMainFrame;
    QList<CMultiDocTemplate*> m_templates;
    QHash<QString, QMenu*> m_contextMenus;
};

}  // namespace mavo
