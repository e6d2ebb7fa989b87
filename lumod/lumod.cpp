// lumod: the port service. Makes every COM port mapped in the driver library's store a
// pseudo-terminal that serial programs open, bridged to its device server's serial port.
//   lumod               start in the background (says so and ends 0 when one already runs)
//   lumod --foreground  run here, logging to standard error
//   lumod --stop        end the service of this store
//   lumod --status      print each port's link state

#include "lumod/PortService.h"
#include "lumo/ServiceClient.h"
#include "lumo/ServicePaths.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

const char kUsage[] =
    "usage: lumod [--foreground | --stop | --status]\n"
    "Makes the COM ports mapped in the store ($LUMO_STORE, else ~/.local/state/lumo/ports) serial\n"
    "ports that programs open at $LUMO_RUN_DIR/COMn (by default $XDG_RUNTIME_DIR/lumo/COMn).\n"
    "Settings: $XDG_CONFIG_HOME/lumo/lumod.conf.\n";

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
    const std::string option = argc > 1 ? argv[1] : "";
    if (argc > 2 || (!option.empty() && option != "--foreground" && option != "--stop" && option != "--status")) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string runDirectory = lumo::RunDirectoryPath();
    if (option == "--stop") {
        if (lumo::StopService(runDirectory, 5000))
            return 0;
        std::fprintf(stderr, "lumod: the service in %s did not stop\n", runDirectory.c_str());
        return 1;
    }
    if (option == "--status") {
        const auto status = lumo::AskService(runDirectory, lumo::request::kStatus, 2000);
        if (!status) {
            std::fprintf(stderr, "lumod: no service runs in %s\n", runDirectory.c_str());
            return 1;
        }
        std::fputs(status->c_str(), stdout);
        return 0;
    }

    lumo::PortService service(lumo::StorePath(), runDirectory, lumo::ServiceConfigPath());
    std::string error;
    switch (service.Start(error)) {
    case 0:
        std::fprintf(stderr, "lumod: a service already runs for %s\n", lumo::StorePath().c_str());
        return 0;
    case -1:
        std::fprintf(stderr, "lumod: %s\n", error.c_str());
        return 1;
    default:
        break;
    }
    if (option != "--foreground")
        Detach();
    return service.Run();
}
