#pragma once
// Takes the temporary address for a device, then shows, read-only, that it is being set.

#include "controls/AppMessageBox.h"

#include <QDialog>

#include <cstdint>

class QLineEdit;
class QPushButton;

namespace mavo {

class CIPAddressCtrl;

class CChangeIpDlg : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Entry, Progress };

    explicit CChangeIpDlg(QWidget* parent);

    void SetText(const QString& text) { m_strText = text; }
    void SetAddress(std::uint32_t address) { m_dwAddress = address; }
    std::uint32_t GetAddress() const { return m_dwAddress; }
    void SetMode(Mode mode) { m_mode = mode; }

    // Entry: runs modally; after OK the accepted address is GetAddress().
    int DoModal();
    // Progress: shows the dialog without blocking, over its parent.
    void OpenModeless();
    void DestroyModeless();

    void SetMessageBoxFunction(MessageBoxFunction show) { m_showMessage = std::move(show); }
    CIPAddressCtrl* AddressCtrl() const { return m_address; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }
    QString ShownText() const;

    void accept() override;
    void reject() override;

private:
    void InitDialog();
    void CentreOverMainWindow();

    std::uint32_t m_dwAddress = 0;
    QString m_strText;
    Mode m_mode = Mode::Entry;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    CIPAddressCtrl* m_address;
    QLineEdit* m_text;
    MessageBoxFunction m_showMessage;
};

}  // namespace mavo
