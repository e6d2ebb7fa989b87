/*
 * One dialog serves two uses: a modal form that takes an IPv4 address, and a modeless, locked
 * window that shows an address while it is being set. The caller stores text, address and mode
 * first, because both ways of opening run InitDialog, which copies those fields into the controls.
 * An accepted entry goes back into m_dwAddress, where the caller reads it after DoModal returns.
 */
#include "scan/CChangeIpDlg.h"

#include "common/Utf8.h"
#include "controls/CIPAddressCtrl.h"
#include "controls/DialogUnits.h"
#include "res/ResourceIds.h"
#include "res/Strings.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace mavo {
CChangeIpDlg::CChangeIpDlg(QWidget* parent) : QDialog(parent), m_showMessage(ShowAppMessageBox)
{
    setWindowTitle(TrQ(text::kChangeIpCaption));
    setObjectName(QStringLiteral("dialog%1").arg(IDD_CHANGE_IP));
    const DialogUnits units = DialogUnits::ForTemplate(this);
    setFixedSize(units.Size(249, 150));

    // Created in the template's tab order.
    m_ok = new QPushButton(tr("OK"), this);
    m_ok->setDefault(true);
    m_ok->setGeometry(units.Rect(127, 121, 50, 14));
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setGeometry(units.Rect(192, 121, 50, 14));
    auto* label = new QLabel(tr("IP"), this);
    label->setGeometry(units.Rect(34, 30, 8, 8));
    m_address = new CIPAddressCtrl(this);
    m_address->setObjectName(QStringLiteral("ip%1").arg(IDC_IP_ADDRESS));
    m_address->setAccessibleName(tr("IP"));
    m_address->setGeometry(units.Rect(51, 27, 100, 15));
    label->setBuddy(m_address);
    m_text = new QLineEdit(this);
    m_text->setObjectName(QStringLiteral("edit%1").arg(IDC_CHANGE_IP_TEXT));
    m_text->setAccessibleName(TrQ(text::kStatusName));
    m_text->setReadOnly(true);
    m_text->setGeometry(units.Rect(51, 92, 124, 14));

    connect(m_ok, &QPushButton::clicked, this, &CChangeIpDlg::accept);
    connect(m_cancel, &QPushButton::clicked, this, &CChangeIpDlg::reject);
}

int CChangeIpDlg::DoModal()
{
    InitDialog();
    return exec();
}

void CChangeIpDlg::OpenModeless()
{
    InitDialog();
    setModal(false);
    show();
}

// Hiding goes around reject(), which does nothing in Progress mode. The object stays alive, so its
// owner can fill it and open it again.
void CChangeIpDlg::DestroyModeless()
{
    hide();
}

QString CChangeIpDlg::ShownText() const
{
    return m_text->text();
}

void CChangeIpDlg::InitDialog()
{
    m_text->setText(m_strText);
    const bool entry = m_mode == Mode::Entry;
    m_address->setEnabled(entry);
    m_ok->setEnabled(entry);
    m_cancel->setEnabled(entry);
    if (entry) {
        m_address->ClearAddress();
        m_address->setFocus(Qt::OtherFocusReason);
    } else {
        m_address->SetAddress(m_dwAddress);
    }
    CentreOverMainWindow();
}

void CChangeIpDlg::CentreOverMainWindow()
{
    const QWidget* mainWindow = parentWidget() ? parentWidget()->window() : nullptr;
    const QRect over = mainWindow ? mainWindow->frameGeometry() : screen()->availableGeometry();
    // rect() starts at 0,0, so its centre is half the dialog's size: with the window's centre at
    // 500,400 and a 300x200 dialog, the corner goes to 351,301.
    move(over.center() - rect().center());
}

void CChangeIpDlg::accept()
{
    if (m_mode != Mode::Entry)
        return;
    std::uint32_t address = 0;
    // m_dwAddress is written only after both tests pass, so a refused entry leaves the dialog open
    // and the stored address as it was.
    if (m_address->IsBlank() || m_address->GetAddress(address) < 4) {
        m_showMessage(this, TrQ(text::kInvalidIp));
        return;
    }
    m_dwAddress = address;
    QDialog::accept();
}

// Qt sends Escape and the window's close button here too, so disabling Cancel alone would not keep
// the progress window open.
void CChangeIpDlg::reject()
{
    // The progress window goes only when the assignment ends.
    if (m_mode == Mode::Entry)
        QDialog::reject();
}

}  // namespace mavo
