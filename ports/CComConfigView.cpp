/*
 * Shows the port table as a list with buttons, menus and a link state column, and leaves the
 * decisions to m_core. Clicks and commands go to the core, which works back through this view's
 * methods for rows, texts, selection, dialogs and messages. The constructor makes the widgets and
 * then the commands; OnInitialUpdate starts the core's work and afterwards the timer that keeps
 * the link column current. The port monitor is the one window the view opens by itself, for the
 * port the core names.
 */
#include "ports/CComConfigView.h"

#include "common/Substitute.h"
#include "common/Utf8.h"
#include "controls/CListCtrlEx.h"
#include "lumo/ServiceClient.h"
#include "ports/CConfigDlg.h"
#include "ports/CPortMonitorDlg.h"
#include "res/ResourceIds.h"
#include "res/Strings.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

#include <cstdlib>

namespace mavo {
namespace {

// Dialog units, like the rectangles in CreateControls. The list and the Save button both end at
// 379 (7 + 372 and 329 + 50), which leaves a margin of 7 to the right edge.
constexpr QSize kFormSizeDu{386, 269};
// The link state column follows the port service this often while the window shows.
constexpr int kLinkRefreshMs = 1000;
// Counted from 0 and the last column. SetRowTexts fills columns 1 to 4 and leaves this one to
// SetLinkText.
constexpr int kLinkColumn = 5;

QPushButton* MakeButton(QWidget* parent, int id, const char* text, const QRect& geometry)
{
    auto* button = new QPushButton(TrQ(text), parent);
    button->setObjectName(QStringLiteral("button%1").arg(id));
    button->setGeometry(geometry);
    return button;
}

}  // namespace

// The core gets this view before any widget exists. The controls must come before the commands,
// since CreateCommands hooks its menu to m_list. The default exit is std::_Exit, which ends the
// process without running destructors or exit handlers.
CComConfigView::CComConfigView(CComConfigDoc* document, LumoDriver* driver, QWidget* parent)
    : CFormView(document, kFormSizeDu, parent), m_ask(AskAppQuestion), m_exit([](int status) { std::_Exit(status); }), m_core(*this, driver)
{
    CreateControls();
    CreateCommands();
}

CComConfigView::~CComConfigView() = default;

void CComConfigView::CreateControls()
{
    const DialogUnits units = TemplateUnits();

    // Created in the form's tab order.
    m_list = new CListCtrlEx(this);
    m_list->setObjectName(QStringLiteral("list%1").arg(IDC_PORT_LIST));
    m_list->setAccessibleName(TrQ(text::kPortListName));
    m_list->setGeometry(units.Rect(7, 10, 372, 231));
    m_deleteButton = MakeButton(this, IDC_DELETE_BUTTON, text::kDeleteButton, units.Rect(247, 248, 50, 14));
    m_saveButton = MakeButton(this, IDC_SAVE_BUTTON, text::kSaveButton, units.Rect(329, 248, 50, 14));
    m_configureButton = MakeButton(this, IDC_CONFIGURE_BUTTON, text::kConfigureButton, units.Rect(175, 248, 50, 14));

    connect(m_configureButton, &QPushButton::clicked, this, [this] { m_core.Configure(); });
    connect(m_deleteButton, &QPushButton::clicked, this, [this] { m_core.Delete(); });
    connect(m_saveButton, &QPushButton::clicked, this, [this] { m_core.Save(); });
    // The view only turns the point into a cell; what a click on that cell means is up to the
    // core.
    connect(m_list, &CListCtrlEx::Clicked, this, [this](QPoint at) { m_core.OnClick(m_list->HitTestCell(at)); });
    connect(m_list, &CListCtrlEx::DoubleClicked, this,
            [this](QPoint at) { m_core.OnDoubleClick(m_list->HitTestCell(at)); });
}

void CComConfigView::CreateCommands()
{
    const auto command = [this](const char* text, int id) {
        auto* action = new QAction(TrQ(text), this);
        action->setData(id);
        return action;
    };
    m_configureAction = command(text::kConfigureButton, ID_CONFIGURE);
    m_deleteAction = command(text::kDeleteButton, ID_DELETE);
    m_saveAction = command(text::kSaveButton, ID_SAVE);
    // No window handles this command, so it stays disabled.
    m_aboutAction = command(text::kAboutItem, ID_HELP_ABOUT_PORTS);
    m_aboutAction->setEnabled(false);
    connect(m_configureAction, &QAction::triggered, this, [this] { m_core.Configure(); });
    connect(m_deleteAction, &QAction::triggered, this, [this] { m_core.Delete(); });
    connect(m_saveAction, &QAction::triggered, this, [this] { m_core.Save(); });
    m_monitorAction = command(text::kMonitorCommand, ID_PORT_MONITOR);
    connect(m_monitorAction, &QAction::triggered, this, [this] { OpenMonitor(); });

    auto* settingsMenu = new QMenu(TrQ(text::kSettingsMenu));
    settingsMenu->addActions({m_configureAction, m_deleteAction, m_saveAction});
    settingsMenu->addSeparator();
    settingsMenu->addAction(m_monitorAction);
    // The list's own menu, on the port under the pointer.
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
        // The click goes to the core before the menu opens, so the commands act on the port under
        // the pointer and not on the one chosen earlier.
        m_core.OnClick(m_list->HitTestCell(at));
        QMenu menu(this);
        menu.addActions({m_configureAction, m_deleteAction, m_monitorAction});
        // A scroll area reports this position in its viewport's coordinates, so the viewport has
        // to map it. The call returns when the menu closes, which is why the menu can live on the
        // stack.
        menu.exec(m_list->viewport()->mapToGlobal(at));
    });
    auto* helpMenu = new QMenu(TrQ(text::kHelpMenu));
    helpMenu->addAction(m_aboutAction);
    SetMenus({settingsMenu, helpMenu});
    // Comes last because it uses the actions made above and asks the core for their first states.
    UpdateCommandStates();
}

QAction* CComConfigView::CommandAction(int commandId) const
{
    switch (commandId) {
    case ID_CONFIGURE:
        return m_configureAction;
    case ID_DELETE:
        return m_deleteAction;
    case ID_SAVE:
        return m_saveAction;
    case ID_HELP_ABOUT_PORTS:
        return m_aboutAction;
    case ID_PORT_MONITOR:
        return m_monitorAction;
    default:
        return nullptr;
    }
}

QPushButton* CComConfigView::Button(int controlId) const
{
    switch (controlId) {
    case IDC_CONFIGURE_BUTTON:
        return m_configureButton;
    case IDC_DELETE_BUTTON:
        return m_deleteButton;
    case IDC_SAVE_BUTTON:
        return m_saveButton;
    default:
        return nullptr;
    }
}

void CComConfigView::OpenMonitor()
{
    const auto com = m_core.MonitorablePort();
    if (!com)
        return;
    // One reason serves both steps: if choosing the layout fails, Start is not called and the
    // message words that failure, otherwise it words the one Start was given to fill.
    lumo::Reason error;
    const lumo::ServiceLayout layout = lumo::ChosenLayout(error);
    auto* monitor = new CPortMonitorDlg(*com, layout.runDirectory, this);
    if (!error.Empty() || !monitor->Start(error)) {
        // The monitor was not shown yet, and without this it would stay as a child of the view.
        // One that starts is left open beside the window and goes with the view at the latest.
        delete monitor;
        ShowMessage(QString::fromStdString(Substitute(Tr(text::kMonitorFailed), {lumo::Worded(error)})));
        return;
    }
    monitor->show();
}

void CComConfigView::OnDestroy()
{
    // When the session is ending, the core's closing work is skipped.
    if (!m_bSessionEnding)
        m_core.OnDestroy();
}

void CComConfigView::OnInitialUpdate()
{
    m_core.OnFirstPaint();
    // Without an initialised core or a sixth column there is no link state to show, so no timer is
    // started.
    if (!m_core.IsInitialized() || m_list->GetColumnCount() <= kLinkColumn)
        return;
    // Fills the column at once; the timer's first turn comes only after a full kLinkRefreshMs.
    m_core.RefreshLinkStates();
    m_linkRefresh = new QTimer(this);
    connect(m_linkRefresh, &QTimer::timeout, this, [this] {
        if (isVisible())
            m_core.RefreshLinkStates();
    });
    m_linkRefresh->start(kLinkRefreshMs);
}

std::uintptr_t CComConfigView::WindowHandle() const
{
    // Unlike winId(), this does not force a native window for the view; it gives the nearest
    // native parent's handle if the view has none.
    return static_cast<std::uintptr_t>(effectiveWinId());
}

void CComConfigView::DriverInitFailed(const std::string& message)
{
    // Written before the message box, which may hold the program until somebody answers it. The
    // default m_exit does not return, so nothing after this call runs in that case.
    std::fprintf(stderr, "mavo_config: %s\n", message.c_str());
    ShowMessage(QString::fromStdString(message));
    m_exit(1);
}

void CComConfigView::SaveFailed(const std::string& reason)
{
    ShowMessage(QString::fromStdString(Substitute(Tr(text::kSaveFailed), {reason})));
}

void CComConfigView::AddListColumns()
{
    m_list->InsertColumn(0, TrQ(text::kColumnPortName), 60);
    m_list->InsertColumn(1, TrQ(text::kColumnIp), 110);
    m_list->InsertColumn(2, TrQ(text::kColumnDevicePort), 60);
    m_list->InsertColumn(3, TrQ(text::kColumnNotifyMode), 80);
    m_list->InsertColumn(4, TrQ(text::kColumnKeepAlive), 75);
    m_list->InsertColumn(kLinkColumn, TrQ(text::kColumnLinkState), 120);
    m_list->SetFullRowSelect(true);
    m_list->SetGridLines(true);
    // Other columns get an empty tip. The text is asked from the core for each tip, so it follows
    // the state at that moment.
    m_list->SetTipSource([this](int row, int column) {
        return column == kLinkColumn ? Qs(m_core.LinkTip(row)) : QString();
    });
}

void CComConfigView::AppendRow(const std::string& portName)
{
    // The new row goes to the end with its name alone; the other columns are set by SetRowTexts
    // and SetLinkText.
    m_list->InsertItem(m_list->GetItemCount(), Qs(portName));
}

void CComConfigView::SetRowTexts(int row, const std::array<std::string, 4>& texts)
{
    // The texts start one column in: texts[0] goes to column 1 and texts[3] to column 4. Column 0
    // keeps the port name from AppendRow.
    for (int column = 1; column <= 4; ++column)
        m_list->SetItemText(row, column, Qs(texts[static_cast<std::size_t>(column - 1)]));
}

void CComConfigView::SetLinkText(int row, const std::string& text)
{
    m_list->SetItemText(row, kLinkColumn, Qs(text));
}

void CComConfigView::SelectRow(int row)
{
    m_list->selectRow(row);
}

int CComConfigView::SelectedRow() const
{
    return m_list->GetSelectedRow();
}

void CComConfigView::EnableButton(int controlId, bool enable)
{
    // An id that is none of the three buttons is passed over.
    if (QPushButton* button = Button(controlId))
        button->setEnabled(enable);
}

// Sets the actions only, which the menu bar and the list's own menu share; the buttons are
// switched through EnableButton. The About action is left disabled.
void CComConfigView::UpdateCommandStates()
{
    m_configureAction->setEnabled(m_core.CanConfigure());
    m_deleteAction->setEnabled(m_core.CanDelete());
    m_saveAction->setEnabled(m_core.IsUnsaved());
    m_monitorAction->setEnabled(m_core.MonitorablePort().has_value());
}

bool CComConfigView::RunConfigDialog(SPortRecord& record, SettingsDraft& settings)
{
    // The dialog works on the caller's record and draft through these pointers, so both must
    // outlive it. The result tells only whether it was accepted.
    CConfigDlg dialog(&record, &settings, this);
    dialog.SetMessageBoxFunction(MessageBox());
    dialog.SetCertificateLook(m_look);
    return dialog.DoModal() == QDialog::Accepted;
}

bool CComConfigView::AskSaveChanges()
{
    // Asked through m_ask, so a replaced question function answers here too.
    return m_ask(this, TrQ(text::kSaveQuestion));
}

}  // namespace mavo
