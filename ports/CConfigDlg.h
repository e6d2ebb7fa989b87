#pragma once
// The port settings dialog: shows one COM port's mapping, or the defaults of a new one,
// and writes what the operator entered once every entry has passed its check. Its advanced
// dialog holds the port's other settings, written with the mapping.

#include "controls/AppMessageBox.h"
#include "common/SPortRecord.h"
#include "ports/AdvancedSettings.h"
#include "ports/CertificateLook.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace mavo {

class CIPAddressCtrl;

class CConfigDlg : public QDialog {
    Q_OBJECT
public:
    // The record lives in the port window's table and the settings in its logic, both of
    // which outlive the dialog.
    CConfigDlg(SPortRecord* record, SettingsDraft* settings, QWidget* parent);

    int DoModal();
    void SetMessageBoxFunction(MessageBoxFunction show) { m_showMessage = std::move(show); }
    // What the advanced dialog asks whether to trust a device's key with.
    void SetQuestionFunction(QuestionFunction ask) { m_ask = std::move(ask); }
    void SetCertificateLook(CertificateLook look) { m_look = std::move(look); }

    QLineEdit* PortName() const { return m_portName; }
    CIPAddressCtrl* Address() const { return m_address; }
    QLineEdit* DevicePort() const { return m_devicePort; }
    QComboBox* NotifyMode() const { return m_notifyMode; }
    QLineEdit* KeepAlive() const { return m_keepAlive; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* AdvancedButton() const { return m_advanced; }
    // The mode item the operator has selected, or -1.
    int SelectedMode() const { return m_nSelectedMode; }

    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnInitDialog();
    void OnAdvanced();
    // The entries of the mapping, checked as OK checks them, into `record`: the first
    // refusal's message, or nullptr.
    const char* Entered(SPortRecord& record) const;

    SPortRecord* m_pRecord;
    QLineEdit* m_portName;
    CIPAddressCtrl* m_address;
    QLineEdit* m_devicePort;
    QComboBox* m_notifyMode;
    QLineEdit* m_keepAlive;
    QPushButton* m_ok;
    QPushButton* m_advanced;
    int m_nSelectedMode = -1;
    SettingsDraft* m_pSettings;
    SettingsDraft m_settings;  // as the advanced dialog left it, written on OK
    CertificateLook m_look;
    MessageBoxFunction m_showMessage;
    QuestionFunction m_ask;
};

}  // namespace mavo
