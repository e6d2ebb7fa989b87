// The service's loop hands each event to the owner of the descriptor it was queued for, even
// when a handler earlier in the same turn closed that descriptor and its number came back;
// what it leaves for a quiet moment waits until a turn finds no event; and SIGHUP asks for the
// settings again, SIGTERM and SIGINT for an end in the service's own time, where the service
// says so, while else they end it.

#include "lumod/EventLoop.h"

#include <gtest/gtest.h>

#include <csignal>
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

TEST(EventLoop, WorkLeftForAQuietMomentWaitsUntilATurnFindsNoEvent)
{
    EventLoop loop;
    std::string error;
    ASSERT_TRUE(loop.Open(error)) << error;

    Pipe busy;
    ASSERT_EQ(::write(busy.write, "ab", 2), 2);
    int quietWork = 0;
    bool workWaits = true;
    loop.WhenQuiet([&] { return workWaits; }, [&] {
        ++quietWork;
        workWaits = false;
    });
    loop.Watch(busy.read, EPOLLIN, [&](std::uint32_t) {
        char byte;
        ASSERT_EQ(::read(busy.read, &byte, 1), 1);  // one a turn: the pipe stays ready for two
    });
    OneTurn(loop);
    OneTurn(loop);
    EXPECT_EQ(quietWork, 0) << "an event was ready in both turns";
    OneTurn(loop);
    EXPECT_EQ(quietWork, 1);
    OneTurn(loop);
    EXPECT_EQ(quietWork, 1) << "nothing waited for it any more";
}

TEST(EventLoop, SignalsGoToTheHandlersAskedForAndEndTheLoopElse)
{
    const struct {
        int signal;
        bool reloads;     // a handler for SIGHUP is set
        bool terminates;  // and one for SIGTERM and SIGINT
        int reloadsHeard;
        int terminationsHeard;
        bool ends;
    } cases[] = {
        {SIGHUP, true, false, 1, 0, false},
        {SIGHUP, false, false, 0, 0, true},
        {SIGHUP, false, true, 0, 0, true},
        {SIGTERM, true, false, 0, 0, true},
        {SIGINT, true, false, 0, 0, true},
        {SIGTERM, false, true, 0, 1, false},
        {SIGINT, true, true, 0, 1, false},
    };
    for (const auto& c : cases) {
        EventLoop loop;
        std::string error;
        ASSERT_TRUE(loop.Open(error)) << error;
        int reloads = 0;
        int terminations = 0;
        if (c.reloads)
            loop.OnHangUp([&reloads] { ++reloads; });
        if (c.terminates)
            loop.OnTerminate([&terminations] { ++terminations; });
        ASSERT_EQ(::raise(c.signal), 0);  // blocked since Open: it waits in the loop's descriptor
        bool ended = true;
        // The turn after the signal's: only a loop that goes on gets there and stops itself.
        int turns = 0;
        loop.Run([] { return std::optional<EventLoop::Clock::time_point>(EventLoop::Clock::now()); },
                 [&](EventLoop::Clock::time_point) {
                     if (++turns == 2) {
                         ended = false;
                         loop.Stop();
                     }
                 },
                 [](const std::string&) {});
        EXPECT_EQ(reloads, c.reloadsHeard) << c.signal;
        EXPECT_EQ(terminations, c.terminationsHeard) << c.signal;
        EXPECT_EQ(ended, c.ends) << c.signal;
    }
}

}  // namespace
}  // namespace lumo
