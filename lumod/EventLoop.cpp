/*
 * Hands epoll events to the handlers registered for their descriptors, with the termination
 * signals and SIGHUP arriving through one more watched descriptor. Open has to succeed before
 * Watch or Run is used. Each event carries its descriptor and a generation, which Run checks
 * against the current watches before it calls a handler. A turn asks for the next deadline, waits,
 * runs either the quiet work or the handlers, and then reports the time.
 */
#include "lumod/EventLoop.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace lumo {

EventLoop::~EventLoop()
{
    for (const int fd : {m_signals, m_epoll})
        if (fd >= 0)
            ::close(fd);
}

bool EventLoop::Open(std::string& error)
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    sigset_t stops;
    sigemptyset(&stops);
    // Blocked first, since the default action of these signals would end the process instead of
    // leaving them pending for the signalfd.
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&stops, number);
    ::sigprocmask(SIG_BLOCK, &stops, nullptr);
    m_signals = ::signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC);
    if (m_epoll < 0 || m_signals < 0) {
        error = std::string("event loop: ") + std::strerror(errno);
        return false;
    }
    Watch(m_signals, EPOLLIN, [this](std::uint32_t) {
        signalfd_siginfo info{};
        // One signal is taken per call; if more are pending the descriptor stays readable and the
        // next wait reports it again.
        if (::read(m_signals, &info, sizeof info) != sizeof info)
            return;
        if (info.ssi_signo == SIGHUP && m_onHangUp)
            m_onHangUp();
        else if (info.ssi_signo != SIGHUP && m_onTerminate)
            m_onTerminate();
        else
            m_bStopping = true;
    });
    return true;
}

void EventLoop::Watch(int fd, std::uint32_t events, Handler handler)
{
    const auto watched = m_watched.find(fd);
    const std::uint32_t generation = watched == m_watched.end() ? ++m_generation : watched->second.generation;
    epoll_event event{};
    event.events = events;
    // Generation in the upper half, descriptor in the lower: generation 3 and descriptor 7 give
    // 0x300000007.
    event.data.u64 = std::uint64_t{generation} << 32 | static_cast<std::uint32_t>(fd);
    if (watched == m_watched.end()) {
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
        m_watched.emplace(fd, Watched{events, std::make_shared<Handler>(std::move(handler)), generation});
        return;
    }
    if (watched->second.events != events)
        ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event);
    watched->second.events = events;
}

void EventLoop::Forget(int fd)
{
    // Events already fetched for this descriptor are skipped by Run, which no longer finds its
    // entry.
    if (m_watched.erase(fd))
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
}

void EventLoop::WhenQuiet(std::function<bool()> waiting, std::function<void()> work)
{
    m_quietWorkWaiting = std::move(waiting);
    m_quietWork = std::move(work);
}

int EventLoop::Run(const std::function<std::optional<Clock::time_point>()>& nextDeadline,
                   const std::function<void(Clock::time_point)>& onTime,
                   const std::function<void(const std::string&)>& log)
{
    epoll_event events[64];
    m_bStopping = false;  // a signal that came before is still waiting in its descriptor
    while (!m_bStopping) {
        int timeout = -1;
        if (const auto deadline = nextDeadline()) {
            // Rounded up: with 0.4 ms left, rounding down would give 0 and spin until the
            // deadline. A deadline already past waits 0, and one beyond a day is asked for again
            // after a day.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<decltype(wait)>(wait, 0, 24 * 3600 * 1000));
        }
        const bool quietWorkWaits = m_quietWorkWaiting && m_quietWorkWaiting();
        const int count = ::epoll_wait(m_epoll, events, 64, quietWorkWaits ? 0 : timeout);
        if (count < 0 && errno != EINTR) {
            log(std::string("epoll: ") + std::strerror(errno));
            return 1;
        }
        // An interrupted wait gives -1, so neither the quiet work nor a handler runs, but onTime
        // still does.
        if (count == 0 && quietWorkWaits)
            m_quietWork();
        for (int i = 0; i < count && !m_bStopping; ++i) {
            const auto fd = static_cast<int>(events[i].data.u64 & 0xffffffffu);
            const auto generation = static_cast<std::uint32_t>(events[i].data.u64 >> 32);
            const auto watched = m_watched.find(fd);
            if (watched == m_watched.end() || watched->second.generation != generation)
                continue;  // forgotten by an earlier handler of this turn, perhaps reopened since
            // Kept alive while it runs: the handler may forget its own descriptor.
            const std::shared_ptr<Handler> handler = watched->second.handler;
            (*handler)(events[i].events);
        }
        if (m_bStopping)
            break;
        // Called in each turn that is not stopping, whether or not the deadline has come, so the
        // callee has to compare the time itself.
        onTime(Clock::now());
    }
    return 0;
}

}  // namespace lumo
