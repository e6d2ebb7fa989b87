#include "lumod/DeviceSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumo {
namespace {

// The kernel's own ceiling for a keep-alive time.
constexpr int kMaxKeepAliveSeconds = 32767;

}  // namespace

std::size_t KernelRoom(int fd)
{
    int unsent = 0;
    if (::ioctl(fd, SIOCOUTQNSD, &unsent) != 0 || unsent < 0)
        return kKernelUnsentLimit;
    return kKernelUnsentLimit - std::min(kKernelUnsentLimit, static_cast<std::size_t>(unsent));
}

DeviceSocket::Start DeviceSocket::Connect(std::uint32_t address, std::uint16_t port, int keepAliveSeconds,
                                          int& error)
{
    Close();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        error = errno;
        return Start::Failed;
    }
    const int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(m_fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    // Writable only once the kernel is below its bound (KernelRoom) again.
    const int unsentLimit = static_cast<int>(kKernelUnsentLimit);
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsentLimit, sizeof unsentLimit);
    SetKeepAlive(keepAliveSeconds);

    sockaddr_in device{};
    device.sin_family = AF_INET;
    device.sin_addr.s_addr = htonl(address);
    device.sin_port = htons(port);
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&device), sizeof device) == 0)
        return Start::Connected;
    if (errno == EINPROGRESS)
        return Start::InProgress;
    error = errno;
    Close();
    return Start::Failed;
}

void DeviceSocket::SetKeepAlive(int seconds)
{
    // An idle link to a dead device or cable is noticed within three keep-alive intervals.
    // No TCP_USER_TIMEOUT: it would also end a link whose device is alive and holds its
    // window shut (flow control), losing what is queued; PeerSilent covers a busy link.
    const int interval = std::clamp(seconds, 1, kMaxKeepAliveSeconds);
    const int probes = 2;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_KEEPIDLE, &interval, sizeof interval);
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

int DeviceSocket::ConnectResult() const
{
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return errno;
    return error;
}

long DeviceSocket::Send(const char* bytes, std::size_t length)
{
    length = std::min(length, KernelRoom(m_fd));
    if (length == 0)
        return 0;
    for (;;) {
        const ssize_t sent = ::send(m_fd, bytes, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno == EAGAIN)
            return 0;
        return sent;
    }
}

long DeviceSocket::Receive(std::uint8_t* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t got = ::recv(m_fd, buffer, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        return got;
    }
}

bool DeviceSocket::PeerSilent(std::chrono::milliseconds silence) const
{
    int queued = 0;
    if (::ioctl(m_fd, SIOCOUTQ, &queued) != 0 || queued == 0)
        return false;
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(m_fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return false;
    // Nothing in flight: the bytes wait for a shut window. The kernel's probes of it back off
    // to minutes apart, so the time since the last acknowledgement says nothing; a probe left
    // unanswered while the next one goes out does (one alone may still be on its way).
    if (info.tcpi_unacked == 0 && info.tcpi_probes < 2)
        return false;
    return std::chrono::milliseconds(info.tcpi_last_ack_recv) >= silence;
}

std::size_t DeviceSocket::Unacknowledged() const
{
    int queued = 0;
    if (m_fd < 0 || ::ioctl(m_fd, SIOCOUTQ, &queued) != 0 || queued < 0)
        return 0;
    return static_cast<std::size_t>(queued);
}

bool DeviceSocket::Adopt(int fd, std::uint32_t address, std::uint16_t port)
{
    Close();
    int type = 0;
    socklen_t size = sizeof type;
    sockaddr_in peer{};
    socklen_t peerSize = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 || peer.sin_family != AF_INET ||
        ntohl(peer.sin_addr.s_addr) != address || ntohs(peer.sin_port) != port) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    ::fcntl(m_fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    return true;
}

void DeviceSocket::ShutWrite()
{
    ::shutdown(m_fd, SHUT_WR);
}

void DeviceSocket::Abort()
{
    if (m_fd >= 0) {
        const linger now{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    Close();
}

void DeviceSocket::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

}  // namespace lumo
