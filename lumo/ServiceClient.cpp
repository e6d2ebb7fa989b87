#include "lumo/ServiceClient.h"

#include "lumo/ServicePaths.h"
#include "lumo/ServiceProtocol.h"
#include "res/Strings.h"

#include <cerrno>
#include <cstring>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lumo {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll would take a negative timeout as waiting without end.
int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A connection to the service with `request` sent; -1 with errno when there is none.
int Request(const std::string& runDirectory, std::string_view request)
{
    const std::string path = ControlSocketPath(runDirectory);
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A request with a body carries its own line break.
    std::string line(request);
    if (line.find('\n') == std::string::npos)
        line += '\n';
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

// Gives the answer only when the service has closed the connection. On a timeout or an error the
// part received so far is dropped, so a caller never sees half an answer; a service that closes
// without a word gives an empty string, not nullopt. The deadline covers the whole reading,
// however many pieces arrive.
std::optional<std::string> AskService(const std::string& runDirectory, std::string_view request, int timeoutMs)
{
    const int fd = Request(runDirectory, request);
    if (fd < 0)
        return std::nullopt;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::optional<std::string> answer;
    std::string text;
    for (;;) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, RemainingMs(deadline)) <= 0)
            break;
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                answer = std::move(text);  // the service ends its answer by closing
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return answer;
}

ChangeAnswer ChangeSettings(const ServiceLayout& layout, std::string_view lines)
{
    const auto answer = AskService(layout.runDirectory, FormatSettingsChange(lines), 5000);
    return answer ? ParseChangeAnswer(*answer) : ChangeAnswer{ChangeAnswer::Kind::Failed, NoAnswerFrom(layout)};
}

Reason NoAnswerFrom(const ServiceLayout& layout)
{
    return layout.scope == Scope::System
               ? Reason{mavo::text::kReasonMachineServiceStopped, {}}
               : Reason{mavo::text::kReasonNoService, {layout.runDirectory, std::strerror(errno)}};
}

ServiceLayout ChosenLayout(Reason& error)
{
    const std::optional<Scope> asked = ScopeFromEnvironment(error);
    const auto machineServes = [] {
        const ServiceLayout machine = SystemLayout();
        const auto answer = AskService(machine.runDirectory, request::kPing, 500);
        return answer && *answer == std::string(answer::kPong) + " " + machine.store + "\n";
    };
    // A scope asked for in the environment spares both checks, and an installed machine service
    // spares the ping, which can take up to 500 ms.
    const bool machine = !asked && (MachineServiceInstalled() || machineServes());
    return DecideScope(asked, machine) == Scope::System ? SystemLayout() : UserLayout();
}

namespace {

// A connection answered with a watch's first event, or -1 with the failure, and the first line
// of a refusal in `line`.
int AskForWatch(const std::string& runDirectory, std::string_view request, WatchEvent& first, std::string& line,
                Reason& error)
{
    line.clear();
    const int fd = Request(runDirectory, request);
    if (fd < 0) {
        error = {mavo::text::kReasonNoService, {runDirectory, std::strerror(errno)}};
        return -1;
    }
    // The first line tells: a refusal, or the watch's first event (the port's baud rate, a
    // header alone). A byte at a time, so that nothing after it is taken from the caller.
    const timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char byte = 0;
    while (line.size() < 1024 && ::recv(fd, &byte, 1, 0) == 1 && byte != '\n')
        line += byte;
    const timeval forever{0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &forever, sizeof forever);
    if (const auto event = ParseWatchHeader(line); event && event->kind == WatchEvent::Kind::Baud) {
        first = *event;
        return fd;
    }
    ::close(fd);
    const ChangeAnswer answer = ParseChangeAnswer(line);
    error = line.empty() ? Reason{mavo::text::kReasonWatchUnanswered, {}} : answer.reason;
    return -1;
}

}  // namespace

int OpenWatch(const std::string& runDirectory, int com, WatchEvent& first, Reason& error)
{
    std::string line;
    const int fd = AskForWatch(runDirectory, FormatWatchRequest(com, true), first, line, error);
    // A service older than the follow request: its watch, whose stream ends without a word on why.
    if (fd < 0 && line == answer::kUnknown)
        return AskForWatch(runDirectory, FormatWatchRequest(com, false), first, line, error);
    return fd;
}

bool NoServiceAnswered(const Reason& error)
{
    return error.pattern == mavo::text::kReasonNoService || error.pattern == mavo::text::kReasonWatchUnanswered;
}

// Call it only in a freshly forked child: setsid fails for a process group leader, and the calling
// process exits here. The second fork leaves a process that does not lead its session, so opening
// a terminal cannot give it a controlling one. Descriptors from 3 up are closed so that the
// caller's files and sockets are not held open by the service.
void StartOwnSession()
{
    ::setsid();
    if (::fork() != 0)
        ::_exit(0);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
    }
    ::close_range(3, ~0U, 0);
}

namespace {

// Whether the service that answers in `runDirectory` is the one of `storePath`; the reason
// when another store's answers.
std::optional<bool> ServesStore(const std::string& runDirectory, const std::string& storePath, int timeoutMs,
                                Reason& error)
{
    const auto answer = AskService(runDirectory, request::kPing, timeoutMs);
    if (!answer)
        return std::nullopt;
    const std::string expected = std::string(answer::kPong) + " " + storePath + "\n";
    if (*answer == expected)
        return true;
    error = {mavo::text::kReasonRunDirectoryTaken, {runDirectory}};
    return false;
}

}  // namespace

bool EnsureServiceRunning(const std::string& program, const std::string& runDirectory, const std::string& storePath,
                          int waitMs, Reason& error)
{
    // The service's own refusal would go nowhere: the caller hears it from here.
    if (!PrepareRunDirectory(runDirectory, error))
        return false;
    // Tests whether there was an answer, not what it was: true is the right service, false another
    // store's with `error` set. Only silence goes on to start the program.
    if (const auto serves = ServesStore(runDirectory, storePath, 500, error))
        return *serves;
    if (::access(program.c_str(), X_OK) != 0) {
        error = {mavo::text::kReasonServiceNotRunnable, {program, std::strerror(errno)}};
        return false;
    }

    // Everything the child needs is ready before it forks: after fork, only calls that are
    // safe there (setsid, fork, open, dup2, exec, _exit).
    const char* argv[] = {program.c_str(), "--foreground", nullptr};
    const pid_t child = ::fork();
    if (child < 0) {
        error = {mavo::text::kReasonServiceNotStarted, {std::strerror(errno)}};
        return false;
    }
    if (child == 0) {
        StartOwnSession();
        ::execv(program.c_str(), const_cast<char* const*>(argv));
        ::_exit(127);
    }
    // Reaps the first child, which exits as soon as it has forked the second, so no zombie stays
    // behind. Its status tells nothing about execv: a program that fails to start shows only when
    // the wait below runs out.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    while (Clock::now() < deadline) {
        // An answer for another store ends the wait at once, since more waiting would not free the
        // run directory.
        if (const auto serves = ServesStore(runDirectory, storePath, 200, error))
            return *serves;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    error = {mavo::text::kReasonServiceDidNotStart, {runDirectory}};
    return false;
}

// With no service to ask, there is nothing to stop and the result is true. The answer to the
// request comes before the service has ended, so pings follow until one goes unanswered; false
// means that it still answered when waitMs had passed.
bool StopService(const std::string& runDirectory, int waitMs)
{
    if (!AskService(runDirectory, request::kStop, waitMs))
        return true;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    while (Clock::now() < deadline) {
        if (!AskService(runDirectory, request::kPing, 200))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace lumo
