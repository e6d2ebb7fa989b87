// The device's end of a port over a real TCP connection on loopback: the way from the device
// never waits on the way to it.

#include "lumod/DeviceLink.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumo {
namespace {

class Listener {
public:
    Listener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;  // a device server's buffer: the way to it fills soon
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(m_fd, 1);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
    }
    ~Listener()
    {
        for (const int fd : {m_fd, m_device})
            if (fd >= 0)
                ::close(fd);
    }
    std::uint16_t Port() const { return m_port; }
    int Accept() { return m_device = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    int m_fd = -1;
    int m_device = -1;
    std::uint16_t m_port = 0;
};

TEST(DeviceLink, AnEchoIsReadWhileTheWayToTheDeviceIsFull)
{
    Listener listener;
    DeviceLink link([](const std::string&) {});
    std::string error;
    const auto now = Clock::now();
    const SessionOptions raw{LinkProtocol::Raw, std::nullopt, 0, 5};
    auto outcome = link.Open(INADDR_LOOPBACK, listener.Port(), raw, std::nullopt, now, error);
    const int device = listener.Accept();
    ASSERT_GE(device, 0);
    std::string toApp;
    if (outcome == DeviceLink::Outcome::Nothing)
        outcome = link.OnEvents(EPOLLOUT, now, toApp, 64 * 1024, error);
    ASSERT_EQ(outcome, DeviceLink::Outcome::Connected) << error;

    // The device takes nothing: the application's bytes pile up until the wire is full.
    const std::string block(64 * 1024, 'a');
    while (!link.WireFull()) {
        link.Send(block.data(), block.size());
        ASSERT_EQ(link.Flush(error), DeviceLink::Outcome::Nothing) << error;
    }
    // What the device sends meanwhile (its echo) must still be taken: a device that cannot
    // write its echo stops reading, and both sides would wait for each other.
    ASSERT_EQ(::send(device, "echo", 4, 0), 4);
    const auto wanted = link.WantedEvents(true);
    ASSERT_TRUE(wanted);
    EXPECT_TRUE(*wanted & EPOLLIN) << "the device is not read while the way to it is full";
    for (int tries = 0; tries < 100 && toApp.empty(); ++tries) {
        link.OnEvents(EPOLLIN, now, toApp, 64 * 1024, error);
        if (toApp.empty())
            ::usleep(1000);
    }
    EXPECT_EQ(toApp, "echo");
}

}  // namespace
}  // namespace lumo
