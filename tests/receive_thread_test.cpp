// The reading thread on a real socket (run inside a private network namespace): every datagram
// comes out once, in the order it arrived, with its length, and the descriptor stays readable
// while any waits to be taken. Where each socket gets a small buffer, a group of them shares
// the port and takes answers from many devices among them, each device's still in order.

#include "scan/ReceiveThread.h"

#include "scan/PacketInfo.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace mavo {
namespace {

bool Readable(int descriptor, int timeoutMs)
{
    pollfd watched{descriptor, POLLIN, 0};
    return ::poll(&watched, 1, timeoutMs) > 0;
}

TEST(ReceiveThread, EveryDatagramOnceInOrder)
{
    DiscoverySocket socket(DatagramEndpoint{0x7F000001u, 9});
    ASSERT_TRUE(socket.Create());
    ReceiveThread reader(socket);
    ASSERT_TRUE(reader.Start());
    EXPECT_FALSE(Readable(reader.WaitingDescriptor(), 50)) << "nothing has arrived";

    const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sender, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(0x7F000001u);
    to.sin_port = htons(socket.LocalPort());
    // Lengths that matter to the rules: the answer's, the echo's, none, and too long to keep.
    const std::size_t lengths[] = {68, 31, 0, 2000, 5};
    constexpr int kCount = 3 * static_cast<int>(DatagramBatch::kCapacity) + 7;
    for (int i = 0; i < kCount; ++i) {
        std::vector<std::uint8_t> datagram(lengths[i % 5], static_cast<std::uint8_t>(i));
        ASSERT_EQ(::sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(datagram.size()));
    }
    ::close(sender);

    std::vector<std::pair<std::ptrdiff_t, int>> received;  // length, first byte
    DatagramBatch batch;
    while (static_cast<int>(received.size()) < kCount) {
        ASSERT_TRUE(Readable(reader.WaitingDescriptor(), 5000)) << received.size() << " of " << kCount;
        reader.ReceiveBatch(batch);
        ASSERT_LE(batch.count, DatagramBatch::kCapacity);
        for (std::size_t i = 0; i < batch.count; ++i) {
            const DatagramBatch::Datagram& datagram = batch.datagrams[i];
            received.emplace_back(datagram.length, datagram.length > 0 ? datagram.bytes[0] : -1);
            EXPECT_NE(datagram.arrivedOn, 0u) << "the interface is known";
        }
    }
    for (int i = 0; i < kCount; ++i) {
        const std::size_t length = lengths[i % 5];
        const std::ptrdiff_t expected = length > kReceiveBufferSize ? -1 : static_cast<std::ptrdiff_t>(length);
        ASSERT_EQ(received[static_cast<std::size_t>(i)].first, expected) << i;
        if (expected > 0) {
            ASSERT_EQ(received[static_cast<std::size_t>(i)].second, i % 256) << i;
        }
    }
    reader.ReceiveBatch(batch);
    EXPECT_EQ(batch.count, 0u);
    EXPECT_FALSE(Readable(reader.WaitingDescriptor(), 50)) << "all taken";
}

TEST(ReceiveThread, AGroupOfSocketsTakesManyDevicesAnswersInTheirOrder)
{
    DiscoverySocket group(DatagramEndpoint{0x7F000001u, 9}, 65536);
    ASSERT_TRUE(group.Create());
    ASSERT_EQ(group.Descriptors().size(), DiscoverySocket::kMaxSockets) << "4 MiB at 64 KiB a socket";
    EXPECT_GE(group.ReceiveBufferGranted(), static_cast<int>(DiscoverySocket::kMaxSockets) * 65536);
    DiscoverySocket other(DatagramEndpoint{0x7F000001u, 9}, 65536);
    ASSERT_TRUE(other.Create());
    EXPECT_NE(other.LocalPort(), group.LocalPort()) << "a group's port is its own";

    // Devices answering from addresses of their own, as on a LAN: a transparent socket sends
    // from any address (the namespace's root may make one).
    const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sender, 0);
    const int on = 1;
    ASSERT_EQ(::setsockopt(sender, IPPROTO_IP, IP_TRANSPARENT, &on, sizeof on), 0) << std::strerror(errno);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(0x7F000001u);
    to.sin_port = htons(group.LocalPort());
    constexpr int kDevices = 200, kAnswers = 5;
    for (int answer = 0; answer < kAnswers; ++answer) {
        for (int device = 0; device < kDevices; ++device) {
            std::uint8_t datagram[2] = {static_cast<std::uint8_t>(device), static_cast<std::uint8_t>(answer)};
            const std::uint32_t address = 0x0AC90000u + static_cast<std::uint32_t>(device) + 1;  // 10.201.0.N
            ASSERT_EQ(SendWithPacketInfo(sender, datagram, sizeof datagram, to, 0, address), 2) << std::strerror(errno);
        }
    }
    ::close(sender);
    std::size_t holding = 0;
    for (const int fd : group.Descriptors()) {
        int waiting = 0;
        ::ioctl(fd, FIONREAD, &waiting);
        holding += waiting > 0;
    }
    EXPECT_GT(holding, DiscoverySocket::kMaxSockets / 2) << "the answers are shared out";

    ReceiveThread reader(group);
    ASSERT_TRUE(reader.Start());
    std::map<int, std::vector<int>> answers;  // by device
    DatagramBatch batch;
    for (int taken = 0; taken < kDevices * kAnswers;) {
        ASSERT_TRUE(Readable(reader.WaitingDescriptor(), 5000)) << taken << " of " << kDevices * kAnswers;
        reader.ReceiveBatch(batch);
        for (std::size_t i = 0; i < batch.count; ++i, ++taken) {
            ASSERT_EQ(batch.datagrams[i].length, 2);
            answers[batch.datagrams[i].bytes[0]].push_back(batch.datagrams[i].bytes[1]);
        }
    }
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(kDevices));
    for (const auto& [device, sequence] : answers)
        EXPECT_EQ(sequence, (std::vector<int>{0, 1, 2, 3, 4})) << "device " << device;
}

}  // namespace
}  // namespace mavo
