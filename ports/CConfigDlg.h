#pragma once
// The port settings dialog: shows one COM port's mapping, or the defaults of a new one,
// and writes what the operator entered once every entry has passed its check.

#include "controls/AppMessageBox.h"
#include "common/SPortRecord.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace mavo {

class CIPAddressCtrl;

class CConfigDlg : public QDialog {
    Q_OBJECT
public:
    // The record lives in the port window's table, which outlives the dialog.
    CConfigDlg(SPortRecord* record, QWidget* parent);

    int DoModal();
    void SetMessageBoxFunction(MessageBoxFunction show) { m_showMessage = std::move(show); }

    QLineEdit* PortName() const { return m_portName; }
    CIPAddressCtrl* Address() const { return m_address; }
    QLineEdit* DevicePort() const { return m_devicePort; }
    QComboBox* NotifyMode() const { return m_notifyMode; }
    QLineEdit* KeepAlive() const { return m_keepAlive; }
    QPushButton* OkButton() const { return m_ok; }
    // The mode item the operator has selected, or -1.
    int SelectedMode() const { return m_nSelectedMode; }

    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnInitDialog();

    SPortRecord* m_pRecord;
    QLineEdit* m_portName;
    CIPAddressCtrl* m_address;
    QLineEdit* m_devicePort;
    QComboBox* m_notifyMode;
    QLineEdit* m_keepAlive;
    QPushButton* m_ok;
    int m_nSelectedMode = -1;
    MessageBoxFunction m_showMessage;
};

}  // namespace mavo
