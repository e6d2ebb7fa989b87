/*
 * Connects the operator, the UDP socket and the timers to m_core, which runs the scan and the
 * temporary address assignment. Clicks, menu commands, timer ticks and waiting datagrams become
 * calls on the core; the core answers through two privately inherited interfaces, one that sends,
 * receives and runs timers, one that updates list, status and commands. Devices are known to the
 * core by index, and that index is stored with each list row so that a selected row can be turned
 * back into a device. The controls are held while a scan or an assignment runs and are freed by
 * the event that ends it.
 */
#include "scan/CScanView.h"

#include "common/Utf8.h"
#include "controls/CListCtrlEx.h"
#include "res/ResourceIds.h"
#include "res/Strings.h"
#include "scan/CChangeIpDlg.h"
#include "scan/CRangeScanDlg.h"
#include "scan/ScanTexts.h"

#include <QAccessible>
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

namespace mavo {
namespace {

constexpr QSize kFormSizeDu{386, 268};

}  // namespace

// The core receives this object twice, once as its transport and once as its event sink.
CScanView::CScanView(CScanDoc* document, DatagramEndpoint destination, int receiveBufferBytes, QWidget* parent)
    : CFormView(document, kFormSizeDu, parent),
      m_destination(destination),
      m_receiveBufferBytes(receiveBufferBytes),
      m_core(*this, *this)
{
    // The controls must come before the commands: CreateCommands ends in UpdateCommandStates,
    // which asks the list for its selected row.
    CreateControls();
    CreateCommands();
    m_dlgChangeIp = new CChangeIpDlg(this);

    m_scanTimer = new QTimer(this);
    m_tempIpTimer = new QTimer(this);
    m_rangeTimer = new QTimer(this);
    m_rangeTimer->setTimerType(Qt::PreciseTimer);  // it paces the range search's requests
    // All three timers enter the core through one method and are told apart by the id, the same id
    // the core passes to StartTimer and StopTimer.
    connect(m_scanTimer, &QTimer::timeout, this, [this] { m_core.OnTimer(kScanTimer); });
    connect(m_tempIpTimer, &QTimer::timeout, this, [this] { m_core.OnTimer(kTempIpTimer); });
    connect(m_rangeTimer, &QTimer::timeout, this, [this] { m_core.OnTimer(kRangeTimer); });
}

CScanView::~CScanView() = default;

void CScanView::CreateControls()
{
    const DialogUnits units = TemplateUnits();

    // Created in the form's tab order.
    m_list = new CListCtrlEx(this);
    m_list->setObjectName(QStringLiteral("list%1").arg(IDC_DEVICE_LIST));
    m_list->setAccessibleName(TrQ(text::kDeviceListName));
    m_list->setGeometry(units.Rect(7, 7, 372, 231));

    m_scanButton = new QPushButton(TrQ(text::kScanButton), this);
    m_scanButton->setObjectName(QStringLiteral("button%1").arg(IDC_SCAN_BUTTON));
    m_scanButton->setGeometry(units.Rect(243, 246, 50, 14));

    m_tempIpButton = new QPushButton(TrQ(text::kTempIpButton), this);
    m_tempIpButton->setObjectName(QStringLiteral("button%1").arg(IDC_TEMP_IP_BUTTON));
    m_tempIpButton->setGeometry(units.Rect(329, 246, 50, 14));

    m_status = new QLineEdit(this);
    m_status->setObjectName(QStringLiteral("edit%1").arg(IDC_SCAN_STATUS));
    m_status->setAccessibleName(TrQ(text::kStatusName));
    m_status->setReadOnly(true);
    m_status->setEnabled(false);
    m_status->setGeometry(units.Rect(7, 246, 198, 14));

    connect(m_scanButton, &QPushButton::clicked, this, [this] { m_core.Scan(); });
    connect(m_tempIpButton, &QPushButton::clicked, this, &CScanView::OnAssignTempIp);
    // The temporary address command depends on a selected row, so its state is worked out again at
    // each change of selection.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { UpdateCommandStates(); });
}

void CScanView::CreateCommands()
{
    m_scanAction = new QAction(TrQ(text::kScanButton), this);
    m_scanAction->setData(ID_SCAN);
    m_tempIpAction = new QAction(TrQ(text::kTempIpButton), this);
    m_tempIpAction->setData(ID_TEMP_IP);
    // No window handles this command, so it stays disabled.
    m_aboutAction = new QAction(TrQ(text::kAboutItem), this);
    m_aboutAction->setData(ID_HELP_ABOUT_SCAN);
    m_aboutAction->setEnabled(false);
    // Beyond the broadcast: the same search, address by address, across routers.
    m_rangeAction = new QAction(TrQ(text::kRangeScanItem), this);
    m_rangeAction->setData(ID_SCAN_RANGES);
    connect(m_rangeAction, &QAction::triggered, this, &CScanView::OnScanRanges);
    connect(m_scanAction, &QAction::triggered, this, [this] { m_core.Scan(); });
    connect(m_tempIpAction, &QAction::triggered, this, &CScanView::OnAssignTempIp);

    auto* scanMenu = new QMenu(TrQ(text::kScanMenu));
    scanMenu->addAction(m_scanAction);
    scanMenu->addAction(m_rangeAction);
    auto* settingsMenu = new QMenu(TrQ(text::kSettingsMenu));
    settingsMenu->addAction(m_tempIpAction);
    auto* helpMenu = new QMenu(TrQ(text::kHelpMenu));
    helpMenu->addAction(m_aboutAction);
    SetMenus({scanMenu, settingsMenu, helpMenu});
    UpdateCommandStates();
}

QAction* CScanView::CommandAction(int commandId) const
{
    switch (commandId) {
    case ID_SCAN:
        return m_scanAction;
    case ID_TEMP_IP:
        return m_tempIpAction;
    case ID_SCAN_RANGES:
        return m_rangeAction;
    case ID_HELP_ABOUT_SCAN:
        return m_aboutAction;
    default:
        return nullptr;
    }
}

QPushButton* CScanView::Button(int controlId) const
{
    if (controlId == IDC_SCAN_BUTTON)
        return m_scanButton;
    if (controlId == IDC_TEMP_IP_BUTTON)
        return m_tempIpButton;
    return nullptr;
}

QString CScanView::StatusText() const
{
    return m_status->text();
}

std::uint16_t CScanView::SocketPort() const
{
    return m_socket ? m_socket->LocalPort() : 0;
}

void CScanView::OnInitialUpdate()
{
    // A repeated initial update must not insert the columns again or run the set-up a second time.
    if (m_core.IsSetUp())
        return;
    AddListColumns();
    m_core.SetUp();
}

void CScanView::OnDatagramWaiting()
{
    m_core.OnReceive();
}

// Maps a core timer id to its QTimer. An unknown id gives null, which StartTimer and StopTimer
// quietly pass over.
QTimer* CScanView::Timer(int id) const
{
    if (id == kScanTimer)
        return m_scanTimer;
    if (id == kTempIpTimer)
        return m_tempIpTimer;
    if (id == kRangeTimer)
        return m_rangeTimer;
    return nullptr;
}

void CScanView::AddListColumns()
{
    m_list->InsertColumn(kColumnName, TrQ(text::kColumnDeviceName), 115);
    m_list->InsertColumn(kColumnIp, TrQ(text::kColumnIp), 110);
    m_list->InsertColumn(kColumnMac, TrQ(text::kColumnMac), 100);
    m_list->InsertColumn(kColumnPortCount, TrQ(text::kColumnPortCount), 60);
    m_list->InsertColumn(kColumnInterface, TrQ(text::kColumnInterface), 130);
    m_list->SetFullRowSelect(true);
    m_list->SetGridLines(true);
}

bool CScanView::OpenBroadcastSocket()
{
    m_socket = new ScanUDP(m_destination, m_receiveBufferBytes, this);
    // The queued connection lets the socket finish its own signal handler first; the core then
    // reads the datagrams from the event loop.
    connect(m_socket, &ScanUDP::DatagramWaiting, this, &CScanView::OnDatagramWaiting, Qt::QueuedConnection);
    // Broadcast is enabled only if Create succeeded. m_socket stays set even when this returns
    // false, so a non-null pointer tells that set-up got this far, not that the socket is open.
    return m_socket->Create() && m_socket->EnableBroadcast();
}

std::vector<NetworkInterface> CScanView::InterfacesToAsk()
{
    // A request for one address (the tests' peer) goes where the routes send it.
    if (!m_socket || !m_socket->SendsBroadcast())
        return {NetworkInterface{}};
    return BroadcastInterfaces(SystemInterfaces());
}

void CScanView::OnScanRanges()
{
    // The menu action is disabled when no scan can start, but the state is asked again here before
    // the operator is made to fill in a dialog.
    if (!m_core.CanScan())
        return;
    CRangeScanDlg dialog(this);
    dialog.SetMessageBoxFunction(MessageBox());
    if (dialog.exec() == QDialog::Accepted)
        m_core.ScanRanges(dialog.Ranges(), dialog.Rate());
}

void CScanView::SendTo(const std::uint8_t* data, std::size_t length, std::uint32_t address)
{
    if (m_socket)
        m_socket->SendTo(data, length, address);
}

void CScanView::SendDatagram(const std::uint8_t* data, std::size_t length, const NetworkInterface& via)
{
    if (m_socket)
        m_socket->Send(data, length, via.index, via.address);
}

void CScanView::ReceiveBatch(DatagramBatch& batch)
{
    // The count is cleared first, so that without a socket the caller sees an empty batch and not
    // the datagrams of an earlier read.
    batch.count = 0;
    if (m_socket)
        m_socket->ReceiveBatch(batch);
}

ReceiveBuffer CScanView::ReceiveBufferSize() const
{
    return m_socket ? m_socket->ReceiveBufferSize() : ReceiveBuffer{};
}

void CScanView::StartTimer(int id, unsigned periodMs)
{
    if (QTimer* timer = Timer(id))
        timer->start(static_cast<int>(periodMs));
}

void CScanView::StopTimer(int id)
{
    if (QTimer* timer = Timer(id))
        timer->stop();
}

void CScanView::SetStatusText(const std::string& text)
{
    m_status->setText(Qs(text));
    // The field is disabled, so a screen reader passes it by: the description changes with the
    // text, and that change is announced.
    m_status->setAccessibleDescription(m_status->text());
    QAccessibleEvent announcement(m_status, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&announcement);
}

// Takes the state of the menu actions from the core and the selection. It has to be called after
// either changes, since nothing here polls them.
void CScanView::UpdateCommandStates()
{
    m_scanAction->setEnabled(m_core.CanScan());
    m_rangeAction->setEnabled(m_core.CanScan());
    m_tempIpAction->setEnabled(m_core.CanAssignTempIp() && m_list->GetSelectedRow() >= 0);
}

void CScanView::ShowMessage(const std::string& text)
{
    CFormView::ShowMessage(Qs(text));
}

void CScanView::ClearList()
{
    m_list->DeleteAllItems();
    m_status->setToolTip({});
}

// The buttons are switched off outright, while the menu actions take whatever the core answers at
// this moment. The core must therefore have entered its busy state before it reports the event
// that leads here.
void CScanView::HoldCommands()
{
    m_tempIpButton->setEnabled(false);
    m_scanButton->setEnabled(false);
    UpdateCommandStates();
}

void CScanView::FreeCommands()
{
    UpdateCommandStates();
    m_tempIpButton->setEnabled(true);
    m_scanButton->setEnabled(true);
}

// Searches by the device index stored in each row, so the result does not depend on the order of
// the rows. It gives -1 for a device that is not listed, for example after the list was cleared.
int CScanView::RowOfDevice(int device) const
{
    for (int row = 0; row < m_list->GetItemCount(); ++row)
        if (m_list->GetItemData(row) == device)
            return row;
    return -1;
}

void CScanView::OnAssignTempIp()
{
    const int row = m_list->GetSelectedRow();
    // FreeCommands enables the button without looking at the selection, so a click with no row
    // selected ends here.
    if (row < 0)
        return;
    // Text, address and mode go in before DoModal, which copies them into the controls. The same
    // dialog last served as the progress window, so each of them has to be set again.
    m_dlgChangeIp->SetText(TrQ(text::kTempIpPrompt));
    m_dlgChangeIp->SetAddress(0);
    m_dlgChangeIp->SetMode(CChangeIpDlg::Mode::Entry);
    if (m_dlgChangeIp->DoModal() != QDialog::Accepted)
        return;
    // The entry dialog ran a nested loop: make sure the row is still there; the core checks
    // that its device is.
    if (row >= m_list->GetItemCount())
        return;
    m_core.AssignTempIp(static_cast<int>(m_list->GetItemData(row)), m_dlgChangeIp->GetAddress());
}

void CScanView::SetUpDone(bool socketOpened)
{
    if (!socketOpened)
        ShowMessage(Tr(text::kScanPortError));
    UpdateCommandStates();
    SetStatusText(Tr(text::kScanFinished));
}

void CScanView::ScanStarted()
{
    ClearList();
    SetStatusText(Tr(text::kScanning));
    HoldCommands();
}

// ClearList also removes the status tooltip, so the summary is set after it. Commands are not held
// here and need no freeing.
void CScanView::NoInterface(const ScanSummary& summary)
{
    ClearList();
    ShowMessage(Tr(text::kNoInterface));
    SetStatusText(Tr(text::kScanFinished));
    m_status->setToolTip(Qs(SummaryTip(summary)));
}

void CScanView::DevicesListed(std::span<const FoundDevice> devices)
{
    // One change of the list for the whole batch: the view takes it in at once.
    QVector<ListRow> rows;
    rows.reserve(static_cast<qsizetype>(devices.size()));
    for (const FoundDevice& device : devices) {
        ListRow row;
        for (const std::string& text : DeviceRowTexts(device))
            row.cells.append(Qs(text));
        // RowOfDevice and OnAssignTempIp rely on this index to get from a row to its device and
        // back.
        row.data = device.index;
        if (!device.reachable) {
            // The tips run parallel to the columns, so the list is filled with empty strings up to
            // the full column count and only the interface column gets a text.
            row.tips = QStringList(kDeviceColumnCount, QString());
            row.tips[kColumnInterface] = Qs(InterfaceTip(device));
        }
        rows.append(std::move(row));
    }
    m_list->AppendItems(std::move(rows));
}

// Only the tooltip changes; the commands stay as they are until ScanEnded frees them.
void CScanView::ListFull(const ScanSummary& summary)
{
    m_status->setToolTip(Qs(SummaryTip(summary)));
}

void CScanView::ScanEnded(const ScanSummary& summary)
{
    SetStatusText(Tr(text::kScanFinished));
    m_status->setToolTip(Qs(SummaryTip(summary)));
    FreeCommands();
}

// Turns the entry dialog into the progress window. The commands stay held until TempIpConfirmed or
// TempIpTimedOut hides it and frees them, so one of the two has to follow.
void CScanView::TempIpSent(int, std::uint32_t address)
{
    HoldCommands();
    m_dlgChangeIp->SetText(TrQ(text::kTempIpInProgress));
    m_dlgChangeIp->SetAddress(address);
    m_dlgChangeIp->SetMode(CChangeIpDlg::Mode::Progress);
    m_dlgChangeIp->OpenModeless();
}

void CScanView::TempIpConfirmed(int device, std::uint32_t address)
{
    // The device may have no row, in which case the list is left alone and the success is still
    // reported.
    if (const int row = RowOfDevice(device); row >= 0)
        m_list->SetItemText(row, kColumnIp, Qs(FormatIp(address)));
    ShowMessage(Tr(text::kTempIpSucceeded));
    m_dlgChangeIp->DestroyModeless();
    FreeCommands();
}

void CScanView::TempIpTimedOut(int)
{
    m_dlgChangeIp->DestroyModeless();
    ShowMessage(Tr(text::kTempIpFailed));
    FreeCommands();
}

void CScanView::SetMessageBoxFunction(MessageBoxFunction show)
{
    // The base gets a copy and the dialog takes the original. In the opposite order the base would
    // be handed a moved-from function. The range dialog is created anew for each use and is given
    // the function when it opens.
    CFormView::SetMessageBoxFunction(show);
    m_dlgChangeIp->SetMessageBoxFunction(std::move(show));
}

}  // namespace mavo
