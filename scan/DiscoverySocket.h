#pragma once
// The datagram socket of discovery and temporary IP, without any event loop: sends requests
// out of a chosen interface or to one address, and reads the answers that have arrived, many
// to a system call, each with the interface it came in on.

#include "common/Protocol.h"
#include "scan/DatagramBatch.h"

#include <cstddef>
#include <cstdint>

namespace mavo {

class DiscoverySocket {
public:
    // Deep enough to hold a busy LAN's answers to one request while the reader is busy.
    static constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

    // The receive buffer asked for is a parameter so that a benchmark can stand for a machine
    // that allows less than this one.
    explicit DiscoverySocket(DatagramEndpoint destination, int receiveBufferBytes = kReceiveBufferBytes);
    ~DiscoverySocket();
    DiscoverySocket(const DiscoverySocket&) = delete;
    DiscoverySocket& operator=(const DiscoverySocket&) = delete;

    // A non-blocking socket on any free local port; false if not made.
    bool Create();
    bool EnableBroadcast();
    // To the destination; out of the given interface when it has an index (no route needed).
    void Send(const std::uint8_t* data, std::size_t length, unsigned interfaceIndex, std::uint32_t interfaceAddress);
    // To one address (host order) on the destination's port, where the routes send it.
    void SendTo(const std::uint8_t* data, std::size_t length, std::uint32_t address);
    // What has arrived, up to the batch's capacity, without waiting; a count of 0 when nothing
    // waits or the read fails.
    void ReceiveBatch(DatagramBatch& batch);
    std::uint16_t LocalPort() const;
    // The receive buffer asked for, and what the system granted (0 before Create).
    int ReceiveBufferAsked() const { return m_receiveBufferAsked; }
    int ReceiveBufferGranted() const { return m_receiveBufferGranted; }
    int Descriptor() const { return m_fd; }
    bool SendsBroadcast() const { return m_destination.address == kBroadcastAddress; }

private:
    DatagramEndpoint m_destination;
    int m_receiveBufferAsked;
    int m_receiveBufferGranted = 0;
    int m_fd = -1;
};

}  // namespace mavo
