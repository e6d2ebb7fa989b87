// Following a watch through restarts of the port service: when it is asked for again (at once,
// then paced and bounded), when the service counts as gone and why, and how long the port went
// unseen.

#include "ports/WatchFollower.h"

#include <gtest/gtest.h>

#include <vector>

namespace mavo {
namespace {

using std::chrono::milliseconds;
using Kind = lumo::WatchEvent::Kind;
const WatchFollower::Clock::time_point kEnd{std::chrono::hours(1)};

// When the watch is asked for, from the end of the stream, while no service ever answers.
std::vector<milliseconds> AsksUnanswered(WatchFollower& follower)
{
    std::vector<milliseconds> asks;
    while (const auto next = follower.NextAsk()) {
        asks.push_back(std::chrono::duration_cast<milliseconds>(*next - kEnd));
        if (asks.size() > 100)
            break;
        follower.Unanswered(*next);
    }
    return asks;
}

TEST(WatchFollower, AsksAtOnceThenPacedUntilItsPatienceEnds)
{
    const std::vector<milliseconds> expected = {
        milliseconds(0),    milliseconds(50),   milliseconds(150),  milliseconds(350),  milliseconds(750),
        milliseconds(1550), milliseconds(2550), milliseconds(3550), milliseconds(4550), milliseconds(5550),
        milliseconds(6550), milliseconds(7550), milliseconds(8550), milliseconds(9550), milliseconds(10000),
    };
    const struct {
        const char* why;
        std::optional<lumo::WatchEvent> said;
    } ends[] = {
        {"the service said nothing", std::nullopt},
        {"the service said it restarts", lumo::WatchEvent{99.0, Kind::Restarting, {}, 4242}},
    };
    for (const auto& [why, said] : ends) {
        WatchFollower follower;
        follower.Ended(said, 100.0, kEnd);
        EXPECT_EQ(AsksUnanswered(follower), expected) << why;
        EXPECT_EQ(follower.GoneWords(), "端口服务 10 秒内没有回来") << why;
    }
}

// An ask that took long (a service slow to answer) is paced from its end, and one that ends
// past the patience is the last.
TEST(WatchFollower, AnAskThatTookLongIsPacedFromItsEnd)
{
    WatchFollower follower;
    follower.Ended(std::nullopt, 100.0, kEnd);
    follower.Unanswered(kEnd + milliseconds(5000));
    EXPECT_EQ(follower.NextAsk(), kEnd + milliseconds(5050));
    follower.Unanswered(kEnd + milliseconds(10001));
    EXPECT_FALSE(follower.NextAsk());
}

TEST(WatchFollower, AServiceThatSaysItStopsIsNotAskedAgain)
{
    WatchFollower follower;
    follower.Ended(lumo::WatchEvent{99.0, Kind::Stopping, {}, 0}, 100.0, kEnd);
    EXPECT_FALSE(follower.NextAsk());
    EXPECT_EQ(follower.GoneWords(), "端口服务已停止");
}

// The port goes unseen from the service's own time for the end, when it said why, else from
// when the end was seen; each end is followed afresh.
TEST(WatchFollower, UnseenFromTheOldWatchsEndToTheNewOnesStart)
{
    WatchFollower follower;
    follower.Ended(lumo::WatchEvent{99.75, Kind::Restarting, {}, 4242}, 100.0, kEnd);
    EXPECT_EQ(follower.Resumed({100.125, Kind::Baud, {}, 9600}), std::chrono::microseconds(375'000));

    follower.Ended(std::nullopt, 200.0, kEnd);
    follower.Unanswered(kEnd);
    follower.Unanswered(kEnd + milliseconds(50));
    EXPECT_EQ(follower.NextAsk(), kEnd + milliseconds(150));
    EXPECT_EQ(follower.Resumed({200.25, Kind::Baud, {}, 9600}), std::chrono::microseconds(250'000));
    follower.Ended(std::nullopt, 300.0, kEnd + milliseconds(500));
    EXPECT_EQ(follower.NextAsk(), kEnd + milliseconds(500));
    follower.Unanswered(kEnd + milliseconds(500));
    EXPECT_EQ(follower.NextAsk(), kEnd + milliseconds(550)) << "the pauses begin again at the first";
}

}  // namespace
}  // namespace mavo
