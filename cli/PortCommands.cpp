#include "cli/PortCommands.h"

#include "cli/ApplyPlan.h"
#include "cli/PortOutput.h"
#include "common/ComName.h"
#include "common/Substitute.h"
#include "lumo/lumo.h"
#include "lumo/ServiceClient.h"
#include "lumo/SmallFiles.h"
#include "lumod/ConfigFile.h"
#include "lumod/TlsProbe.h"
#include "ports/LinkStates.h"
#include "ports/LumoDriver.h"
#include "ports/PortSettings.h"
#include "ports/PortTable.h"
#include "res/Strings.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace mavo::cli {
namespace {

std::unique_ptr<LumoDriver> Driver()
{
    std::unique_ptr<LumoDriver> driver = LoadLumoLibrary();
    if (!driver)
        std::fprintf(stderr, "mavo: %s\n",
                     DriverInitFailureText({text::kReasonLibraryNotFound, {LUMO_LIBRARY_NAME}}).c_str());
    return driver;
}

// The library, ready for changes; nothing, with the reason said, when it is not.
std::unique_ptr<LumoDriver> Initialised()
{
    std::unique_ptr<LumoDriver> driver = Driver();
    if (driver && !driver->InitLumoDriver(0)) {
        std::fprintf(stderr, "mavo: %s\n", DriverInitFailureText(driver->LastReason()).c_str());
        return nullptr;
    }
    return driver;
}

// Why the library did not make a change.
std::string Because(LumoDriver& driver, int result)
{
    const lumo::Reason reason = driver.LastReason();
    return reason.Empty() ? Substitute(Tr(text::kReasonErrorNumber), {std::to_string(result)}) : lumo::Worded(reason);
}

// What heads a settings file that mavo ports apply wrote.
const std::string kWrittenByApply =
    "# The port service's settings that are not defaults, written whole by mavo ports apply (comments\n"
    "# are not kept). Every key: man lumod.conf\n";

// How long a look at a device's certificate may take, handshake and all.
constexpr std::chrono::seconds kTrustLook{10};

// Replaces `path` with `text` whole or not at all, keeping its mode (0644 when new).
bool WriteWhole(const std::string& path, const std::string& text, std::string& error)
{
    struct stat before {};
    const mode_t mode = ::stat(path.c_str(), &before) == 0 ? before.st_mode & 07777 : 0644;
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                   ::fsync(fd) == 0;
    if (fd >= 0)
        written = ::close(fd) == 0 && written;
    written = written && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!written) {
        error = std::strerror(errno);
        ::unlink(temporary.c_str());
    }
    return written;
}

// One of the export format's lines, or a line of the settings file a bad value made the
// service pass over.
void SayLineProblem(const char* pattern, const std::string& file, const lumo::ConfigProblem& problem)
{
    std::fprintf(stderr, "mavo: %s\n",
                 Substitute(Tr(pattern), {file, std::to_string(problem.line), lumo::Worded(problem.reason)}).c_str());
}

// Maps or unmaps one port through the driver library: nothing, or why it did not.
std::optional<std::string> ChangeMapping(LumoDriver& driver, const lumo::ChangeRequest& change)
{
    const int result = change.mapping ? driver.SetLumoPort(change.com, htonl(change.mapping->address),
                                                           change.mapping->devicePort, change.mapping->notifyMode,
                                                           change.mapping->keepAlive, 0, 1)
                                      : driver.DeleteLumoPort(change.com);
    if (result == LUMO_OK)
        return std::nullopt;
    return Substitute(Tr(text::kBecause), {mavo::ComName(change.com), Because(driver, result)});
}

// The scope in use; nothing, with the reason said, when it cannot be told.
std::optional<lumo::ServiceLayout> LayoutInUse()
{
    lumo::Reason error;
    lumo::ServiceLayout layout = lumo::ChosenLayout(error);
    if (!error.Empty()) {
        std::fprintf(stderr, "mavo: %s\n", lumo::Worded(error).c_str());
        return std::nullopt;
    }
    return layout;
}

// A scope as it is: the store's mappings, read through the driver library, and the settings in
// lumod.conf (`settingsText`: none when there is no such file), whose bad lines are passed over
// as the service passes them over, and said so. False, having said why, when either cannot be
// read.
bool ReadScope(LumoDriver& driver, const lumo::ServiceLayout& layout, lumo::ScopeText& scope,
               std::set<int>& systemPorts, std::optional<std::string>& settingsText)
{
    for (int com = 1; com <= PORT_COUNT; ++com) {
        std::uint32_t address = 0;
        int port = 0, mode = 0, keepAlive = 0, reserved = 0;
        const int result = driver.GetLumoPort(com, &address, &port, &mode, &keepAlive, &reserved);
        if (result == LUMO_OK) {
            scope.mappings[com] = {ntohl(address), port, mode, keepAlive};
        } else if (result == LUMO_SYSTEM_PORT) {
            systemPorts.insert(com);
        } else if (result != LUMO_NOT_MAPPED) {
            std::fprintf(stderr, "mavo: %s\n", Because(driver, result).c_str());
            return false;
        }
    }
    std::string text;
    switch (lumo::ReadSmallFile(layout.config, text)) {
    case lumo::ReadResult::Missing:
        return true;
    case lumo::ReadResult::Failed:
        std::fprintf(stderr, "mavo: %s\n", lumo::Worded({text::kReasonStoreUnreadable, {layout.config}}).c_str());
        return false;
    case lumo::ReadResult::Read:
        break;
    }
    std::vector<lumo::ConfigProblem> problems;
    scope.settings = lumo::ParseServiceConfig(text, problems);
    for (const lumo::ConfigProblem& problem : problems)
        SayLineProblem(text::kLinePassedOver, layout.config, problem);
    settingsText = std::move(text);
    return true;
}

// The scope's service applies its settings file: an empty reason when it did.
lumo::Reason Reload(const lumo::ServiceLayout& layout)
{
    const auto answer = lumo::AskService(layout.runDirectory, lumo::request::kReload, 5000);
    if (!answer)
        return layout.scope == lumo::Scope::System
                   ? lumo::Reason{text::kReasonMachineServiceStopped, {}}
                   : lumo::Reason{text::kReasonNoService, {layout.runDirectory, std::strerror(errno)}};
    if (answer->rfind(lumo::answer::kReloaded, 0) == 0)
        return {};
    return lumo::ParseChangeAnswer(*answer).reason;
}

// Puts the settings file back as it was (`before`; none: there was none) and has the service
// apply it again: an empty reason when all of that was done.
lumo::Reason RestoreSettings(const lumo::ServiceLayout& layout, const std::optional<std::string>& before)
{
    std::string error;
    if (before) {
        if (!WriteWhole(layout.config, *before, error))
            return {text::kBecause, {layout.config, error}};
    } else if (::unlink(layout.config.c_str()) != 0 && errno != ENOENT) {
        return {text::kBecause, {layout.config, std::strerror(errno)}};
    }
    return Reload(layout);
}

std::string ChangeLine(const ApplyChange& change)
{
    switch (change.kind) {
    case ApplyChange::Kind::Added:
        return Substitute(Tr(text::kApplyAdded), {change.key, change.value});
    case ApplyChange::Kind::Changed:
        return Substitute(Tr(text::kApplyChanged), {change.key, change.value, change.was});
    case ApplyChange::Kind::Removed:
        break;
    }
    return Substitute(Tr(text::kApplyRemoved), {change.key, change.was});
}

// Carries the plan out, the settings first so that a port mapped after is made with them:
// nothing when all of it was done; else why not, and what was done is undone (and, when that
// failed too, why).
std::optional<std::pair<std::string, std::string>> CarryOut(const ApplyPlan& plan, LumoDriver& driver,
                                                            const lumo::ServiceLayout& layout,
                                                            const lumo::ScopeText& now,
                                                            const std::optional<std::string>& settingsText)
{
    const auto undone = [&](std::string why, std::string notUndone) {
        if (plan.settings)
            if (const lumo::Reason restored = RestoreSettings(layout, settingsText); !restored.Empty() && notUndone.empty())
                notUndone = lumo::Worded(restored);
        return std::optional(std::pair(std::move(why), std::move(notUndone)));
    };
    if (plan.settings) {
        if (layout.scope == lumo::Scope::User)
            lumo::MakeDirectories(lumo::DirectoryOf(layout.config));
        const std::string settings = kWrittenByApply + lumo::ConfigText(lumo::FormatServiceConfig(*plan.settings, {}));
        if (std::string error; !WriteWhole(layout.config, settings, error))
            return std::pair(Substitute(Tr(text::kBecause), {layout.config, error}), std::string());
        if (const lumo::Reason refused = Reload(layout); !refused.Empty())
            return undone(lumo::Worded(refused), {});
    }
    if (auto refused = ChangeMappings(driver, plan.mappings, now.mappings))
        return undone(std::move(refused->first), std::move(refused->second));
    return std::nullopt;
}

// The settings and the keys lumod.conf's good lines give, as the service reads them.
lumo::ScopeText Given(const std::string& settingsText)
{
    std::vector<lumo::ConfigProblem> passedOver;
    return lumo::ParseScopeText(settingsText, passedOver);
}

// Each of COMn's lumod.conf settings in force, and whether the file gives it.
std::vector<PortSetting> SettingsOf(int com, const lumo::ScopeText& file)
{
    const std::string prefix = mavo::ComName(com) + ".";
    std::vector<PortSetting> settings;
    for (const auto& [field, value] : lumo::PortSettingLines(file.settings.Port(com)))
        settings.push_back({field, value, file.given.count(prefix + field) ? "lumod.conf" : "default"});
    return settings;
}

// COMn as mavo ports shows it: nothing when it is neither mapped nor the system's.
std::optional<PortLine> LineOf(LumoDriver& driver, int com, const std::map<int, lumo::PortStatus>& links,
                               bool serviceAnswered, const std::string& scope)
{
    std::uint32_t address = 0;
    int port = 0, mode = 0, keepAlive = 0, reserved = 0;
    const int result = driver.GetLumoPort(com, &address, &port, &mode, &keepAlive, &reserved);
    if (result != LUMO_OK && result != LUMO_SYSTEM_PORT)
        return std::nullopt;
    PortLine line;
    line.com = com;
    line.system = result == LUMO_SYSTEM_PORT;
    line.address = ntohl(address);
    line.devicePort = port;
    line.notifyMode = mode;
    line.keepAlive = keepAlive;
    line.scope = scope;
    if (const auto link = links.find(com); link != links.end()) {
        const lumo::PortStatus& status = link->second;
        line.link = status.state;
        line.path = status.path;
        line.kind = status.kind;
        line.toDevice = status.toDevice;
        line.fromDevice = status.fromDevice;
        line.dropped = status.droppedStale + status.droppedFull;
        line.connects = status.connects;
        line.disconnects = status.disconnects;
        line.lastError = status.error;
        line.tls = status.tls;
    }
    line.serviceAnswered = serviceAnswered;
    return line;
}

bool Confirmed(const std::string& com)
{
    if (!::isatty(STDIN_FILENO))
        return false;
    std::printf("Trust this key for %s? [y/N] ", com.c_str());
    std::fflush(stdout);
    std::string answer;
    std::getline(std::cin, answer);
    return answer == "y" || answer == "Y" || answer == "yes";
}

}  // namespace

std::optional<std::pair<std::string, std::string>> ChangeMappings(LumoDriver& driver,
                                                                  const std::vector<lumo::ChangeRequest>& changes,
                                                                  const lumo::Mappings& before)
{
    for (auto change = changes.begin(); change != changes.end(); ++change) {
        std::optional<std::string> refused = ChangeMapping(driver, *change);
        if (!refused)
            continue;
        // The last change first.
        std::string notUndone;
        for (auto done = std::make_reverse_iterator(change); done != changes.rend(); ++done) {
            const auto was = before.find(done->com);
            const std::optional<lumo::Mapping> back = was == before.end() ? std::nullopt : std::optional(was->second);
            if (const auto undo = ChangeMapping(driver, {done->com, back}); undo && notUndone.empty())
                notUndone = *undo;
        }
        return std::pair(std::move(*refused), std::move(notUndone));
    }
    return std::nullopt;
}

int RunPorts(bool json)
{
    const std::unique_ptr<LumoDriver> driver = Driver();
    const std::optional<lumo::ServiceLayout> chosen = driver ? LayoutInUse() : std::nullopt;
    if (!chosen)
        return 1;
    const lumo::ServiceLayout& layout = *chosen;
    const std::string scope(lumo::ScopeName(layout.scope));
    const std::optional<std::string> states = driver->LinkStates();
    const std::map<int, lumo::PortStatus> links = states ? lumo::ParseStatus(*states) : std::map<int, lumo::PortStatus>{};
    if (!json)
        std::fputs(PortsHeader(scope, layout.store).c_str(), stdout);
    // Scripts get each port's settings too; without a readable file, all are defaults.
    std::string settingsText;
    if (json && lumo::ReadSmallFile(layout.config, settingsText) != lumo::ReadResult::Read)
        settingsText.clear();
    const lumo::ScopeText file = Given(settingsText);
    for (int com = 1; com <= PORT_COUNT; ++com)
        if (std::optional<PortLine> line = LineOf(*driver, com, links, states.has_value(), scope)) {
            if (json && !line->system)
                line->settings = SettingsOf(com, file);
            std::fputs(FormatPort(*line, json).c_str(), stdout);
        }
    return 0;
}

int RunPortShow(const PortSetOptions& options)
{
    const std::unique_ptr<LumoDriver> driver = Driver();
    const std::optional<lumo::ServiceLayout> chosen = driver ? LayoutInUse() : std::nullopt;
    if (!chosen)
        return 1;
    const lumo::ServiceLayout& layout = *chosen;
    lumo::ScopeText now;
    std::set<int> systemPorts;
    std::optional<std::string> settingsText;
    if (!ReadScope(*driver, layout, now, systemPorts, settingsText))
        return 1;
    const std::string scope(lumo::ScopeName(layout.scope));
    const std::optional<std::string> states = driver->LinkStates();
    const std::map<int, lumo::PortStatus> links = states ? lumo::ParseStatus(*states) : std::map<int, lumo::PortStatus>{};
    std::optional<PortLine> line = LineOf(*driver, options.com, links, states.has_value(), scope);
    std::vector<PortSetting> settings;
    if (const auto mapping = now.mappings.find(options.com); mapping != now.mappings.end())
        for (const auto& [key, value] : lumo::FormatServiceConfig({}, {{options.com, mapping->second}}))
            settings.push_back({key.substr(key.find('.') + 1), value, "store"});
    for (PortSetting& setting : SettingsOf(options.com, Given(settingsText.value_or(""))))
        settings.push_back(std::move(setting));
    if (options.json) {
        if (line) {
            line->settings = std::move(settings);
            std::fputs(FormatPort(*line, true).c_str(), stdout);
        } else {
            std::printf("{\"com\":%d,\"scope\":%s,\"mapped\":false%s}\n", options.com, JsonString(scope).c_str(),
                        SettingsJson(settings).c_str());
        }
        return 0;
    }
    if (line)
        std::fputs((PortsHeader(scope, layout.store) + FormatPort(*line, false)).c_str(), stdout);
    else
        std::printf("%s is not mapped\n", mavo::ComName(options.com).c_str());
    std::fputs(FormatSettings(settings).c_str(), stdout);
    return 0;
}

int RunPortsExport()
{
    const std::unique_ptr<LumoDriver> driver = Driver();
    const std::optional<lumo::ServiceLayout> chosen = driver ? LayoutInUse() : std::nullopt;
    if (!chosen)
        return 1;
    const lumo::ServiceLayout& layout = *chosen;
    lumo::ScopeText scope;
    std::set<int> systemPorts;
    std::optional<std::string> settingsText;
    if (!ReadScope(*driver, layout, scope, systemPorts, settingsText))
        return 1;
    // A file's own words, the same whatever language its reader speaks.
    std::printf("# mavo ports export: %s ports (%s) and port service settings (%s)\n%s",
                layout.scope == lumo::Scope::System ? "the machine's" : "this user's", layout.store.c_str(),
                layout.config.c_str(), lumo::ConfigText(lumo::FormatServiceConfig(scope.settings, scope.mappings)).c_str());
    return 0;
}

namespace {

void SayNothingChanged()
{
    std::fprintf(stderr, "mavo: %s\n", Tr(text::kNothingChanged).c_str());
}

int Failed(const std::string& why)
{
    std::fprintf(stderr, "mavo: %s\n", why.c_str());
    SayNothingChanged();
    return 1;
}

// Makes the scope say what `wanted` says (as `source` says it), all of it or nothing, and
// prints what changed: 0 changed (dry run: would change), 1 failed, `unchanged` when there was
// nothing to change.
int ApplyScope(const lumo::ScopeText& wanted, bool prune, bool dryRun, const std::string& source, int unchanged)
{
    // A real run has a user's service running, so that what changes holds at once.
    const std::unique_ptr<LumoDriver> driver = dryRun ? Driver() : Initialised();
    if (!driver)
        return 1;
    lumo::Reason error;
    const lumo::ServiceLayout layout = lumo::ChosenLayout(error);
    if (!error.Empty())
        return Failed(lumo::Worded(error));
    lumo::ScopeText now;
    std::set<int> systemPorts;
    std::optional<std::string> settingsText;
    if (!ReadScope(*driver, layout, now, systemPorts, settingsText)) {
        SayNothingChanged();
        return 1;
    }
    for (const auto& [com, mapping] : wanted.mappings)
        if (systemPorts.count(com))
            return Failed(lumo::Worded({text::kReasonSystemPort, {std::to_string(com)}}));
    const ApplyPlan plan = PlanApply(now, wanted, prune);
    if (plan.changes.empty()) {
        std::printf("%s\n", Substitute(Tr(text::kApplyNothingToChange), {source}).c_str());
        return unchanged;
    }
    std::string changes;
    for (const ApplyChange& change : plan.changes)
        changes += ChangeLine(change) + "\n";
    if (dryRun) {
        std::printf("%s%s\n", changes.c_str(), Tr(text::kApplyDryRun).c_str());
        return 0;
    }
    if (const auto refused = CarryOut(plan, *driver, layout, now, settingsText)) {
        if (refused->second.empty())
            return Failed(refused->first);
        std::fprintf(stderr, "mavo: %s\nmavo: %s\n", refused->first.c_str(),
                     Substitute(Tr(text::kApplyNotUndone), {refused->second}).c_str());
        return 1;
    }
    std::fputs(changes.c_str(), stdout);
    return 0;
}

}  // namespace

int RunPortsApply(const PortsApplyOptions& options)
{
    // The whole file is read first: one bad line, and nothing is asked of anyone.
    std::string text;
    if (lumo::ReadSmallFile(options.file, text) != lumo::ReadResult::Read)
        return Failed(lumo::Worded({text::kReasonStoreUnreadable, {options.file}}));
    std::vector<lumo::ConfigProblem> problems;
    const lumo::ScopeText wanted = lumo::ParseScopeText(text, problems);
    for (const lumo::ConfigProblem& problem : problems)
        SayLineProblem(text::kLineProblem, options.file, problem);
    if (!problems.empty()) {
        SayNothingChanged();
        return 1;
    }
    return ApplyScope(wanted, options.prune, options.dryRun, options.file, kNothingToChange);
}

int RunPortDelete(const PortSetOptions& options)
{
    const std::unique_ptr<LumoDriver> driver = Initialised();
    if (!driver)
        return 1;
    if (const int result = driver->DeleteLumoPort(options.com); result != LUMO_OK)
        throw RefusedValue(Tr(text::kFieldComPort), options.comText, Because(*driver, result));
    return 0;
}

lumo::ScopeText PortSetScope(const PortSetOptions& options, std::vector<lumo::ConfigProblem>& problems)
{
    std::string text;
    const std::string prefix = mavo::ComName(options.com) + ".";
    for (const auto& [field, value] : options.settings)
        text += prefix + field + " = " + value + "\n";
    lumo::ScopeText wanted = lumo::ParseScopeText(text, problems);
    if (options.mapping)
        wanted.mappings[options.com] = {options.address, options.devicePort, options.notifyMode, options.keepAlive};
    return wanted;
}

int RunPortSet(const PortSetOptions& options)
{
    if (options.mapping) {
        // The settings dialog's own checks, on values already read as plain numbers.
        const std::string portDigits = std::to_string(options.devicePort);
        const std::u16string portText(portDigits.begin(), portDigits.end());
        const std::string keepText = std::to_string(options.keepAlive);
        const std::u16string keepAliveText(keepText.begin(), keepText.end());
        SPortRecord record;
        if (const char* refusal =
                ApplyPortSettings({4, options.address, portText, options.notifyMode, keepAliveText}, record))
            throw RefusedValue(Tr(text::kFieldSetting), options.comText, Tr(refusal));
        std::uint32_t address = 0;
        int port = 0, mode = 0, keepAlive = 0, reserved = 0;
        // A port the system holds is a value refused, as the others are; a library not found is said below.
        if (const std::unique_ptr<LumoDriver> driver = LoadLumoLibrary();
            driver && driver->GetLumoPort(options.com, &address, &port, &mode, &keepAlive, &reserved) == LUMO_SYSTEM_PORT)
            throw RefusedValue(Tr(text::kFieldComPort), options.comText, Tr(text::kSystemPort));
    }
    std::vector<lumo::ConfigProblem> problems;
    const lumo::ScopeText wanted = PortSetScope(options, problems);
    if (!problems.empty())
        return Failed(lumo::Worded(problems.front().reason));
    // The port is as asked when nothing is to change: that is done too.
    return ApplyScope(wanted, false, false, "mavo port set", 0);
}

int RunPortTrust(const PortSetOptions& options)
{
    const std::string com = mavo::ComName(options.com);
    const std::unique_ptr<LumoDriver> driver = Driver();
    if (!driver)
        return 1;
    lumo::Reason scopeError;
    const lumo::ServiceLayout layout = lumo::ChosenLayout(scopeError);
    std::string error = scopeError.Empty() ? std::string() : lumo::Worded(scopeError);
    std::uint32_t address = 0;
    int devicePort = 0, mode = 0, keepAlive = 0, reserved = 0;
    if (error.empty() && driver->GetLumoPort(options.com, &address, &devicePort, &mode, &keepAlive, &reserved) != LUMO_OK)
        error = com + " is not mapped to a device";
    std::string text;
    if (error.empty() && lumo::ReadSmallFile(layout.config, text) == lumo::ReadResult::Failed)
        error = layout.config + ": cannot be read";
    std::vector<lumo::ConfigProblem> problems;
    const lumo::ServiceConfig config = lumo::ParseServiceConfig(text, problems);
    const int tcpPort = config.tcpPortBase + devicePort;
    if (error.empty() && (tcpPort < 1 || tcpPort > 65535))
        error = com + "'s serial port is at no TCP port";
    const std::string device = FormatIp(ntohl(address)) + ":" + std::to_string(tcpPort);
    std::optional<lumo::Probed> probed;
    if (error.empty()) {
        probed = lumo::ProbeCertificate(ntohl(address), static_cast<std::uint16_t>(tcpPort), config.Port(options.com).tls,
                                        kTrustLook, error);
        if (!probed)
            error = device + ": " + error;
    }
    if (!probed) {
        std::fprintf(stderr, "mavo: %s\n", error.c_str());
        return 1;
    }
    const lumo::PresentedCertificate& certificate = probed->certificate;
    std::printf("%s: %s\n  subject:  %s\n  issuer:   %s\n  valid:    %s to %s\n  pin:      %s\n  without a pin: %s\n",
                com.c_str(), device.c_str(), certificate.subject.c_str(), certificate.issuer.c_str(),
                certificate.validFrom.c_str(), certificate.validUntil.c_str(), certificate.pin.c_str(),
                probed->refusal.empty() ? "trusted" : ("refused, " + probed->refusal).c_str());
    const std::vector<std::string>& pins = config.Port(options.com).tls.pins;
    if (config.Port(options.com).tls.on && std::find(pins.begin(), pins.end(), certificate.pin) != pins.end()) {
        std::printf("%s already trusts this key.\n", com.c_str());
        return 0;
    }
    if (!options.trustWithoutAsking && !Confirmed(com)) {
        std::printf("Nothing was written (--yes records the pin).\n");
        return 1;
    }
    const std::string lines = com + ".tls = on\n" + com + ".tls_pin = " + certificate.pin + "\n";
    if (layout.scope == lumo::Scope::User)
        lumo::MakeDirectories(lumo::DirectoryOf(layout.config));
    if (!WriteWhole(layout.config, lumo::WithTrustedPin(text, options.com, certificate.pin), error)) {
        std::fprintf(stderr, "mavo: %s cannot be written (%s); add these lines to it instead:\n%s", layout.config.c_str(),
                     error.c_str(), lines.c_str());
        return 1;
    }
    std::printf("Recorded in %s:\n%sThe port service applies it on a reload: lumod --reload, or systemctl reload lumod.\n",
                layout.config.c_str(), lines.c_str());
    return 0;
}

}  // namespace mavo::cli
