#pragma once
// The scan window's datagram socket: broadcasts requests, and tells its own view, through a
// queued call, that one datagram is waiting.

#include "scan/DiscoverySocket.h"
#include "scan/ScanCore.h"

#include <QObject>

class QSocketNotifier;

namespace mavo {

class ScanUDP : public QObject {
    Q_OBJECT
public:
    ScanUDP(DatagramEndpoint destination, int receiveBufferBytes, QObject* parent);
    ~ScanUDP() override;

    // The socket with its notifications on; false if not made.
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
    // One datagram, and the next notification armed.
    std::ptrdiff_t Receive(std::uint8_t* buffer, std::size_t capacity, unsigned* arrivedOn);
    std::uint16_t LocalPort() const { return m_socket.LocalPort(); }
    bool SendsBroadcast() const { return m_socket.SendsBroadcast(); }
    ReceiveBuffer ReceiveBufferSize() const { return {m_socket.ReceiveBufferAsked(), m_socket.ReceiveBufferGranted()}; }

signals:
    // Emitted once per waiting datagram; the next comes only after Receive.
    void DatagramWaiting();

private:
    void OnReadable();

    DiscoverySocket m_socket;
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace mavo
