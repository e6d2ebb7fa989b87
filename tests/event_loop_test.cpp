// The service's loop hands each event to the owner of the descriptor it was queued for, even
// when a handler earlier in the same turn closed that descriptor and its number came back.

#include "lumod/EventLoop.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <utility>
#include <sys/epoll.h>
#include <unistd.h>

namespace lumo {
namespace {

struct Pipe {
    enum Unmade { kUnmade };
    int read = -1;
    int write = -1;
    explicit Pipe(Unmade) {}
    Pipe()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
            read = ends[0];
            write = ends[1];
        }
    }
    Pipe& operator=(Pipe&& other) noexcept
    {
        std::swap(read, other.read);
        std::swap(write, other.write);
        return *this;
    }
    ~Pipe()
    {
        for (const int fd : {read, write})
            if (fd >= 0)
                ::close(fd);
    }
};

// Runs exactly one turn of the loop.
void OneTurn(EventLoop& loop)
{
    loop.Run([] { return std::optional<EventLoop::Clock::time_point>(EventLoop::Clock::now()); },
             [&loop](EventLoop::Clock::time_point) { loop.Stop(); }, [](const std::string&) {});
}

TEST(EventLoop, AnEventQueuedForAClosedDescriptorNeverReachesTheOneReopenedUnderItsNumber)
{
    EventLoop loop;
    std::string error;
    ASSERT_TRUE(loop.Open(error)) << error;

    Pipe first;   // made ready first, so its handler runs first in the turn
    Pipe second;  // ready too: its event is already queued when the first handler runs
    ASSERT_EQ(::write(first.write, "x", 1), 1);
    ASSERT_EQ(::write(second.write, "y", 1), 1);

    const int oldNumber = second.read;
    Pipe fresh{Pipe::kUnmade};
    int heardByOld = 0;
    int heardByNew = 0;
    loop.Watch(first.read, EPOLLIN, [&](std::uint32_t) {
        // A control request that remaps a port does this: the old link goes, a new one comes
        // and takes the lowest free number, the one just closed.
        loop.Forget(second.read);
        ::close(second.read);
        second.read = -1;
        fresh = Pipe();
        loop.Watch(fresh.read, EPOLLIN, [&](std::uint32_t) { ++heardByNew; });
    });
    loop.Watch(second.read, EPOLLIN, [&](std::uint32_t) { ++heardByOld; });
    OneTurn(loop);
    ASSERT_EQ(fresh.read, oldNumber);
    EXPECT_EQ(heardByOld, 0);
    EXPECT_EQ(heardByNew, 0) << "the new descriptor has nothing to read; the event was the old one's";
}

}  // namespace
}  // namespace lumo
