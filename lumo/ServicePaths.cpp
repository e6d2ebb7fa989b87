/*
 * Works out where a service's files lie and whose service a program deals with. The user's paths
 * come from the environment, with fallbacks, while the machine's are fixed; both are handed out as
 * one ServiceLayout. ScopeFromEnvironment reads the explicit wish and DecideScope joins it with
 * whether the machine's service is installed. PrepareRunDirectory has to succeed before something
 * is made in the run directory.
 */
#include "lumo/ServicePaths.h"

#include "res/Strings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumo {
namespace {

// An unset variable and an empty one read alike, so an empty value falls through to the next
// choice in the path functions.
std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// $HOME, else the password database's home of this user, as the XDG rules say (empty for a
// user the database does not know).
std::string Home()
{
    if (std::string home = Environment("HOME"); !home.empty())
        return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns its error instead of setting errno. ERANGE means the buffer was too
    // small, so it doubles until it has reached 1 MiB. The entry's strings lie in `buffer`, which
    // is why the home is copied out before returning.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < 1 << 20)
        buffer.resize(buffer.size() * 2);
    return found && found->pw_dir ? std::string(found->pw_dir) : std::string();
}

// stat follows links, so a link whose target is gone counts as absent.
bool Exists(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

std::string StorePath()
{
    if (const std::string path = Environment("LUMO_STORE"); !path.empty())
        return path;
    // A relative value is passed over, since it would name a different store from each working
    // directory.
    if (const std::string state = Environment("XDG_STATE_HOME"); !state.empty() && state.front() == '/')
        return state + "/lumo/ports";
    return Home() + "/.local/state/lumo/ports";
}

std::string ServiceConfigPath()
{
    if (const std::string config = Environment("XDG_CONFIG_HOME"); !config.empty() && config.front() == '/')
        return config + "/lumo/lumod.conf";
    return Home() + "/.config/lumo/lumod.conf";
}

std::string RunDirectoryPath()
{
    if (const std::string run = Environment("LUMO_RUN_DIR"); !run.empty())
        return run;
    if (const std::string runtime = Environment("XDG_RUNTIME_DIR"); !runtime.empty() && runtime.front() == '/')
        return runtime + "/lumo";
    const std::string uid = std::to_string(::getuid());
    struct stat userRun {};
    if (::stat(("/run/user/" + uid).c_str(), &userRun) == 0 && S_ISDIR(userRun.st_mode))
        return "/run/user/" + uid + "/lumo";
    return "/tmp/lumo-" + uid;
}

bool PrepareRunDirectory(const std::string& path, Reason& error, bool shared)
{
    // A directory that is already there is no failure here, but it must pass the same checks below
    // as a new one.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = {mavo::text::kBecause, {path, std::strerror(errno)}};
        return false;
    }
    // lstat: a link planted in a shared folder must not lead the service elsewhere.
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        error = {mavo::text::kBecause, {path, std::strerror(errno)}};
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        error = {mavo::text::kReasonNotDirectory, {path}};
        return false;
    }
    if (status.st_uid != ::getuid()) {
        error = {mavo::text::kReasonOtherUsersDirectory, {path}};
        return false;
    }
    // 022 covers writing by group and others, 077 any access by them. Mode 0750 is thus refused
    // when not shared (0750 & 077 is 050) and accepted when shared (0750 & 022 is 0).
    if ((status.st_mode & (shared ? 022 : 077)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        error = {mavo::text::kReasonDirectoryOpen, {path, mode, shared ? "0755" : "0700"}};
        return false;
    }
    return true;
}

ServiceLayout UserLayout()
{
    // The settings file goes beside whichever store was chosen: with LUMO_STORE=/x/ports it is
    // /x/ports.settings.
    const std::string store = StorePath();
    return {Scope::User, store, RunDirectoryPath(), ServiceConfigPath(), store + ".settings"};
}

ServiceLayout SystemLayout()
{
    // No environment variable moves these paths, so programs of different users find the same
    // service.
    const std::string store = "/var/lib/mavo-config/ports";
    return {Scope::System, store, "/run/lumo", "/etc/mavo-config/lumod.conf", store + ".settings"};
}

bool MachineServiceInstalled()
{
    if (Exists(SystemLayout().store))
        return true;
    // Where the package puts the system unit, where a local install does, and where an
    // administrator's own goes.
    for (const char* unit : {"/usr/lib/systemd/system/lumod.service", "/lib/systemd/system/lumod.service",
                             "/usr/local/lib/systemd/system/lumod.service", "/etc/systemd/system/lumod.service"})
        if (Exists(unit))
            return true;
    return false;
}

std::optional<Scope> ScopeFromEnvironment(Reason& error)
{
    const std::string scope = Environment("LUMO_SCOPE");
    if (scope.empty())
        return std::nullopt;
    if (scope == ScopeName(Scope::User))
        return Scope::User;
    if (scope == ScopeName(Scope::System))
        return Scope::System;
    // Nothing is returned here just as for an unset variable, so only `error` tells a bad value
    // from no wish.
    error = {mavo::text::kReasonBadScope, {scope}};
    return std::nullopt;
}

Scope DecideScope(std::optional<Scope> asked, bool machineServiceInstalled)
{
    if (asked)
        return *asked;
    return machineServiceInstalled ? Scope::System : Scope::User;
}

std::string_view ScopeName(Scope scope)
{
    return scope == Scope::System ? "system" : "user";
}

std::string ControlSocketPath(const std::string& runDirectory)
{
    return runDirectory + "/lumod.sock";
}

std::string PortLinkPath(const std::string& runDirectory, int com)
{
    return runDirectory + "/COM" + std::to_string(com);
}

std::string DirectoryOf(const std::string& path)
{
    // "/a/b" gives "/a", "/a" gives "/" and "a" gives ".".
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace lumo
