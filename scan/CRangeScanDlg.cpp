/*
 * Collects address ranges as free text together with a request rate, starting from the values
 * saved in QSettings. On OK the text is parsed before anything is stored: a failure shows the
 * parser's message and keeps the dialog open, a success fills the list the caller reads through
 * Ranges() and saves both inputs for next time.
 */
#include "scan/CRangeScanDlg.h"

#include "common/SettingsKeys.h"
#include "common/Utf8.h"
#include "res/Strings.h"
#include "scan/ScanCore.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

namespace mavo {

CRangeScanDlg::CRangeScanDlg(QWidget* parent)
    : QDialog(parent), m_ranges(new QPlainTextEdit(this)), m_rate(new QSpinBox(this)), m_showMessage(ShowAppMessageBox)
{
    setWindowTitle(TrQ(text::kRangeScanCaption));
    auto* prompt = new QLabel(TrQ(text::kRangeScanPrompt), this);
    prompt->setWordWrap(true);
    prompt->setBuddy(m_ranges);
    m_ranges->setAccessibleName(TrQ(text::kRangeScanCaption));
    // Without this the Tab key would type a tab into the text, and the keyboard could not move on
    // to the rate box.
    m_ranges->setTabChangesFocus(true);
    m_rate->setRange(100, 100000);
    m_rate->setSingleStep(1000);
    m_rate->setAccessibleName(TrQ(text::kRangeScanRate));
    // The ranges of last time, ready to ask again.
    QSettings settings;
    m_ranges->setPlainText(settings.value(setting::kScanRanges).toString());
    // The spin box clamps to the range set above, so a stored 5 becomes 100, as does a stored text
    // that is no number, which toInt() turns into 0.
    m_rate->setValue(settings.value(setting::kScanRate, kDefaultRangeRate).toInt());

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &CRangeScanDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CRangeScanDlg::reject);
    auto* rate = new QFormLayout;
    rate->addRow(TrQ(text::kRangeScanRate), m_rate);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addWidget(m_ranges, 1);
    layout->addLayout(rate);
    layout->addWidget(buttons);
    resize(420, 260);
}

int CRangeScanDlg::Rate() const
{
    return m_rate->value();
}

void CRangeScanDlg::accept()
{
    std::string error;
    const auto parsed = ParseRanges(m_ranges->toPlainText().toStdString(), error);
    if (!parsed) {
        m_showMessage(this, Qs(error));  // nothing is sent; the text stays to be mended
        return;
    }
    // From here on the input is known to parse, so text that was refused is never saved, and
    // Cancel leaves the settings untouched.
    m_parsed = *parsed;
    QSettings settings;
    settings.setValue(setting::kScanRanges, m_ranges->toPlainText().trimmed());
    settings.setValue(setting::kScanRate, m_rate->value());
    QDialog::accept();
}

}  // namespace mavo
