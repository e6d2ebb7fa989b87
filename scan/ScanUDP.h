#pragma once
// The scan window's datagram socket: broadcasts requests, and tells its own view, through a
// queued call, that one datagram is waiting.

#include "common/Protocol.h"

#include <QObject>

#include <cstddef>
#include <cstdint>

class QSocketNotifier;

namespace mavo {

class ScanUDP : public QObject {
    Q_OBJECT
public:
    // Deep enough to hold a busy LAN's answers to one request while the window is busy.
    static constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

    ScanUDP(DatagramEndpoint destination, QObject* parent);
    ~ScanUDP() override;

    // A datagram socket on any free local port with its notifications on; false if not made.
    bool Create();
    bool EnableBroadcast();
    // To the destination; out of the given interface when it has an index (no route needed).
    void Send(const std::uint8_t* data, std::size_t length, unsigned interfaceIndex, std::uint32_t interfaceAddress);
    // One datagram: its length, or -1 when the read fails or the datagram does not fit; the
    // interface it came in on through `arrivedOn`.
    std::ptrdiff_t Receive(std::uint8_t* buffer, std::size_t capacity, unsigned* arrivedOn);
    // To one address (host order) on the destination's port, where the routes send it.
    void SendTo(const std::uint8_t* data, std::size_t length, std::uint32_t address);
    bool SendsBroadcast() const { return m_destination.address == kBroadcastAddress; }
    std::uint16_t LocalPort() const;

signals:
    // Emitted once per waiting datagram; the next comes only after Receive.
    void DatagramWaiting();

private:
    void OnReadable();

    DatagramEndpoint m_destination;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace mavo
