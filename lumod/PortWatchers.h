#pragma once
// Who watches which port's bytes: a copy of each chunk for each of them, through the control
// socket's bounded streams. A slow watcher loses lines, and is told how many; the port never
// waits for it. Each watcher is given at most kRate of a port's bytes, both ways together:
// more than the fastest serial line carries, so it sees all of any real line, while a port
// at a pseudo-terminal's full speed is not slowed by a watcher taking the CPU to show it all.

#include "lumo/ServiceProtocol.h"
#include "lumod/ControlServer.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace lumo {

class PortWatchers {
public:
    explicit PortWatchers(ControlServer& control) : m_control(control) {}

    static constexpr double kRate = 4e6;                // bytes a second
    static constexpr double kBurst = ControlServer::kStreamLimit;

    // A watcher that `follows` is told why its stream ends (see WatchEvent).
    void Add(int client, int com, bool follows) { m_watchers[client] = Watcher{com, follows, 0, kBurst, Clock::now()}; }
    // The port the client watched, when it watched one.
    std::optional<int> Remove(int client);
    bool Watched(int com) const;
    void Forward(int com, WatchEvent::Kind kind, std::string_view bytes, std::uint32_t baud);
    // Tells every watcher that follows why the service ends (Restarting or Stopping, at `time`),
    // after the chunks it missed.
    void TellEnd(WatchEvent::Kind kind, std::uint64_t number, double time);

private:
    using Clock = std::chrono::steady_clock;
    struct Watcher {
        int com;
        bool follows;
        std::uint64_t lost;       // chunks it was too slow to take, or not given, not yet told
        double allowance;         // bytes it may be given now: kRate a second, up to kBurst
        Clock::time_point topped;  // when the allowance was last topped up
    };

    // Tells the watcher the chunks it missed, if any: false when even that does not fit.
    bool TellLost(int client, Watcher& watcher, double time);

    ControlServer& m_control;
    std::map<int, Watcher> m_watchers;  // by control client
    std::string m_header;               // of the event being forwarded, its buffer kept
};

}  // namespace lumo
