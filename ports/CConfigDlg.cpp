#include "ports/CConfigDlg.h"

#include "controls/CIPAddressCtrl.h"
#include "controls/ComboBoxAccessible.h"
#include "controls/DialogUnits.h"
#include "common/Utf8.h"
#include "ports/CAdvancedDlg.h"
#include "ports/PortSettings.h"
#include "ports/PortTable.h"
#include "res/ResourceIds.h"
#include "res/Strings.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace mavo {
namespace {

// These three values fill the fields of a port that has no mapping yet; a mapped port shows its
// own.
constexpr std::int32_t kDefaultDevicePort = 1;
constexpr int kDefaultNotifyMode = 1;
constexpr std::int32_t kDefaultKeepAlive = 30;

QLineEdit* MakeEdit(QWidget* parent, int id, const char* name, const QRect& geometry)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QStringLiteral("edit%1").arg(id));
    edit->setAccessibleName(TrQ(name));
    edit->setGeometry(geometry);
    return edit;
}

}  // namespace

CConfigDlg::CConfigDlg(SPortRecord* record, SettingsDraft* settings, QWidget* parent)
    : QDialog(parent), m_pRecord(record), m_pSettings(settings), m_showMessage(ShowAppMessageBox), m_ask(AskAppCautiousQuestion)
{
    setWindowTitle(TrQ(text::kConfigCaption));
    setObjectName(QStringLiteral("dialog%1").arg(IDD_CONFIG));
    const DialogUnits units = DialogUnits::ForTemplate(this);
    setFixedSize(units.Size(171, 170));

    // Created in the template's order, which is the tab order.
    m_ok = new QPushButton(tr("OK"), this);
    m_ok->setDefault(true);
    m_ok->setGeometry(units.Rect(49, 140, 50, 14));
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setGeometry(units.Rect(106, 140, 50, 14));
    const struct {
        const char* text;
        QRect geometry;
    } labels[] = {
        {text::kPortLabel, units.Rect(30, 23, 17, 8)},        {text::kIpLabel, units.Rect(23, 48, 24, 8)},
        {text::kDevicePortLabel, units.Rect(22, 73, 25, 8)},  {text::kNotifyModeLabel, units.Rect(14, 98, 33, 8)},
        {text::kKeepAliveLabel, units.Rect(14, 123, 33, 8)},
    };
    QList<QLabel*> made;
    for (const auto& label : labels) {
        auto* shown = new QLabel(TrQ(label.text), this);
        // A translation longer than the place made for the original grows to the left, so it
        // still ends where its field begins.
        QRect geometry = label.geometry;
        const int wanted = shown->sizeHint().width();
        if (wanted > geometry.width()) {
            geometry.setLeft(std::max(0, geometry.right() + 1 - wanted));
            shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        }
        shown->setGeometry(geometry);
        made << shown;
    }
    m_portName = MakeEdit(this, IDC_PORT_NAME, text::kPortLabel, units.Rect(56, 23, 100, 14));
    m_address = new CIPAddressCtrl(this);
    m_address->setObjectName(QStringLiteral("ip%1").arg(IDC_IP_ADDRESS));
    m_address->setAccessibleName(TrQ(text::kIpLabel));
    m_address->setGeometry(units.Rect(56, 47, 100, 15));
    m_devicePort = MakeEdit(this, IDC_DEVICE_PORT, text::kDevicePortLabel, units.Rect(56, 72, 100, 14));
    m_notifyMode = new QComboBox(this);
    m_notifyMode->setObjectName(QStringLiteral("combo%1").arg(IDC_NOTIFY_MODE));
    ComboBoxAccessible::Install();
    m_notifyMode->setAccessibleName(TrQ(text::kNotifyModeLabel));
    m_notifyMode->setEditable(true);
    m_notifyMode->setInsertPolicy(QComboBox::NoInsert);
    m_notifyMode->setCompleter(nullptr);
    m_notifyMode->setGeometry(units.Rect(56, 96, 100, 14));
    m_keepAlive = MakeEdit(this, IDC_KEEP_ALIVE, text::kKeepAliveLabel, units.Rect(56, 118, 100, 14));
    QWidget* const buddies[] = {m_portName, m_address, m_devicePort, m_notifyMode, m_keepAlive};
    for (int i = 0; i < made.size(); ++i)
        made[i]->setBuddy(buddies[i]);
    // After everything the template has: the port's other settings.
    m_advanced = new QPushButton(TrQ(text::kAdvancedButton), this);
    m_advanced->setObjectName(QStringLiteral("advanced"));
    // Left of OK, as wide as its text needs (a translation's too), within the dialog.
    QRect advanced = units.Rect(7, 140, 38, 14);
    advanced.setLeft(std::max(units.Rect(2, 0, 1, 1).left(), advanced.right() + 1 - m_advanced->sizeHint().width()));
    m_advanced->setGeometry(advanced);

    // The mode is what the operator picks from the list; typing into the field unpicks it.
    connect(m_notifyMode, &QComboBox::activated, this, [this](int index) { m_nSelectedMode = index; });
    connect(m_notifyMode->lineEdit(), &QLineEdit::textEdited, this, [this] { m_nSelectedMode = -1; });
    m_notifyMode->lineEdit()->installEventFilter(this);
    m_notifyMode->lineEdit()->setAccessibleName(TrQ(text::kNotifyModeLabel));
    connect(m_advanced, &QPushButton::clicked, this, &CConfigDlg::OnAdvanced);
    connect(m_ok, &QPushButton::clicked, this, &CConfigDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CConfigDlg::reject);
}

int CConfigDlg::DoModal()
{
    // The fields are filled here and not in the constructor, so the dialog must be opened through
    // DoModal; a bare exec() would show it empty.
    OnInitDialog();
    return exec();
}

void CConfigDlg::OnInitDialog()
{
    m_notifyMode->clear();
    for (const char* mode : kNotifyModeTexts)
        m_notifyMode->addItem(TrQ(mode));
    m_portName->setText(QStringLiteral("COM%1").arg(m_pRecord->nCom));
    m_portName->setEnabled(false);

    const bool mapped = m_pRecord->nState == PORT_MAPPED || m_pRecord->nState == PORT_CHANGED;
    m_address->SetAddress(mapped ? m_pRecord->dwIp : 0);
    m_devicePort->setText(QString::number(mapped ? m_pRecord->nDevicePort : kDefaultDevicePort));
    m_keepAlive->setText(QString::number(mapped ? m_pRecord->nKeepAlive : kDefaultKeepAlive));
    const int mode = mapped ? m_pRecord->nNotifyMode : kDefaultNotifyMode;
    m_nSelectedMode = mode >= 0 && mode < m_notifyMode->count() ? mode : -1;
    m_notifyMode->setCurrentIndex(m_nSelectedMode);
    m_settings = *m_pSettings;
    m_address->setFocus(Qt::OtherFocusReason);
}

const char* CConfigDlg::Entered(SPortRecord& record) const
{
    std::uint32_t address = 0;
    const int filled = m_address->IsBlank() ? 0 : m_address->GetAddress(address);
    const std::u16string devicePort = m_devicePort->text().toStdU16String();
    const std::u16string keepAlive = m_keepAlive->text().toStdU16String();
    return ApplyPortSettings({filled, address, devicePort, m_nSelectedMode, keepAlive}, record);
}

void CConfigDlg::accept()
{
    if (const char* refusal = Entered(*m_pRecord)) {
        m_showMessage(this, TrQ(refusal));
        return;
    }
    *m_pSettings = m_settings;
    QDialog::accept();
}

void CConfigDlg::OnAdvanced()
{
    // A device's certificate is looked at where the mapping as entered says the device is.
    const auto device = [this](std::uint32_t& address, int& serialPort) -> const char* {
        SPortRecord entered = *m_pRecord;
        const char* refusal = Entered(entered);
        address = entered.dwIp;
        serialPort = entered.nDevicePort;
        return refusal;
    };
    CAdvancedDlg dialog(&m_settings, m_look, device, this);
    dialog.SetMessageBoxFunction(m_showMessage);
    dialog.SetQuestionFunction(m_ask);
    dialog.DoModal();
}

bool CConfigDlg::eventFilter(QObject* watched, QEvent* event)
{
    // Enter in the mode field is the default button's, as in any other field: it must not
    // turn typed text into a selection.
    if (watched == m_notifyMode->lineEdit() && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Qt reports the main key as Key_Return and the keypad's as Key_Enter. Returning true ends
        // the event here, so the same press cannot go on to the default button and run accept a
        // second time.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            accept();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace mavo
