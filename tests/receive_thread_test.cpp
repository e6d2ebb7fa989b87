// The reading thread on a real socket (run inside a private network namespace): every datagram
// comes out once, in the order it arrived, with its length, and the descriptor stays readable
// while any waits to be taken.

#include "scan/ReceiveThread.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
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

}  // namespace
}  // namespace mavo
