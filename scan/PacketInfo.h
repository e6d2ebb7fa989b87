#pragma once
// A datagram sent with its interface or source address chosen per datagram (IP_PKTINFO): a
// broadcast out of one interface with no default route and no special rights, or an answer
// from a simulated device's own address.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace mavo {

// Sends to `to` out of `interfaceIndex` (0: where the routes say) from `source` (host order;
// 0: the interface's own address). Both 0 is a plain send.
inline ssize_t SendWithPacketInfo(int fd, const void* data, std::size_t length, const sockaddr_in& to,
                                  unsigned interfaceIndex, std::uint32_t source)
{
    iovec part{const_cast<void*>(data), length};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_in*>(&to);
    message.msg_namelen = sizeof to;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    if (interfaceIndex != 0 || source != 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = IPPROTO_IP;
        header->cmsg_type = IP_PKTINFO;
        header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_ifindex = static_cast<int>(interfaceIndex);
        info.ipi_spec_dst.s_addr = htonl(source);
        std::memcpy(CMSG_DATA(header), &info, sizeof info);
    }
    return ::sendmsg(fd, &message, 0);
}

}  // namespace mavo
