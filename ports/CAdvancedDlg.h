#pragma once
// The port settings dialog's second dialog: the port's settings beyond its mapping (protocol,
// format, hold, closing wait, TLS, port kind), each shown as in force with where it comes from,
// checked as lumod.conf and mavo check them; and a look at a TLS device's certificate, whose
// key's pin it fills in when the operator trusts it.

#include "controls/AppMessageBox.h"
#include "ports/AdvancedSettings.h"
#include "ports/CertificateLook.h"

#include <QDialog>

#include <functional>
#include <map>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace mavo {

class CAdvancedDlg : public QDialog {
    Q_OBJECT
public:
    // Where the mapping as entered says the device is: nullptr with its address (host order) and
    // serial port, or the settings dialog's message for what is wrong with it.
    using DeviceEntered = std::function<const char*(std::uint32_t& address, int& serialPort)>;

    // The draft lives in the settings dialog, which outlives this one; it changes only on OK.
    // Without a look, the certificate cannot be seen from here.
    CAdvancedDlg(SettingsDraft* draft, CertificateLook look, DeviceEntered device, QWidget* parent);

    int DoModal();
    void SetMessageBoxFunction(MessageBoxFunction show) { m_showMessage = std::move(show); }
    void SetQuestionFunction(QuestionFunction ask) { m_ask = std::move(ask); }

    // A setting's field by its key (lumod.conf's, after "COMn."); tls is the check box.
    QWidget* Field(const std::string& key) const;
    QLabel* Origin(const std::string& key) const;
    QCheckBox* Tls() const { return m_tls; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* ViewCertificateButton() const { return m_viewCertificate; }
    // What the dialog says below its fields (a look under way, a pin filled in).
    QLabel* Status() const { return m_status; }

    void accept() override;

private:
    void OnInitDialog();
    // A field's text, as entered; each field's by key.
    std::string Entry(const std::string& key) const;
    std::map<std::string, std::string> Entries() const;
    // Where the field's value comes from, or that it is changed and not saved.
    void ShowOrigin(const std::string& key);
    void ShowRefusal(const SettingRefusal& refusal);
    void ViewCertificate();
    void OnCertificate(const std::optional<CertificateSeen>& seen, const std::string& error);

    SettingsDraft* m_pDraft;
    CertificateLook m_look;
    DeviceEntered m_device;
    std::map<std::string, QWidget*> m_fields;
    std::map<std::string, QLabel*> m_origins;
    QCheckBox* m_tls = nullptr;
    QLineEdit* m_pins = nullptr;
    QPushButton* m_viewCertificate = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_ok = nullptr;
    MessageBoxFunction m_showMessage;
    QuestionFunction m_ask;
};

}  // namespace mavo
