#pragma once
// The scan window's form: the device list, the two command buttons and the status line,
// standing between the operator, the socket and the scan logic.

#include "framework/CFormView.h"
#include "scan/CScanDoc.h"
#include "scan/ScanCore.h"
#include "scan/ScanUDP.h"

class QAction;
class QLineEdit;
class QPushButton;
class QTimer;

namespace mavo {

class CChangeIpDlg;
class CListCtrlEx;

class CScanView : public CFormView, private ScanTransport, private ScanEvents {
    Q_OBJECT
public:
    // `receiveBufferBytes`: what the socket asks for (a benchmark stands for another machine).
    explicit CScanView(CScanDoc* document, DatagramEndpoint destination = {},
                       int receiveBufferBytes = DiscoverySocket::kReceiveBufferBytes, QWidget* parent = nullptr);
    ~CScanView() override;

    CScanDoc* GetDocument() const { return static_cast<CScanDoc*>(CView::GetDocument()); }
    QAction* CommandAction(int commandId) const;

    const ScanCore& Core() const { return m_core; }
    CListCtrlEx* List() const { return m_list; }
    QPushButton* Button(int controlId) const;
    QString StatusText() const;
    // The local port of the socket, 0 before the set-up made it.
    std::uint16_t SocketPort() const;

    CChangeIpDlg* ChangeIpDialog() const { return m_dlgChangeIp; }
    // Message boxes of this window and its dialog.
    void SetMessageBoxFunction(MessageBoxFunction show) override;

private:
    void OnInitialUpdate() override;
    void CreateControls();
    void CreateCommands();
    void AddListColumns();
    void OnScanRanges();
    void OnAssignTempIp();
    void OnDatagramWaiting();
    void UpdateCommandStates();
    // What a scan starting or ending does to the controls, and the status it shows.
    void ClearList();
    void HoldCommands();
    void FreeCommands();
    void ShowMessage(const std::string& text);
    // The row showing a device, or -1.
    int RowOfDevice(int device) const;
    QTimer* Timer(int id) const;

    // ScanTransport
    bool OpenBroadcastSocket() override;
    std::vector<NetworkInterface> InterfacesToAsk() override;
    void SendDatagram(const std::uint8_t* data, std::size_t length, const NetworkInterface& via) override;
    void SendTo(const std::uint8_t* data, std::size_t length, std::uint32_t address) override;
    void ReceiveBatch(DatagramBatch& batch) override;
    ReceiveBuffer ReceiveBufferSize() const override;
    void StartTimer(int id, unsigned periodMs) override;
    void StopTimer(int id) override;

    // ScanEvents
    void SetUpDone(bool socketOpened) override;
    void ScanStarted() override;
    void NoInterface(const ScanSummary& summary) override;
    void DevicesListed(std::span<const FoundDevice> devices) override;
    void ListFull(const ScanSummary& summary) override;
    void ScanEnded(const ScanSummary& summary) override;
    void TempIpSent(int device, std::uint32_t address) override;
    void TempIpConfirmed(int device, std::uint32_t address) override;
    void TempIpTimedOut(int device) override;

    void SetStatusText(const std::string& text);

    DatagramEndpoint m_destination;
    int m_receiveBufferBytes;
    CListCtrlEx* m_list = nullptr;
    QPushButton* m_scanButton = nullptr;
    QPushButton* m_tempIpButton = nullptr;
    QLineEdit* m_status = nullptr;
    ScanUDP* m_socket = nullptr;
    QTimer* m_scanTimer = nullptr;
    QTimer* m_tempIpTimer = nullptr;
    QTimer* m_rangeTimer = nullptr;
    QAction* m_scanAction = nullptr;
    QAction* m_tempIpAction = nullptr;
    QAction* m_rangeAction = nullptr;
    QAction* m_aboutAction = nullptr;
    CChangeIpDlg* m_dlgChangeIp = nullptr;
    ScanCore m_core;
};

}  // namespace mavo
