// lumod: the port service. Makes every COM port mapped in the driver library's store a
// pseudo-terminal that serial programs open, bridged to its device server's serial port.
//   lumod               start this user's service in the background (says so and ends 0 when
//                       one already runs)
//   lumod --foreground  run this user's service here, logging to standard error
//   lumod --system      run the machine's service here (as its system unit does)
//   lumod --stop        end the service
//   lumod --status      print each port's link state
// --stop and --status act on the machine's service with --system before them, or when
// LUMO_SCOPE=system.

#include "lumo/ServiceClient.h"
#include "lumo/ServicePaths.h"
#include "lumo/ServiceProtocol.h"
#include "lumod/PortService.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

const char kUsage[] =
    "usage: lumod [--foreground | --system | [--system] --stop | [--system] --status]\n"
    "Makes the COM ports mapped in the store ($LUMO_STORE, else ~/.local/state/lumo/ports) serial\n"
    "ports that programs open at $LUMO_RUN_DIR/COMn (by default $XDG_RUNTIME_DIR/lumo/COMn).\n"
    "Settings: $XDG_CONFIG_HOME/lumo/lumod.conf.\n"
    "--system: the machine's ports, /var/lib/mavo-config/ports, at /run/lumo/COMn for every\n"
    "program; settings in /etc/mavo-config/lumod.conf.\n";

// Leaves whoever started it, who gets its prompt back.
void Detach()
{
    if (::fork() != 0)
        ::_exit(0);
    lumo::StartOwnSession();
}

}  // namespace

int main(int argc, char* argv[])
{
    bool system = false;
    std::string option;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--system" && !system) {
            system = true;
        } else if (option.empty() && (word == "--foreground" || word == "--stop" || word == "--status")) {
            option = word;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (system && option == "--foreground") {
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
    if (option == "--status") {
        const auto status = lumo::AskService(layout.runDirectory, lumo::request::kStatus, 2000);
        if (!status) {
            std::fprintf(stderr, "lumod: no service runs in %s\n", layout.runDirectory.c_str());
            return 1;
        }
        std::fputs(status->c_str(), stdout);
        return 0;
    }

    lumo::PortService service(layout);
    std::string failure;
    switch (service.Start(failure)) {
    case 0:
        std::fprintf(stderr, "lumod: a service already runs for %s\n", layout.store.c_str());
        return 0;
    case -1:
        std::fprintf(stderr, "lumod: %s\n", failure.c_str());
        return 1;
    default:
        break;
    }
    // The machine's service runs under its system unit, which wants it in the foreground.
    if (!system && option != "--foreground")
        Detach();
    return service.Run();
}
