/*
 * Starts the program and runs the commands that belong to no single window. Start-up settles the
 * language, makes three document templates and then the main frame, links them and opens the files
 * named as arguments. Those files, the open dialog's and the recent list's all go through one
 * routine, which opens the document and then puts its path at the head of the stored list. The
 * driver, printer, frame and templates belong to this object; windows borrow them.
 */
#include "app/Cmavo_configApp.h"

#include "app/CAboutDlg.h"
#include "app/CMainFrame.h"
#include "app/Cmavo_configDoc.h"
#include "app/Cmavo_configView.h"
#include "app/DeviceCertificates.h"
#include "app/Icons.h"
#include "app/TerminationSignals.h"
#include "app/Translations.h"
#include "common/SettingsKeys.h"
#include "framework/CMultiDocTemplate.h"
#include "ports/CComConfigView.h"
#include "ports/LumoDriver.h"
#include "res/ResourceIds.h"
#include "scan/CScanView.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMenu>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QSettings>

#include <cstdio>

namespace mavo {
namespace {

// Only marks the text for translation under this class's context; the lookup happens where tr() is
// called, once a language is in place.
constexpr const char* kFailedToOpen = QT_TRANSLATE_NOOP("mavo::Cmavo_configApp", "Failed to open document.");

QString RecentFileKey(int number)
{
    return QStringLiteral("%1/File%2").arg(QString::fromLatin1(setting::kRecentFileList)).arg(number);
}

}  // namespace

Cmavo_configApp::Cmavo_configApp(std::unique_ptr<LumoDriver> driver) : m_driver(std::move(driver)) {}

// The frame goes first, while the templates, driver and printer its windows use still exist. Left
// to member destruction, it would outlive the templates deleted here.
Cmavo_configApp::~Cmavo_configApp()
{
    m_pMainFrame.reset();
    qDeleteAll(m_templates);
}

bool Cmavo_configApp::InitInstance(const QStringList& arguments)
{
    // Common controls, sockets and component libraries need no start-up here.
    QCoreApplication::setOrganizationName(QString::fromLatin1(kRegistryKey));
    // Both names must be set before the first default-made QSettings, which finds its store by
    // them.
    QCoreApplication::setApplicationName(QString::fromLatin1(kAppName));
    QApplication::setWindowIcon(ApplicationIcon());
    QStringList files = arguments;
    // Works on a copy and takes the option out of it, so the file loop below never meets "zh" or
    // "en" as a file name.
    const std::optional<InterfaceLanguage> language = TakeLanguageOption(files);
    if (!language) {
        std::fputs("mavo_config: --lang takes zh or en\n", stderr);
        return false;
    }
    // Must come before the windows are made, as tr() gives the text of the moment it is called.
    if (!InstallTranslations(*language)) {
        std::fputs("mavo_config: the English translation cannot be read\n", stderr);
        return false;
    }

    // Templates 129, 161 and 132: their menus are chosen by the frame from the active view.
    m_pDefaultTemplate = new CMultiDocTemplate(
        QStringLiteral("\nmavo_config\nmavo_config\n\n\nmavoconfig.Document\nmavo_config.Document"),
        DocumentIcon(129), [] { return new Cmavo_configDoc; },
        [this](CDocument* document) { return new Cmavo_configView(document, [this] { return Printer(); }); });
    m_pScanTemplate = new CMultiDocTemplate(
        QStringLiteral("\nscan\nscan\n\n\nscan.Document\nscan.Document"), DocumentIcon(161),
        [] { return new CScanDoc; }, [](CDocument* document) { return new CScanView(static_cast<CScanDoc*>(document)); });
    m_pComTemplate = new CMultiDocTemplate(
        QStringLiteral("\ncom\ncom\n\n\ncom.Document\ncom.Document"), DocumentIcon(132),
        [] { return new CComConfigDoc; },
        [this](CDocument* document) {
            // The view borrows the driver, which may be null; ownership stays with the
            // application.
            auto* view = new CComConfigView(static_cast<CComConfigDoc*>(document), m_driver.get());
            view->SetCertificateLook(LookAtDeviceCertificate);
            return view;
        });
    m_templates = {m_pDefaultTemplate, m_pScanTemplate, m_pComTemplate};

    m_pMainFrame = std::make_unique<CMainFrame>(*this);
    if (!m_pMainFrame->Create())
        return false;
    // Menu 130, registered for the program's context menus; nothing here shows it.
    auto* myMenu = new QMenu(QStringLiteral("My menu"), m_pMainFrame.get());
    // The menu holds the frame's own actions, so enabling or disabling one shows here too.
    for (const int id : {ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE})
        myMenu->addAction(m_pMainFrame->CommandAction(id));
    m_contextMenus.insert(QStringLiteral("My menu"), myMenu);
    // Needed before any document is opened, the files just below included.
    for (CMultiDocTemplate* docTemplate : m_templates)
        docTemplate->SetDocumentArea(m_pMainFrame->Documents());

    // A plain start opens nothing; file names open as placeholder documents.
    for (const QString& argument : files.mid(1)) {
        // The program's own name was skipped by mid(1), and options are passed over. The first
        // file that fails to open ends start-up.
        if (!argument.startsWith(QLatin1Char('-')) && !OpenFile(argument))
            return false;
    }
    m_pMainFrame->show();
    // Nobody can answer a question then: the program closes as its close command does.
    connect(new TerminationSignals(this), &TerminationSignals::Received, m_pMainFrame.get(), &CMainFrame::EndSession);
    return true;
}

int Cmavo_configApp::ExitInstance(int loopExitCode)
{
    return loopExitCode;
}

// Empty or absent slots are skipped, so File1 and File3 with nothing between them give a list of
// two.
QStringList Cmavo_configApp::RecentFiles() const
{
    QSettings settings;
    QStringList files;
    for (int i = 1; i <= kRecentFileCount; ++i) {
        const QString file = settings.value(RecentFileKey(i)).toString();
        if (!file.isEmpty())
            files.append(file);
    }
    return files;
}

void Cmavo_configApp::AddRecentFile(const QString& path)
{
    QStringList files = RecentFiles();
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Removing the path before putting it in front keeps it listed once: a, b, c becomes b, a, c
    // when b is opened.
    files.removeAll(absolute);
    files.prepend(absolute);
    QSettings settings;
    // Every slot is rewritten. Past the end of the list value() gives an empty string, which
    // clears the slot; names beyond the last slot drop off.
    for (int i = 1; i <= kRecentFileCount; ++i)
        settings.setValue(RecentFileKey(i), files.value(i - 1));
    if (m_pMainFrame)
        m_pMainFrame->RefreshRecentFiles();
}

bool Cmavo_configApp::OpenFile(const QString& path)
{
    // No kind of document names a file extension: every file opens in the first kind.
    if (!m_pDefaultTemplate->OpenDocumentFile(path)) {
        m_showMessage(m_pMainFrame.get(), tr(kFailedToOpen));
        return false;
    }
    // Reached only on success, so a file that fails to open leaves the list as it was.
    AddRecentFile(path);
    return true;
}

void Cmavo_configApp::OnAppAbout()
{
    CAboutDlg about(m_pMainFrame.get());
    about.exec();
}

void Cmavo_configApp::OnFileNew()
{
    QStringList names;
    for (CMultiDocTemplate* docTemplate : m_templates)
        names.append(docTemplate->GetDocString(CMultiDocTemplate::fileNewName));
    bool chosen = false;
    const QString name =
        QInputDialog::getItem(m_pMainFrame.get(), tr("New"), tr("&New"), names, 0, false, &chosen);
    if (!chosen)
        return;
    // The names were gathered in template order and the box is not editable, so the name's index
    // is also its template's.
    m_templates.at(names.indexOf(name))->OpenDocumentFile(QString());
}

void Cmavo_configApp::OnFileOpen()
{
    const QString path = QFileDialog::getOpenFileName(m_pMainFrame.get(), tr("Open"));
    if (!path.isEmpty())
        OpenFile(path);
}

void Cmavo_configApp::OnFilePrintSetup()
{
    QPageSetupDialog setup(Printer(), m_pMainFrame.get());
    setup.exec();
}

// Print Setup and the placeholder views share this one printer, so a page layout chosen there
// holds for later printing.
QPrinter* Cmavo_configApp::Printer()
{
    if (!m_printer)
        m_printer = std::make_unique<QPrinter>();
    return m_printer.get();
}

void Cmavo_configApp::OpenRecentFile(const QString& path)
{
    OpenFile(path);
}

}  // namespace mavo
