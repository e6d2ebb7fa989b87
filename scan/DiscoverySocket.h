#pragma once
// The datagram socket of discovery and temporary IP, without any event loop: sends requests
// out of a chosen interface or to one address, and reads the answers that have arrived, many
// to a system call, each with the interface it came in on.
//
// Where the system grants each socket less receive buffer than a burst of answers needs (a
// stock machine allows 208 KiB, which thousands of answers fill within a millisecond), the port
// is shared by a group of sockets (SO_REUSEPORT): the kernel gives each device's answers to one
// of them by the device's address, so together they hold as much as one large buffer would,
// and each device's answers stay in their order.

#include "common/Protocol.h"
#include "scan/DatagramBatch.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mavo {

class DiscoverySocket {
public:
    // Deep enough to hold a busy LAN's answers to one request while the reader is busy.
    static constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;
    // The sockets sharing the port at most: 4 MiB at a stock machine's 208 KiB each.
    static constexpr std::size_t kMaxSockets = 20;

    // What each socket asks for is a parameter so that a benchmark can stand for a machine that
    // allows less than this one; the group holds kReceiveBufferBytes in all if it can.
    explicit DiscoverySocket(DatagramEndpoint destination, int receiveBufferBytes = kReceiveBufferBytes);
    ~DiscoverySocket();
    DiscoverySocket(const DiscoverySocket&) = delete;
    DiscoverySocket& operator=(const DiscoverySocket&) = delete;

    // Non-blocking sockets on a free local port of their own; false if not made.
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
    // The receive buffer wanted, and what the system granted the group in all (0 before Create).
    int ReceiveBufferAsked() const { return kReceiveBufferBytes; }
    int ReceiveBufferGranted() const { return m_receiveBufferGranted; }
    // The group's sockets, to wait on; the first sends.
    const std::vector<int>& Descriptors() const { return m_fds; }
    bool SendsBroadcast() const { return m_destination.address == kBroadcastAddress; }

private:
    // One more socket of the group on `port` (0: a port of its own); -1 if not made.
    int OpenMember(std::uint16_t port, bool shared);
    void CloseAll();

    DatagramEndpoint m_destination;
    int m_receiveBufferAsked;
    int m_receiveBufferGranted = 0;
    std::vector<int> m_fds;
    std::size_t m_nextRead = 0;  // the socket a batch is read from first, in turn
};

}  // namespace mavo
