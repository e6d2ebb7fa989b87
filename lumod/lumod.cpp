// lumod: the port service. Makes every COM port mapped in the driver library's store a
// pseudo-terminal that serial programs open, bridged to its device server's serial port.
//   lumod               start this user's service in the background (says so and ends 0 when
//                       one already runs)
//   lumod --foreground  run this user's service here, logging to standard error
//   lumod --system      run the machine's service here (as its system unit does)
//   lumod --stop        end the service
//   lumod --restart     hand this user's service's ports to a new service of the program as
//                       installed now (after an upgrade), which no program holding a port notices
//   lumod --status      print each port's link state
//   lumod --reload      have the service read its settings again and apply them, or say why
//                       it refused them (a unit's ExecReload: its status is the reload's)
// --stop, --status and --reload act on the machine's service with --system before them, or
// when LUMO_SCOPE=system.

#include "lumo/ServiceClient.h"
#include "lumo/ServicePaths.h"
#include "lumo/ServiceProtocol.h"
#include "lumod/DescriptorStore.h"
#include "lumod/PortService.h"

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char kUsage[] =
    "usage: lumod [--foreground | --system | --restart | [--system] --stop | [--system] --status |\n"
    "             [--system] --reload]\n"
    "Makes the COM ports mapped in the store ($LUMO_STORE, else ~/.local/state/lumo/ports) serial\n"
    "ports that programs open at $LUMO_RUN_DIR/COMn (by default $XDG_RUNTIME_DIR/lumo/COMn).\n"
    "Settings: $XDG_CONFIG_HOME/lumo/lumod.conf.\n"
    "--system: the machine's ports, /var/lib/mavo-config/ports, at /run/lumo/COMn for every\n"
    "program; settings in /etc/mavo-config/lumod.conf.\n"
    "--restart: this user's service hands its ports to a new one; programs keep them open.\n"
    "--reload: the service applies its settings file again, or refuses it whole and says why.\n";

// Leaves whoever started it before anything is made, so that everything the service opens is
// its own; the starter waits only until the service serves or says why it cannot, and ends
// with the status that tells which.
class Detached {
public:
    // In the service (true), or false in the starter, after it has reaped the session's leader.
    bool Leave()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return true;  // no way to report: the service stays in the foreground
        const pid_t leader = ::fork();
        if (leader < 0) {
            ::close(ends[0]);
            ::close(ends[1]);
            return true;
        }
        if (leader == 0) {
            ::close(ends[0]);
            ::setsid();
            if (::fork() != 0)
                ::_exit(0);  // the service is no session's leader, so no terminal can become its own
            m_report = ends[1];
            return true;
        }
        ::close(ends[1]);
        m_report = ends[0];
        while (::waitpid(leader, nullptr, 0) < 0 && errno == EINTR) {
        }
        return false;
    }

    // The starter: the status the service reported, or 1 when it ended before it could.
    int Outcome() const
    {
        unsigned char status = 1;
        ssize_t got;
        do
            got = ::read(m_report, &status, 1);
        while (got < 0 && errno == EINTR);
        if (got != 1)
            std::fputs("lumod: the service ended while starting\n", stderr);
        return got == 1 ? status : 1;
    }

    // The service: tells the starter how the start went, and lets go of its terminal.
    void Report(int status)
    {
        if (m_report < 0)
            return;
        const auto byte = static_cast<unsigned char>(status);
        while (::write(m_report, &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(m_report);
        m_report = -1;
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            for (const int fd : {0, 1, 2})
                ::dup2(null, fd);
            ::close(null);
        }
    }

private:
    int m_report = -1;
};

// A restart's new service tells the old one how its start went.
void ReportToPredecessor(int report, int status)
{
    if (report < 0)
        return;
    const auto byte = static_cast<unsigned char>(status);
    while (::write(report, &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(report);
}

int Restart(const std::string& runDirectory)
{
    // Long enough for the service to wait its longest for its TLS links to end and for its
    // successor, and answer.
    const auto wait = lumo::PortService::kQuietEndWait + std::chrono::milliseconds(lumo::PortService::kSuccessorWait) +
                      std::chrono::seconds(5);
    const auto answer = lumo::AskService(runDirectory, lumo::request::kRestart, static_cast<int>(wait.count()));
    if (!answer) {
        std::fprintf(stderr, "lumod: no service runs in %s\n", runDirectory.c_str());
        return 1;
    }
    if (answer->rfind(lumo::answer::kRestarted, 0) == 0) {
        std::fputs(answer->c_str(), stdout);
        return 0;
    }
    std::fprintf(stderr, "lumod: %s\n", lumo::English(lumo::ParseChangeAnswer(*answer).reason).c_str());
    return 1;
}

// Exit status 0 when the service applied its settings, 1 when it refused them or none answers.
int Reload(const std::string& runDirectory)
{
    const auto answer = lumo::AskService(runDirectory, lumo::request::kReload, 5000);
    if (!answer) {
        std::fprintf(stderr, "lumod: no service runs in %s\n", runDirectory.c_str());
        return 1;
    }
    if (answer->rfind(lumo::answer::kReloaded, 0) == 0) {
        std::fputs(answer->c_str(), stdout);
        return 0;
    }
    std::fprintf(stderr, "lumod: %s\n", lumo::English(lumo::ParseChangeAnswer(*answer).reason).c_str());
    return 1;
}

}  // namespace

int main(int argc, char* argv[])
{
    // Before anything else, and before any fork: they are meant for this process alone.
    lumo::HandedDescriptors handed = lumo::HandedDescriptors::FromEnvironment();
    const int predecessor = handed.Take(lumo::handed::kReport);
    bool system = false;
    std::string option;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--system" && !system) {
            system = true;
        } else if (option.empty() && (word == "--foreground" || word == "--stop" || word == "--status" ||
                                           word == "--restart" || word == "--reload")) {
            option = word;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (system && (option == "--foreground" || option == "--restart")) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    lumo::Reason error;
    const auto forced = lumo::ScopeFromEnvironment(error);
    if (!error.Empty()) {
        std::fprintf(stderr, "lumod: %s\n", lumo::English(error).c_str());
        return 2;
    }
    const bool machine = system || (option != "--foreground" && !option.empty() && forced == lumo::Scope::System);
    const lumo::ServiceLayout layout = machine ? lumo::SystemLayout() : lumo::UserLayout();
    if (option == "--stop") {
        if (lumo::StopService(layout.runDirectory, 5000))
            return 0;
        std::fprintf(stderr, "lumod: the service in %s did not stop\n", layout.runDirectory.c_str());
        return 1;
    }
    if (option == "--restart")
        return Restart(layout.runDirectory);
    if (option == "--reload")
        return Reload(layout.runDirectory);
    if (option == "--status") {
        const auto status = lumo::AskService(layout.runDirectory, lumo::request::kStatus, 2000);
        if (!status) {
            std::fprintf(stderr, "lumod: no service runs in %s\n", layout.runDirectory.c_str());
            return 1;
        }
        std::fputs(status->c_str(), stdout);
        return 0;
    }

    Detached detached;
    // The machine's service runs under its system unit, which wants it in the foreground.
    if (!system && option != "--foreground") {
        // Started in the background by a program, it is no unit's main process: a unit that
        // program runs under must not take its ports, nor its readiness, for the program's.
        ::unsetenv("NOTIFY_SOCKET");
        if (!detached.Leave())
            return detached.Outcome();
    }
    lumo::PortService service(layout, std::move(handed));
    std::string failure;
    int started = 0;
    switch (service.Start(failure)) {
    case 0:
        std::fprintf(stderr, "lumod: a service already runs for %s\n", layout.store.c_str());
        break;
    case -1:
        std::fprintf(stderr, "lumod: %s\n", failure.c_str());
        started = 1;
        break;
    default:
        detached.Report(0);
        ReportToPredecessor(predecessor, 0);
        return service.Run();
    }
    detached.Report(started);
    ReportToPredecessor(predecessor, started == 0 ? 1 : started);
    return started;
}
