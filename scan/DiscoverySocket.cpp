#include "scan/DiscoverySocket.h"

#include "scan/PacketInfo.h"

#include <arpa/inet.h>
#include <algorithm>
#include <array>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mavo {

DiscoverySocket::DiscoverySocket(DatagramEndpoint destination, int receiveBufferBytes)
    : m_destination(destination), m_receiveBufferAsked(receiveBufferBytes)
{
}

DiscoverySocket::~DiscoverySocket()
{
    CloseAll();
}

void DiscoverySocket::CloseAll()
{
    for (const int fd : m_fds)
        ::close(fd);
    m_fds.clear();
    m_receiveBufferGranted = 0;
}

int DiscoverySocket::OpenMember(std::uint16_t port, bool shared)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if ((shared && ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    // The kernel caps this at net.core.rmem_max; a smaller buffer still works, it only drops
    // sooner. It reports twice what it grants (the doubling covers its bookkeeping).
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &m_receiveBufferAsked, sizeof m_receiveBufferAsked);
    int reported = 0;
    socklen_t size = sizeof reported;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &reported, &size) == 0)
        m_receiveBufferGranted += reported / 2;
    // Each answer says which interface it came in on.
    ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    return fd;
}

bool DiscoverySocket::Create()
{
    if (!m_fds.empty())
        return true;
    const int first = OpenMember(0, false);
    if (first < 0)
        return false;
    m_fds.push_back(first);
    if (m_receiveBufferGranted >= kReceiveBufferBytes)
        return true;
    // A group, on a port of its own: a socket that does not share takes a free port (the kernel
    // never hands it one that another program's group holds), then gives it to the group. A
    // socket that took the port in the moment between keeps it: then the group cannot bind
    // (were that socket one sharing ports too, of this same user, it would be in the group),
    // and one socket alone is made again, which works, if dropping sooner.
    const std::uint16_t port = LocalPort();
    const int granted = m_receiveBufferGranted;
    CloseAll();
    const std::size_t wanted = std::min<std::size_t>(
        kMaxSockets, static_cast<std::size_t>((kReceiveBufferBytes + granted - 1) / std::max(granted, 1)));
    while (m_fds.size() < wanted) {
        const int member = OpenMember(port, true);
        if (member < 0)
            break;
        m_fds.push_back(member);
    }
    if (m_fds.empty()) {
        const int alone = OpenMember(0, false);
        if (alone < 0)
            return false;
        m_fds.push_back(alone);
    }
    return true;
}

bool DiscoverySocket::EnableBroadcast()
{
    const int on = 1;
    return !m_fds.empty() && ::setsockopt(m_fds.front(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

void DiscoverySocket::Send(const std::uint8_t* data, std::size_t length, unsigned interfaceIndex,
                   std::uint32_t interfaceAddress)
{
    if (m_fds.empty())
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(m_destination.address);
    to.sin_port = htons(m_destination.port);
    // The interface named per datagram: a broadcast goes out of it with no default route
    // and no special rights, from its own address.
    SendWithPacketInfo(m_fds.front(), data, length, to, interfaceIndex, interfaceIndex != 0 ? interfaceAddress : 0);
}

void DiscoverySocket::SendTo(const std::uint8_t* data, std::size_t length, std::uint32_t address)
{
    if (m_fds.empty())
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(m_destination.port);
    ::sendto(m_fds.front(), data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void DiscoverySocket::ReceiveBatch(DatagramBatch& batch)
{
    batch.count = 0;
    if (m_fds.empty())
        return;
    constexpr std::size_t kCapacity = DatagramBatch::kCapacity;
    std::array<mmsghdr, kCapacity> messages{};
    std::array<iovec, kCapacity> parts{};
    alignas(cmsghdr) char control[kCapacity][CMSG_SPACE(sizeof(in_pktinfo))];
    for (std::size_t i = 0; i < kCapacity; ++i) {
        parts[i] = {batch.datagrams[i].bytes.data(), batch.datagrams[i].bytes.size()};
        msghdr& header = messages[i].msg_hdr;
        header.msg_iov = &parts[i];
        header.msg_iovlen = 1;
        header.msg_control = control[i];
        header.msg_controllen = sizeof control[i];
    }
    // The group's sockets in turn, each from where the last batch left off, until the batch is
    // full or every socket is empty.
    for (std::size_t tried = 0; tried < m_fds.size() && batch.count < kCapacity; ++tried) {
        const int fd = m_fds[m_nextRead];
        m_nextRead = (m_nextRead + 1) % m_fds.size();
        const int received = ::recvmmsg(fd, messages.data() + batch.count, static_cast<unsigned>(kCapacity - batch.count),
                                        MSG_DONTWAIT, nullptr);
        if (received > 0)
            batch.count += static_cast<std::size_t>(received);
    }
    for (std::size_t i = 0; i < batch.count; ++i) {
        msghdr& message = messages[i].msg_hdr;
        DatagramBatch::Datagram& datagram = batch.datagrams[i];
        datagram.arrivedOn = 0;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(header), sizeof info);
                datagram.arrivedOn = static_cast<unsigned>(info.ipi_ifindex);
            }
        }
        datagram.length = (message.msg_flags & MSG_TRUNC) ? -1 : static_cast<std::ptrdiff_t>(messages[i].msg_len);
    }
}

std::uint16_t DiscoverySocket::LocalPort() const
{
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (m_fds.empty() || ::getsockname(m_fds.front(), reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return 0;
    return ntohs(local.sin_port);
}

}  // namespace mavo
