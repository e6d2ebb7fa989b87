#pragma once
// The scan window's form: the device list, the two command buttons and the status line,
// standing between the operator, the socket and the scan logic.

#include "controls/AppMessageBox.h"
#include "scan/ScanCore.h"
#include "scan/ScanUDP.h"

#include <QWidget>

class QAction;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;

namespace mavo {

class CChangeIpDlg;
class CListCtrlEx;
class CScanDoc;

class CScanView : public QWidget, private ScanPlatform {
    Q_OBJECT
public:
    explicit CScanView(CScanDoc* document, DatagramEndpoint destination = {}, QWidget* parent = nullptr);
    ~CScanView() override;

    CScanDoc* GetDocument() const { return m_pDocument; }
    // The view's menus, for the frame to show while this window is active.
    const QList<QMenu*>& Menus() const { return m_menus; }
    QAction* CommandAction(int commandId) const;

    const ScanCore& Core() const { return m_core; }
    CListCtrlEx* List() const { return m_list; }
    QPushButton* Button(int controlId) const;
    QString StatusText() const;
    // The local port of the socket, 0 before the set-up made it.
    std::uint16_t SocketPort() const;

    CChangeIpDlg* ChangeIpDialog() const { return m_dlgChangeIp; }
    // Message boxes of this window and its dialog.
    void SetMessageBoxFunction(MessageBoxFunction show);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void CreateControls();
    void CreateCommands();
    void OnDatagramWaiting();
    QTimer* Timer(int id) const;

    // ScanPlatform
    void AddListColumns() override;
    bool OpenBroadcastSocket() override;
    void SendDatagram(const std::uint8_t* data, std::size_t length) override;
    std::ptrdiff_t ReceiveDatagram(std::uint8_t* buffer, std::size_t capacity) override;
    void StartTimer(int id, unsigned periodMs) override;
    void StopTimer(int id) override;
    void DeleteAllRows() override;
    void AppendRow(const std::array<std::string, 4>& texts, int itemData) override;
    void SetCellText(int row, int column, const std::string& text) override;
    int SelectedRow() const override;
    int RowCount() const override;
    int RowItemData(int row) const override;
    void SetStatusText(const std::string& text) override;
    void EnableButton(int controlId, bool enable) override;
    void UpdateCommandStates() override;
    void ShowMessage(const std::string& text) override;
    std::optional<std::uint32_t> AskTempIpAddress() override;
    void ShowTempIpProgress(std::uint32_t address) override;
    void DestroyTempIpProgress() override;

    CScanDoc* m_pDocument;
    DatagramEndpoint m_destination;
    CListCtrlEx* m_list = nullptr;
    QPushButton* m_scanButton = nullptr;
    QPushButton* m_tempIpButton = nullptr;
    QLineEdit* m_status = nullptr;
    ScanUDP* m_socket = nullptr;
    QTimer* m_scanTimer = nullptr;
    QTimer* m_tempIpTimer = nullptr;
    QAction* m_scanAction = nullptr;
    QAction* m_tempIpAction = nullptr;
    QAction* m_aboutAction = nullptr;
    QList<QMenu*> m_menus;
    CChangeIpDlg* m_dlgChangeIp = nullptr;
    MessageBoxFunction m_showMessage;
    bool m_bSetUpQueued = false;
    ScanCore m_core;
};

}  // namespace mavo
