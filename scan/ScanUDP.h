#pragma once
// The scan window's datagram socket: broadcasts requests, reads the answers on a thread of its
// own, and tells its view, through a queued call, that answers are waiting.

#include "scan/DiscoverySocket.h"
#include "scan/ReceiveThread.h"
#include "scan/ScanCore.h"

#include <QObject>

class QSocketNotifier;

namespace mavo {

class ScanUDP : public QObject {
    Q_OBJECT
public:
    ScanUDP(DatagramEndpoint destination, int receiveBufferBytes, QObject* parent);
    ~ScanUDP() override;

    // The socket and its reader with their notifications on; false if not made.
    bool Create();
    bool EnableBroadcast() { return m_socket.EnableBroadcast(); }
    void Send(const std::uint8_t* data, std::size_t length, unsigned interfaceIndex, std::uint32_t interfaceAddress)
    {
        m_socket.Send(data, length, interfaceIndex, interfaceAddress);
    }
    void SendTo(const std::uint8_t* data, std::size_t length, std::uint32_t address)
    {
        m_socket.SendTo(data, length, address);
    }
    // What has arrived, up to a batch, and the next notification armed.
    void ReceiveBatch(DatagramBatch& batch);
    std::uint16_t LocalPort() const { return m_socket.LocalPort(); }
    bool SendsBroadcast() const { return m_socket.SendsBroadcast(); }
    ReceiveBuffer ReceiveBufferSize() const { return {m_socket.ReceiveBufferAsked(), m_socket.ReceiveBufferGranted()}; }

signals:
    // Emitted when datagrams wait; the next comes only after ReceiveBatch.
    void DatagramWaiting();

private:
    void OnReadable();

    DiscoverySocket m_socket;
    ReceiveThread m_reader{m_socket};  // declared after the socket: it stops before the socket closes
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace mavo
