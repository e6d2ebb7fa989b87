#pragma once
// Where the driver library and its port service keep things: the store of mappings, the
// service's settings, and the run directory that holds the port links and the control socket.

#include "lumo/Reason.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumo {

// $LUMO_STORE, else $XDG_STATE_HOME/lumo/ports, else ~/.local/state/lumo/ports. The home is
// $HOME, else the password database's.
std::string StorePath();
// $XDG_CONFIG_HOME/lumo/lumod.conf, else ~/.config/lumo/lumod.conf.
std::string ServiceConfigPath();
// $LUMO_RUN_DIR, else $XDG_RUNTIME_DIR/lumo, else /run/user/UID/lumo where /run/user/UID
// exists, else /tmp/lumo-UID.
std::string RunDirectoryPath();
// Makes the run directory when absent (mode 0700). False, with the reason, when it is not a
// real directory that belongs to this user, writable by nobody else (and, unless `shared`,
// readable by nobody else): nothing is then made in it.
bool PrepareRunDirectory(const std::string& path, Reason& error, bool shared = false);

// Whose ports: the user's own, or the machine's, which one service keeps for every program.
enum class Scope { User, System };

// Where a service of either scope keeps its things.
struct ServiceLayout {
    Scope scope;
    std::string store;
    std::string runDirectory;
    std::string config;
    // The changes of ports' settings made through the service, over `config`'s: its own file
    // beside the store, "<store>.settings".
    std::string settingChanges;
};

// The user's, as above.
ServiceLayout UserLayout();
// The machine's: /var/lib/mavo-config/ports, /run/lumo, /etc/mavo-config/lumod.conf,
// /var/lib/mavo-config/ports.settings.
ServiceLayout SystemLayout();
// Whether the machine's service is installed here: its store or its system unit exists.
bool MachineServiceInstalled();
// What LUMO_SCOPE (user or system) asks for; nothing when it is unset or empty. A value that
// is neither gives `error`.
std::optional<Scope> ScopeFromEnvironment(Reason& error);
// Whose ports a program acts on: as LUMO_SCOPE asks, else the machine's wherever its service
// is installed, running or not (a change while it is stopped is refused, never made in the
// user's own store, which the machine's service would not show), else the user's own.
Scope DecideScope(std::optional<Scope> asked, bool machineServiceInstalled);
std::string_view ScopeName(Scope scope);

std::string ControlSocketPath(const std::string& runDirectory);
std::string PortLinkPath(const std::string& runDirectory, int com);

// The folder part of a path ("." when it has none).
std::string DirectoryOf(const std::string& path);

}  // namespace lumo
