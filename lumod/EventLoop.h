#pragma once
// The service's one loop: epoll over descriptors, the termination signals, SIGHUP, and
// deadlines. No threads, and nothing woken while nothing happens.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace lumo {

class EventLoop {
public:
    using Clock = std::chrono::steady_clock;
    using Handler = std::function<void(std::uint32_t events)>;

    EventLoop() = default;
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Makes the epoll set and takes SIGTERM, SIGINT and SIGHUP as events. False with the reason.
    bool Open(std::string& error);
    // SIGHUP calls `handler` (a daemon's "read your settings again") instead of ending the loop.
    void OnHangUp(std::function<void()> handler) { m_onHangUp = std::move(handler); }
    // SIGTERM and SIGINT call `handler` instead, which ends the loop (Stop) when it is ready to.
    void OnTerminate(std::function<void()> handler) { m_onTerminate = std::move(handler); }

    // Watches `fd` for `events` (none: hang-ups and errors only), calling `handler`; a later
    // call for the same descriptor changes its events only, until it is forgotten.
    void Watch(int fd, std::uint32_t events, Handler handler);
    void Forget(int fd);
    // Work that is best done while nothing else waits: when `waiting` says some is left, a turn
    // first looks for events without blocking, and calls `work` if there are none.
    void WhenQuiet(std::function<bool()> waiting, std::function<void()> work);

    // Runs until Stop() or a termination signal: each turn, calls `onTime` once the time from
    // `nextDeadline` has come. The exit status; it may be run again after.
    int Run(const std::function<std::optional<Clock::time_point>()>& nextDeadline,
            const std::function<void(Clock::time_point)>& onTime, const std::function<void(const std::string&)>& log);
    void Stop() { m_bStopping = true; }

private:
    struct Watched {
        std::uint32_t events;
        std::shared_ptr<Handler> handler;
        // Told apart from an earlier watch of the same number: a descriptor closed and
        // reopened within one turn must not hear the events queued for the one before.
        std::uint32_t generation;
    };

    int m_epoll = -1;
    int m_signals = -1;
    std::map<int, Watched> m_watched;
    std::function<bool()> m_quietWorkWaiting;
    std::function<void()> m_quietWork;
    std::function<void()> m_onHangUp;
    std::function<void()> m_onTerminate;
    std::uint32_t m_generation = 0;
    bool m_bStopping = false;
};

}  // namespace lumo
