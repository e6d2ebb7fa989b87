#pragma once
// Asks for the address ranges of a search across routers and its pace; remembers them.

#include "controls/AppMessageBox.h"
#include "scan/AddressRanges.h"

#include <QDialog>

class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace mavo {

class CRangeScanDlg : public QDialog {
    Q_OBJECT
public:
    explicit CRangeScanDlg(QWidget* parent = nullptr);

    void SetMessageBoxFunction(MessageBoxFunction show) { m_showMessage = std::move(show); }
    QPlainTextEdit* RangesEdit() const { return m_ranges; }
    QSpinBox* RateBox() const { return m_rate; }
    QPushButton* OkButton() const { return m_ok; }

    // After OK: the ranges and requests a second.
    const std::vector<AddressRange>& Ranges() const { return m_parsed; }
    int Rate() const;

    void accept() override;

private:
    QPlainTextEdit* m_ranges;
    QSpinBox* m_rate;
    QPushButton* m_ok;
    std::vector<AddressRange> m_parsed;
    MessageBoxFunction m_showMessage;
};

}  // namespace mavo
