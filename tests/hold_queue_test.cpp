// What waits for a link: bytes held only a bounded time while the device is away, the oldest
// making room when the queue is full; and the per-port log limit.

#include "lumod/HoldQueue.h"
#include "lumod/LogLimiter.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

using std::chrono::milliseconds;
using Clock = HoldQueue::Clock;

// Each case queues one chunk and expects it to expire at the later of its read time and the link
// loss, plus the hold. Read at 0 with the link down at 800 and a 500 ms hold gives 1300; read at
// 900 gives 1400.
TEST(HoldQueue, BytesAgeFromWhenReadOrFromWhenTheLinkWentDown)
{
    const Clock::time_point t0{};
    struct Case {
        const char* what;
        milliseconds readAt;
        milliseconds downAt;
        milliseconds hold;
        milliseconds keptUntil;  // still there just before this, gone at it
    };
    const Case cases[] = {
        {"written during the first connection: counted from the failure", milliseconds(0), milliseconds(800),
         milliseconds(500), milliseconds(1300)},
        {"written while the device was away: counted from the write", milliseconds(900), milliseconds(800),
         milliseconds(500), milliseconds(1400)},
        {"no hold: gone as soon as the link is", milliseconds(0), milliseconds(800), milliseconds(0),
         milliseconds(800)},
    };
    for (const Case& c : cases) {
        HoldQueue queue(1024);
        queue.Push("request", t0 + c.readAt);
        const Clock::time_point down = t0 + c.downAt;
        EXPECT_EQ(queue.NextExpiry(down, c.hold), t0 + c.keptUntil) << c.what;
        // Just before expiry makes sense only when that moment falls after both the read and the
        // link loss. With no hold, expiry equals the loss at 800, so 799 would ask about a time
        // when the link was still up.
        if (c.keptUntil > c.readAt && c.keptUntil > c.downAt) {
            EXPECT_EQ(queue.DropStale(t0 + c.keptUntil - milliseconds(1), down, c.hold), 0u) << c.what;
        }
        // The expiry moment itself already counts as stale. The result is a number of bytes, here
        // the 7 of "request", not a number of chunks.
        EXPECT_EQ(queue.DropStale(t0 + c.keptUntil, down, c.hold), 7u) << c.what;
        EXPECT_EQ(queue.Size(), 0u) << c.what;
    }
}

TEST(HoldQueue, FullQueueDropsTheOldestAndKeepsOrder)
{
    const Clock::time_point t0{};
    HoldQueue queue(8);
    EXPECT_EQ(queue.Push("abcde", t0), 0u);
    EXPECT_EQ(queue.Push("fgh", t0 + milliseconds(1)), 0u);
    EXPECT_TRUE(queue.Full());
    // Eight bytes fill the queue, so two more push out "ab" and leave "cdefghij"; a chunk can lose
    // just its head.
    EXPECT_EQ(queue.Push("ij", t0 + milliseconds(2)), 2u);
    EXPECT_EQ(queue.Push("0123456789", t0 + milliseconds(3)), 10u) << "more than the queue holds: its own head goes too";
    EXPECT_EQ(queue.TakeAll(), "23456789");
    EXPECT_EQ(queue.Size(), 0u);
    EXPECT_FALSE(queue.NextExpiry(t0, milliseconds(5)));
}

TEST(HoldQueue, OnlyTheStaleChunksGo)
{
    const Clock::time_point t0{};
    HoldQueue queue(64);
    queue.Push("old", t0);
    queue.Push("new", t0 + milliseconds(400));
    // With the link down since 0, "old" expires at 500 and "new" at 900, so exactly three bytes
    // go.
    EXPECT_EQ(queue.DropStale(t0 + milliseconds(500), t0, milliseconds(500)), 3u);
    EXPECT_EQ(queue.NextExpiry(t0, milliseconds(500)), t0 + milliseconds(900));
    EXPECT_EQ(queue.TakeAll(), "new");
}

TEST(LogLimiter, CountsWhatItHoldsBackAndSaysSoLater)
{
    LogLimiter limiter;
    const LogLimiter::Clock::time_point t0{};
    std::size_t suppressed = 0;
    std::size_t allowed = 0;
    // Lines arrive at 0 to 999 ms, and the expected total holds only if they all share one window.
    for (int line = 0; line < 1000; ++line)
        allowed += limiter.Allow(t0 + milliseconds(line), suppressed) ? 1 : 0;
    EXPECT_EQ(allowed, LogLimiter::kLinesPerWindow);
    EXPECT_TRUE(limiter.Allow(t0 + LogLimiter::kWindow, suppressed));
    // The call that is let through reports how many were held back before it, and the next one
    // starts again from zero.
    EXPECT_EQ(suppressed, 1000 - LogLimiter::kLinesPerWindow);
    EXPECT_TRUE(limiter.Allow(t0 + LogLimiter::kWindow + milliseconds(1), suppressed));
    EXPECT_EQ(suppressed, 0u) << "said once";
}

}  // namespace
}  // namespace lumo
