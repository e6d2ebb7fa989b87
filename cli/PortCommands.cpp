/*
 * Carries out the commands that list, show, export, change and trust ports. Mappings are read and
 * changed through the driver library, while settings are read from the service's files and changed
 * by asking the service. The applying and setting commands meet in ApplyScope, which reads the
 * scope as it is, plans the difference from what is wanted, and prints that plan or carries it
 * out. Helpers that return nothing have said why on stderr already, so their callers just return
 * 1. A change that fails midway is undone before it is reported.
 */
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
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <unistd.h>

namespace mavo::cli {
namespace {

// Loads the library without initialising it, which is enough for the commands that only read and
// for a dry run. A null result has been reported already.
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
    // Driver has already spoken for a null pointer, so only a failed initialisation is put into
    // words here.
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
    // The driver's own reason is preferred. When it has none, the result number goes into the
    // message, so that a refusal still says something.
    return reason.Empty() ? Substitute(Tr(text::kReasonErrorNumber), {std::to_string(result)}) : lumo::Worded(reason);
}

// How long a look at a device's certificate may take, handshake and all.
constexpr std::chrono::seconds kTrustLook{10};

// One of the export format's lines, or a line of a settings file a bad value made the service
// pass over.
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
    // The port is named because a plan can touch several, and the reason alone would not tell
    // which one was refused.
    return Substitute(Tr(text::kBecause), {mavo::ComName(change.com), Because(driver, result)});
}

// The scope in use; nothing, with the reason said, when it cannot be told.
std::optional<lumo::ServiceLayout> LayoutInUse()
{
    lumo::Reason error;
    lumo::ServiceLayout layout = lumo::ChosenLayout(error);
    // Success is judged by the error being empty, so the layout is not to be used before this
    // check.
    if (!error.Empty()) {
        std::fprintf(stderr, "mavo: %s\n", lumo::Worded(error).c_str());
        return std::nullopt;
    }
    return layout;
}

// The settings in force: lumod.conf's and the changes made through the service over them, each
// file's bad lines passed over as the service passes them over, and said so unless `quietly`.
// Nothing, having said why, when either cannot be read.
std::optional<lumo::SettingsInForce> ReadSettings(const lumo::ServiceLayout& layout, bool quietly)
{
    // The text of one of them, empty when there is none.
    const auto text = [quietly](const std::string& path, std::string& text) {
        // A file that does not exist is not a failure: it counts as empty text and the lambda
        // returns true. Only a file that is there but cannot be read gives false, which stops
        // ReadSettings.
        const lumo::ReadResult result = lumo::ReadSmallFile(path, text);
        if (result == lumo::ReadResult::Failed && !quietly)
            std::fprintf(stderr, "mavo: %s\n", lumo::Worded({text::kReasonStoreUnreadable, {path}}).c_str());
        // Whatever an unsuccessful read may have left in the string must not reach the parser.
        if (result != lumo::ReadResult::Read)
            text.clear();
        return result != lumo::ReadResult::Failed;
    };
    const auto say = [quietly](const std::string& path, const std::vector<lumo::ConfigProblem>& problems) {
        if (!quietly)
            for (const lumo::ConfigProblem& problem : problems)
                SayLineProblem(text::kLinePassedOver, path, problem);
    };
    std::string file, changes;
    // The second file is not tried once the first has failed, so one failure is reported and not
    // two.
    if (!text(layout.config, file) || !text(layout.settingChanges, changes))
        return std::nullopt;
    lumo::SettingsInForce settings;
    std::vector<lumo::ConfigProblem> problems;
    settings.file = lumo::ParseSettingsFile(file, problems);
    say(layout.config, problems);
    // The list serves both files. Without this, problems of the first could be reported again
    // under the second file's name.
    problems.clear();
    settings.changes = lumo::ParseSettingChanges(changes, problems);
    say(layout.settingChanges, problems);
    return settings;
}

// A scope as it is: the store's mappings, read through the driver library, and the settings in
// force. False, having said why, when either cannot be read.
bool ReadScope(LumoDriver& driver, const lumo::ServiceLayout& layout, ScopeNow& scope, std::set<int>& systemPorts)
{
    // Asks for every COM number in turn. An unmapped port is passed over, but any other unexpected
    // result ends the read: a scope with a hole in it would make the planner take an existing
    // mapping for a missing one. On false the scope may be partly filled, so callers must drop it.
    for (int com = 1; com <= PORT_COUNT; ++com) {
        std::uint32_t address = 0;
        int port = 0, mode = 0, keepAlive = 0, reserved = 0;
        const int result = driver.GetLumoPort(com, &address, &port, &mode, &keepAlive, &reserved);
        if (result == LUMO_OK) {
            scope.mappings[com] = {ntohl(address), port, mode, keepAlive};
        } else if (result == LUMO_SYSTEM_PORT) {
            // Kept apart from the mappings, so that an export leaves these ports out and
            // ApplyScope can refuse a mapping wanted on one of them.
            systemPorts.insert(com);
        } else if (result != LUMO_NOT_MAPPED) {
            std::fprintf(stderr, "mavo: %s\n", Because(driver, result).c_str());
            return false;
        }
    }
    // Read aloud: bad lines are reported but do not fail the read, only an unreadable file does.
    std::optional<lumo::SettingsInForce> settings = ReadSettings(layout, false);
    if (!settings)
        return false;
    scope.settings = std::move(*settings);
    return true;
}

// Has the scope's service change the settings by `changes`: an empty reason when it did.
lumo::Reason ChangeSettings(const lumo::ServiceLayout& layout, const lumo::SettingChanges& changes)
{
    // A plan that touches only mappings has nothing to send, so it does not hinge on the service's
    // answer.
    if (changes.empty())
        return {};
    const lumo::ChangeAnswer answer = lumo::ChangeSettings(layout, lumo::SettingChangesText(changes));
    // Callers tell success from refusal by whether the reason is empty, so anything but Done
    // passes on the answer's reason.
    return answer.kind == lumo::ChangeAnswer::Kind::Done ? lumo::Reason{} : answer.reason;
}

// Words one planned change for the user. A removed key has no new value, so its line gives only
// what it was.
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
                                                            const lumo::ServiceLayout& layout, const ScopeNow& now)
{
    // No mapping has been touched at this point, so there is nothing to undo and the second string
    // stays empty.
    if (const lumo::Reason refused = ChangeSettings(layout, plan.settings); !refused.Empty())
        return std::pair(lumo::Worded(refused), std::string());
    // ChangeMappings takes back its own finished changes when one is refused, which leaves only
    // the settings to be undone here.
    auto refused = ChangeMappings(driver, plan.mappings, now.mappings);
    if (!refused)
        return std::nullopt;
    // The settings are put back even when a mapping could not be, because the request is made
    // before the second condition is looked at. Of two failed undos, the mapping's reason is the
    // one kept.
    if (const lumo::Reason undo = ChangeSettings(layout, plan.undo); !undo.Empty() && refused->second.empty())
        refused->second = lumo::Worded(undo);
    return refused;
}

// COMn as mavo ports shows it: nothing when it is neither mapped nor the system's.
std::optional<PortLine> LineOf(LumoDriver& driver, int com, const std::map<int, lumo::PortStatus>& links,
                               bool serviceAnswered, const std::string& scope)
{
    std::uint32_t address = 0;
    int port = 0, mode = 0, keepAlive = 0, reserved = 0;
    const int result = driver.GetLumoPort(com, &address, &port, &mode, &keepAlive, &reserved);
    // An error counts here like an unmapped port and yields no line; ReadScope is the reader that
    // reports errors.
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
    // Without an entry for the port, the link fields keep the defaults of PortLine. The
    // serviceAnswered flag then tells a silent service from one that said nothing of this port.
    if (const auto link = links.find(com); link != links.end()) {
        const lumo::PortStatus& status = link->second;
        line.link = status.state;
        line.path = status.path;
        line.kind = status.kind;
        line.toDevice = status.toDevice;
        line.fromDevice = status.fromDevice;
        // Two separate counts are shown as one: 3 dropped as stale and 2 dropped as full give 5.
        line.dropped = status.droppedStale + status.droppedFull;
        line.connects = status.connects;
        line.disconnects = status.disconnects;
        line.lastError = status.error;
        line.tls = status.tls;
    }
    line.serviceAnswered = serviceAnswered;
    return line;
}

// Asks on the terminal and takes only y, Y or yes as consent. An empty line or the end of input
// leaves another answer, or none, and counts as no.
bool Confirmed(const std::string& com)
{
    // With input from a pipe or a file nobody can be asked, so the answer is no and a script has
    // to pass --yes.
    if (!::isatty(STDIN_FILENO))
        return false;
    std::printf("Trust this key for %s? [y/N] ", com.c_str());
    // The prompt ends without a newline, so it could stay in the buffer while the program waits
    // for the answer.
    std::fflush(stdout);
    std::string answer;
    std::getline(std::cin, answer);
    return answer == "y" || answer == "Y" || answer == "yes";
}

}  // namespace

// Makes the changes in order and stops at the first refusal, then takes back those already made,
// using `before` as the record of how the ports stood. The result is nothing on success, else the
// reason for the refusal and the first reason an undo failed. An empty second string means that
// every finished change was taken back.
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
        // A reverse iterator made from `change` points at the element before it, so the refused
        // change itself is not undone. With changes to COM3, COM5 and COM7 and a refusal at COM7,
        // the loop restores COM5 and then COM3; with a refusal at COM3 it does nothing.
        for (auto done = std::make_reverse_iterator(change); done != changes.rend(); ++done) {
            const auto was = before.find(done->com);
            // A port missing from `before` was unmapped, and an empty mapping makes ChangeMapping
            // delete it again. A port that was mapped gets its former mapping back.
            const std::optional<lumo::Mapping> back = was == before.end() ? std::nullopt : std::optional(was->second);
            // A failed undo does not end the loop, so that as many ports as possible are restored;
            // only the first failure is kept for the message.
            if (const auto undo = ChangeMapping(driver, {done->com, back}); undo && notUndone.empty())
                notUndone = *undo;
        }
        return std::pair(std::move(*refused), std::move(notUndone));
    }
    return std::nullopt;
}

// Lists the mapped and system ports of the scope in use, as text or JSON. The mappings come from
// the driver and the live link data from the service, so the list still appears when the service
// does not answer.
int RunPorts(bool json)
{
    const std::unique_ptr<LumoDriver> driver = Driver();
    // The layout is not looked up without a driver, so that only the first failure is reported.
    const std::optional<lumo::ServiceLayout> chosen = driver ? LayoutInUse() : std::nullopt;
    if (!chosen)
        return 1;
    const lumo::ServiceLayout& layout = *chosen;
    const std::string scope(lumo::ScopeName(layout.scope));
    const std::optional<std::string> states = driver->LinkStates();
    const std::map<int, lumo::PortStatus> links = states ? lumo::ParseStatus(*states) : std::map<int, lumo::PortStatus>{};
    if (!json)
        std::fputs(PortsHeader(scope, layout.store).c_str(), stdout);
    // Scripts get each port's settings too; without readable files, all are defaults.
    const lumo::SettingsInForce settings = json ? ReadSettings(layout, true).value_or(lumo::SettingsInForce{})
                                                : lumo::SettingsInForce{};
    for (int com = 1; com <= PORT_COUNT; ++com)
        if (std::optional<PortLine> line = LineOf(*driver, com, links, states.has_value(), scope)) {
            // The settings were read only for JSON, and a system port gets none.
            if (json && !line->system)
                line->settings = lumo::PortSettingsInForce(settings, com);
            std::fputs(FormatPort(*line, json).c_str(), stdout);
        }
    return 0;
}

// Shows one port with its mapping, its link and the settings in force for it. The whole scope is
// read first, so trouble reading another port also ends the command with 1. A port that is not
// mapped is still an answer, with its settings, and gives 0.
int RunPortShow(const PortSetOptions& options)
{
    const std::unique_ptr<LumoDriver> driver = Driver();
    const std::optional<lumo::ServiceLayout> chosen = driver ? LayoutInUse() : std::nullopt;
    if (!chosen)
        return 1;
    const lumo::ServiceLayout& layout = *chosen;
    ScopeNow now;
    std::set<int> systemPorts;
    if (!ReadScope(*driver, layout, now, systemPorts))
        return 1;
    const std::string scope(lumo::ScopeName(layout.scope));
    const std::optional<std::string> states = driver->LinkStates();
    const std::map<int, lumo::PortStatus> links = states ? lumo::ParseStatus(*states) : std::map<int, lumo::PortStatus>{};
    std::optional<PortLine> line = LineOf(*driver, options.com, links, states.has_value(), scope);
    std::vector<PortSetting> settings;
    // The mapping is run through the export's formatter, as a scope holding this one port, so its
    // fields read as they do in an export. Each key is then cut after its first dot, leaving the
    // field name; a key without a dot would stay whole, since npos + 1 wraps to 0.
    if (const auto mapping = now.mappings.find(options.com); mapping != now.mappings.end())
        for (const auto& [key, value] : lumo::FormatServiceConfig({}, {{options.com, mapping->second}}))
            settings.push_back({key.substr(key.find('.') + 1), value, "store"});
    for (PortSetting& setting : lumo::PortSettingsInForce(now.settings, options.com))
        settings.push_back(std::move(setting));
    if (options.json) {
        // The settings are moved into the line only on this branch, because the text form below
        // still prints them from the vector.
        if (line) {
            line->settings = std::move(settings);
            std::fputs(FormatPort(*line, true).c_str(), stdout);
        } else {
            // The format puts no comma after false, so the settings text has to bring its own.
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

// Prints the scope's mappings and settings in the text form that the apply command reads. Problems
// go to stderr, so standard output can be redirected to a file without them.
int RunPortsExport()
{
    const std::unique_ptr<LumoDriver> driver = Driver();
    const std::optional<lumo::ServiceLayout> chosen = driver ? LayoutInUse() : std::nullopt;
    if (!chosen)
        return 1;
    const lumo::ServiceLayout& layout = *chosen;
    ScopeNow scope;
    std::set<int> systemPorts;
    if (!ReadScope(*driver, layout, scope, systemPorts))
        return 1;
    // A file's own words, the same whatever language its reader speaks. The settings are those in
    // force, whether lumod.conf or a change made through the service gives them.
    std::printf("# mavo ports export: %s ports (%s) and port service settings (%s, %s)\n%s",
                layout.scope == lumo::Scope::System ? "the machine's" : "this user's", layout.store.c_str(),
                layout.config.c_str(), layout.settingChanges.c_str(),
                lumo::ConfigText(lumo::FormatServiceConfig(scope.settings.Config(), scope.mappings)).c_str());
    return 0;
}

namespace {

// To be called only where no change was made or where the changes made were undone, since users
// rely on the sentence.
void SayNothingChanged()
{
    std::fprintf(stderr, "mavo: %s\n", Tr(text::kNothingChanged).c_str());
}

// Reports a failure that left the scope as it was, and returns the exit code so that callers can
// return the call itself.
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
    // LayoutInUse is not used here because a failure must also say that nothing changed, which
    // Failed adds.
    const lumo::ServiceLayout layout = lumo::ChosenLayout(error);
    if (!error.Empty())
        return Failed(lumo::Worded(error));
    ScopeNow now;
    std::set<int> systemPorts;
    if (!ReadScope(*driver, layout, now, systemPorts)) {
        SayNothingChanged();
        return 1;
    }
    // Checked against the whole wanted scope before planning, so that one system port refuses the
    // request before the first change and not halfway through it.
    for (const auto& [com, mapping] : wanted.mappings)
        if (systemPorts.count(com))
            return Failed(lumo::Worded({text::kReasonSystemPort, {std::to_string(com)}}));
    const ApplyPlan plan = PlanApply(now, wanted, prune);
    // One such key refuses the whole plan. The message names the first of them and the file it
    // belongs to.
    if (!plan.onlyInSettingsFile.empty())
        return Failed(Substitute(Tr(text::kApplyOnlySettingsFile), {plan.onlyInSettingsFile.front(), layout.config}));
    if (plan.changes.empty()) {
        std::printf("%s\n", Substitute(Tr(text::kApplyNothingToChange), {source}).c_str());
        return unchanged;
    }
    // The lines are put together now but, in a real run, printed only after CarryOut succeeds, so
    // standard output does not list changes that were taken back.
    std::string changes;
    for (const ApplyChange& change : plan.changes)
        changes += ChangeLine(change) + "\n";
    // The dry run leaves after the same checks as a real run, so a plan that those checks refuse
    // fails here as well.
    if (dryRun) {
        std::printf("%s%s\n", changes.c_str(), Tr(text::kApplyDryRun).c_str());
        return 0;
    }
    if (const auto refused = CarryOut(plan, *driver, layout, now)) {
        // An empty second string means the undo went through, so Failed may say that nothing
        // changed. Otherwise that would be untrue, and the second message tells what could not be
        // undone.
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
    // Here a missing file is an error, unlike in ReadSettings: taken as empty text, it would be a
    // wish for an empty scope.
    if (lumo::ReadSmallFile(options.file, text) != lumo::ReadResult::Read)
        return Failed(lumo::Worded({text::kReasonStoreUnreadable, {options.file}}));
    std::vector<lumo::ConfigProblem> problems;
    const lumo::ScopeText wanted = lumo::ParseScopeText(text, problems);
    // Every bad line is reported before giving up, so that a user can correct the file in one go.
    for (const lumo::ConfigProblem& problem : problems)
        SayLineProblem(text::kLineProblem, options.file, problem);
    if (!problems.empty()) {
        SayNothingChanged();
        return 1;
    }
    return ApplyScope(wanted, options.prune, options.dryRun, options.file, kNothingToChange);
}

// Unmaps the port directly through the driver, with no plan and no change to the port's settings.
// A refusal is thrown as RefusedValue with the port as the user typed it, while a library that
// cannot be loaded or initialised returns 1.
int RunPortDelete(const PortSetOptions& options)
{
    const std::unique_ptr<LumoDriver> driver = Initialised();
    if (!driver)
        return 1;
    if (const int result = driver->DeleteLumoPort(options.com); result != LUMO_OK)
        throw RefusedValue(Tr(text::kFieldComPort), options.comText, Because(*driver, result));
    return 0;
}

// Turns the command's options into the same kind of scope a file gives, so that both ways of
// changing a port share one parser and one ApplyScope. For port 5, a field tls with the value on
// becomes a line of the form COM5.tls = on. Problems found go to the caller's list.
lumo::ScopeText PortSetScope(const PortSetOptions& options, std::vector<lumo::ConfigProblem>& problems)
{
    std::string text;
    const std::string prefix = mavo::ComName(options.com) + ".";
    for (const auto& [field, value] : options.settings)
        text += prefix + field + " = " + value + "\n";
    lumo::ScopeText wanted = lumo::ParseScopeText(text, problems);
    // The mapping comes from values already parsed, so it is set directly and replaces whatever
    // the text gave for this port.
    if (options.mapping)
        wanted.mappings[options.com] = {options.address, options.devicePort, options.notifyMode, options.keepAlive};
    return wanted;
}

// Checks the mapping, if one was given, then applies it together with the settings. Refused
// mapping values are thrown as RefusedValue; problems in the settings are reported through Failed.
int RunPortSet(const PortSetOptions& options)
{
    if (options.mapping) {
        // The settings dialog's own checks, on values already read as plain numbers.
        const std::string portDigits = std::to_string(options.devicePort);
        // Decimal digits and a minus sign are ASCII, so widening character by character gives
        // correct UTF-16.
        const std::u16string portText(portDigits.begin(), portDigits.end());
        const std::string keepText = std::to_string(options.keepAlive);
        const std::u16string keepAliveText(keepText.begin(), keepText.end());
        SPortRecord record;
        // A null result means the values were accepted. Otherwise it is a message key for Tr, and
        // the filled record is of no further interest.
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
    // Only the reason is shown: the line number would point into text that PortSetScope put
    // together, which the user has not seen.
    if (!problems.empty())
        return Failed(lumo::Worded(problems.front().reason));
    // The port is as asked when nothing is to change: that is done too.
    return ApplyScope(wanted, false, false, "mavo port set", 0);
}

// Fetches the certificate the mapped device presents, shows it, and on consent has the service
// record its pin for the port. Up to the probe, the first failure is kept in `error` and the later
// steps are skipped, so there is one place that reports it. Returns 0 when the key is recorded or
// was trusted already, else 1.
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
    const std::optional<lumo::SettingsInForce> settings = error.empty() ? ReadSettings(layout, true) : std::nullopt;
    if (error.empty() && !settings)
        error = "the port service's settings cannot be read";
    const lumo::ServiceConfig config = settings ? settings->Config() : lumo::ServiceConfig{};
    // The device's serial port number is added to the configured base: base 4000 and port 3 give
    // 4003. The range check must come before the cast to 16 bits below, where 65536 would turn
    // into 0.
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
    // The probe runs only while `error` is empty, so an empty result covers the earlier failures
    // as well as its own.
    if (!probed) {
        std::fprintf(stderr, "mavo: %s\n", error.c_str());
        return 1;
    }
    const lumo::PresentedCertificate& certificate = probed->certificate;
    // The string built for a refusal is a temporary that lives until the printf call ends, so its
    // c_str() stays valid for the call.
    std::printf("%s: %s\n  subject:  %s\n  issuer:   %s\n  valid:    %s to %s\n  pin:      %s\n  without a pin: %s\n",
                com.c_str(), device.c_str(), certificate.subject.c_str(), certificate.issuer.c_str(),
                certificate.validFrom.c_str(), certificate.validUntil.c_str(), certificate.pin.c_str(),
                probed->refusal.empty() ? "trusted" : ("refused, " + probed->refusal).c_str());
    const std::vector<std::string>& pins = config.Port(options.com).tls.pins;
    // A matching pin is not enough while TLS is off for the port; the command then goes on, since
    // recording also turns TLS on.
    if (config.Port(options.com).tls.on && std::find(pins.begin(), pins.end(), certificate.pin) != pins.end()) {
        std::printf("%s already trusts this key.\n", com.c_str());
        return 0;
    }
    if (!options.trustWithoutAsking && !Confirmed(com)) {
        std::printf("Nothing was recorded (--yes records the pin).\n");
        return 1;
    }
    // The port's earlier pins go: this key alone is trusted, as the device presents it now.
    const lumo::SettingChanges trust{{{options.com, "tls"}, "on"}, {{options.com, "tls_pin"}, certificate.pin}};
    const std::string lines = lumo::SettingChangesText(trust);
    // Both keys travel in one request. The same lines are shown after a success and after a
    // refusal, so the user sees exactly what was asked for in either case.
    if (const lumo::Reason refused = ChangeSettings(layout, trust); !refused.Empty()) {
        std::fprintf(stderr, "mavo: %s; the port service did not record:\n%s", lumo::Worded(refused).c_str(),
                     lines.c_str());
        return 1;
    }
    std::printf("Recorded by the port service, which applies it at once:\n%s", lines.c_str());
    return 0;
}

}  // namespace mavo::cli
