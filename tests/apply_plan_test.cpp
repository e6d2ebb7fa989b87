// What mavo ports apply changes to make a scope say what a file says: the lines it prints, the
// settings it asks the port service to change and the mappings it sets or deletes; an export
// applied changes nothing, an apply applied again changes nothing the second time, what lumod.conf
// alone can say is refused, and mappings the driver library refuses midway are put back as they
// were.

#include "cli/ApplyPlan.h"
#include "cli/PortCommands.h"
#include "common/Ipv4Text.h"
#include "lumo/lumo.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace mavo::cli {
namespace {

// Parses a scope and fails the running test if the parser has a complaint, so a mistake in a
// case's own text is told apart from a wrong plan.
lumo::ScopeText Read(const std::string& text)
{
    std::vector<lumo::ConfigProblem> problems;
    lumo::ScopeText scope = lumo::ParseScopeText(text, problems);
    EXPECT_TRUE(problems.empty()) << text;
    return scope;
}

// Writes a plan's changes as marked lines for comparison. Added and Removed are measured against
// the default, not against the file: hold set from 1000 to its default 500 is a removal, and
// closing_wait set from 30 to 120 is an addition.
std::vector<std::string> Lines(const ApplyPlan& plan)
{
    std::vector<std::string> lines;
    for (const ApplyChange& change : plan.changes)
        switch (change.kind) {
        case ApplyChange::Kind::Added:
            lines.push_back("+ " + change.key + " = " + change.value);
            break;
        case ApplyChange::Kind::Changed:
            lines.push_back("~ " + change.key + " = " + change.value + " (was " + change.was + ")");
            break;
        case ApplyChange::Kind::Removed:
            lines.push_back("- " + change.key + " (was " + change.was + ")");
            break;
        }
    return lines;
}

// The scope of a lumod.conf text with mappings in it (as an export says them) and the changes
// made through the service.
ScopeNow Now(const std::string& file, const std::string& changes = "")
{
    // One text supplies both the settings and the mappings, the way an export holds them together.
    const lumo::ScopeText read = Read(file);
    std::vector<lumo::ConfigProblem> problems;
    // The file's settings and the list of keys it gives form the lower layer, and the service's
    // changes lie over them. Keeping the layers apart lets a plan tell a change to give back from
    // one to make.
    ScopeNow now{{{read.settings, {}, read.given}, lumo::ParseSettingChanges(changes, problems)}, read.mappings};
    EXPECT_TRUE(problems.empty()) << changes;
    return now;
}

// Config() merges the two layers, so the export holds the values in force and no trace of which
// layer each came from. The result must be readable by Read.
std::string Export(const ScopeNow& now)
{
    return lumo::ConfigText(lumo::FormatServiceConfig(now.settings.Config(), now.mappings));
}

std::vector<std::string> Requests(const ApplyPlan& plan)
{
    std::vector<std::string> requests;
    for (const lumo::ChangeRequest& change : plan.mappings)
        requests.push_back(lumo::FormatChangeRequest(change));
    return requests;
}

// The scope once the plan is carried out.
ScopeNow Carried(const ScopeNow& now, const ApplyPlan& plan)
{
    // Works on a copy, because the caller still compares the undo with the scope as it was before.
    ScopeNow after = now;
    // Only the service's layer is changed here. The file's layer stays as read, since a plan has
    // no means to write lumod.conf.
    lumo::MergeChanges(after.settings.changes, plan.settings);
    // A change without a mapping stands for a deletion, so the same call handles both kinds.
    for (const lumo::ChangeRequest& change : plan.mappings)
        lumo::ApplyMapping(after.mappings, change.com, change.mapping);
    return after;
}

// Each plan against `now`, then carried out: a second apply and the export of the result
// change nothing, and the plan's undo puts the changes back as they were.
void ExpectSettled(const ScopeNow& now, const lumo::ScopeText& wanted, bool prune, const ApplyPlan& plan,
                   const std::string& what)
{
    const ScopeNow after = Carried(now, plan);
    // The same file and the same prune flag must find nothing left to do, or repeated applies
    // would never come to rest.
    EXPECT_TRUE(PlanApply(after, wanted, prune).changes.empty()) << what << ": a second apply changes more";
    // Pruning is on here whatever the case uses: a line missing from the export then shows as a
    // removal, where without pruning it would pass unnoticed.
    EXPECT_TRUE(PlanApply(after, Read(Export(after)), true).changes.empty()) << what << ": its export differs";
    // The undo is laid over the changes after the plan. The whole set is compared, so a key the
    // plan introduced has to be gone again, not just hold its old value.
    lumo::SettingChanges undone = after.settings.changes;
    lumo::MergeChanges(undone, plan.undo);
    EXPECT_EQ(undone, now.settings.changes) << what << ": the undo";
}

// COM5 gives its mapping in full, COM6 leaves notify and keep_alive to the defaults instant and
// 30, and COM9 has a setting but no mapping. COM5's closing_wait of 30 is the default, which is
// why no pruned case lists it as removed.
const std::string kScope = "tcp_port_base = 5000\n"
                           "COM5.device = 10.200.0.21\nCOM5.serial_port = 2\nCOM5.notify = periodic\n"
                           "COM5.keep_alive = 60\nCOM5.closing_wait = 30\nCOM5.hold = 1000\n"
                           "COM6.device = 10.200.0.22\nCOM6.serial_port = 1\n"
                           "COM9.tls = on\n";

TEST(ApplyPlan, ChangesWhatTheFileSaysAndNothingElse)
{
    // A file that names a port's mapping replaces all of it: COM5 given without keep_alive falls
    // from 60 to 30, though the file never mentions it. Settings outside the mapping change
    // without pruning only where the file says them.
    const struct {
        const char* what;
        std::string file;
        bool prune;
        std::vector<std::string> lines;
        std::string settings;  // what the port service is asked
        std::vector<std::string> requests;
    } cases[] = {
        {"its own export", kScope, false, {}, "", {}},
        {"its own export, pruned", kScope, true, {}, "", {}},
        {"nothing", "", false, {}, "", {}},
        {"a closing wait", "COM5.closing_wait = 120\n", false, {"+ COM5.closing_wait = 120"},
         "COM5.closing_wait = 120\n", {}},
        {"a hold back to its default, said", "COM5.hold = 500\n", false, {"- COM5.hold (was 1000)"}, "COM5.hold = 500\n",
         {}},
        {"a mapping added, with port set's defaults", "COM7.device = 10.200.0.23\nCOM7.serial_port = 4\n", false,
         {"+ COM7.device = 10.200.0.23", "+ COM7.serial_port = 4", "+ COM7.notify = instant", "+ COM7.keep_alive = 30"},
         "", {"set COM7 10.200.0.23 4 1 30"}},
        {"a mapping changed whole",
         "COM5.device = 10.200.0.21\nCOM5.serial_port = 3\nCOM5.notify = periodic\n", false,
         {"~ COM5.serial_port = 3 (was 2)", "~ COM5.keep_alive = 30 (was 60)"}, "",
         {"set COM5 10.200.0.21 3 2 30"}},
        {"a mapping with its settings", "COM6.device = 10.200.0.22\nCOM6.serial_port = 1\nCOM6.protocol = raw\n",
         false, {"+ COM6.protocol = raw"}, "COM6.protocol = raw\n", {}},
        {"pruned to one port and one setting: lumod.conf's global settings stay",
         "COM6.device = 10.200.0.22\nCOM6.serial_port = 1\nCOM9.tls = on\n", true,
         {"- COM5.device (was 10.200.0.21)", "- COM5.serial_port (was 2)", "- COM5.notify (was periodic)",
          "- COM5.keep_alive (was 60)", "- COM5.hold (was 1000)"},
         "COM5.hold = 500\n", {"delete COM5"}},
        {"pruned to nothing", "", true,
         {"- COM5.device (was 10.200.0.21)", "- COM5.serial_port (was 2)", "- COM5.notify (was periodic)",
          "- COM5.keep_alive (was 60)", "- COM5.hold (was 1000)", "- COM6.device (was 10.200.0.22)",
          "- COM6.serial_port (was 1)", "- COM6.notify (was instant)", "- COM6.keep_alive (was 30)",
          "- COM9.tls (was on)"},
         "COM5.hold = 500\nCOM9.tls = off\n", {"delete COM5", "delete COM6"}},
        {"a global setting as it is, and a pin",
         "tcp_port_base = 5000\nCOM9.tls_pin = sha256//B2A9QVl9ooEwpWVtOWeio1ffXzUHjuBEGRtDIIzao4c=\n", false,
         {"+ COM9.tls_pin = sha256//B2A9QVl9ooEwpWVtOWeio1ffXzUHjuBEGRtDIIzao4c="},
         "COM9.tls_pin = sha256//B2A9QVl9ooEwpWVtOWeio1ffXzUHjuBEGRtDIIzao4c=\n", {}},
    };
    // One scope serves all the cases. It is const and plans are only computed from it, so their
    // order doesn't matter.
    const ScopeNow now = Now(kScope);
    for (const auto& c : cases) {
        const lumo::ScopeText wanted = Read(c.file);
        const ApplyPlan plan = PlanApply(now, wanted, c.prune);
        EXPECT_EQ(Lines(plan), c.lines) << c.what;
        // Pruning COM5.hold asks for 500 in so many words. Merely dropping the key from the
        // service's changes would leave lumod.conf's 1000 in force.
        EXPECT_EQ(lumo::SettingChangesText(plan.settings), c.settings) << c.what;
        EXPECT_EQ(Requests(plan), c.requests) << c.what;
        // A key listed here could be changed only in lumod.conf itself, and none of these cases
        // may need that.
        EXPECT_TRUE(plan.onlyInSettingsFile.empty()) << c.what;
        ExpectSettled(now, wanted, c.prune, plan, c.what);
    }
}

// Over changes made through the service before: one given back where lumod.conf says the same,
// another made over it; and what only lumod.conf can say (a global setting, or a key it gives
// that a pruned file leaves out) refused.
TEST(ApplyPlan, ChangesThroughTheServiceOverLumodConf)
{
    // The text asked of the service depends on the lower layer. For hold 30000, lumod.conf's own
    // value, the change is given back as an empty one, while 2000 has to be sent as a value.
    const struct {
        const char* what;
        std::string file;
        bool prune;
        std::vector<std::string> lines;
        std::string settings;
        std::vector<std::string> onlyInSettingsFile;
    } cases[] = {
        {"lumod.conf's value: the change given back", "COM5.hold = 30000\n", false,
         {"~ COM5.hold = 30000 (was 1000)"}, "COM5.hold = \n", {}},
        {"another value", "COM5.hold = 2000\n", false, {"~ COM5.hold = 2000 (was 1000)"}, "COM5.hold = 2000\n", {}},
        {"the value in force", "COM5.hold = 1000\nCOM6.protocol = raw\n", false, {}, "", {}},
        {"pruned: to the defaults, over lumod.conf's where it says otherwise",
         "COM5.device = 10.200.0.21\nCOM5.serial_port = 2\nCOM5.tls_ca = /ca.pem\n", true,
         {"- COM5.hold (was 1000)", "- COM6.protocol (was raw)"}, "COM5.hold = 500\nCOM6.protocol = \n", {}},
        {"pruned of a file lumod.conf gives", "COM5.device = 10.200.0.21\nCOM5.serial_port = 2\n", true,
         {"- COM5.hold (was 1000)", "- COM5.tls_ca (was /ca.pem)", "- COM6.protocol (was raw)"},
         "COM5.hold = 500\nCOM6.protocol = \n", {"COM5.tls_ca"}},
        {"a global setting at its default, as it is", "port_kind = auto\n", false, {}, "", {}},
        {"a global setting otherwise", "tcp_port_base = 6000\nport_kind = pty\n", false, {}, "",
         {"port_kind", "tcp_port_base"}},
    };
    // hold has 30000 below and 1000 above, and protocol is set only above. So pruning writes hold
    // as 500 but can simply empty protocol, as nothing below it would come back.
    const ScopeNow now = Now("COM5.device = 10.200.0.21\nCOM5.serial_port = 2\nCOM5.hold = 30000\n"
                             "COM5.tls_ca = /ca.pem\n",
                             "COM5.hold = 1000\nCOM6.protocol = raw\n");
    for (const auto& c : cases) {
        const lumo::ScopeText wanted = Read(c.file);
        const ApplyPlan plan = PlanApply(now, wanted, c.prune);
        // tls_ca lands here when pruned because an empty change would only bring back the path
        // lumod.conf gives.
        EXPECT_EQ(plan.onlyInSettingsFile, c.onlyInSettingsFile) << c.what;
        // A plan that needs lumod.conf edited is for the caller to refuse, so it is not carried
        // out here and its other parts are not compared.
        if (!plan.onlyInSettingsFile.empty())
            continue;
        EXPECT_EQ(Lines(plan), c.lines) << c.what;
        EXPECT_EQ(lumo::SettingChangesText(plan.settings), c.settings) << c.what;
        // COM5's mapping is either left unnamed without pruning or named as it stands, so no case
        // may touch the driver.
        EXPECT_TRUE(plan.mappings.empty()) << c.what;
        ExpectSettled(now, wanted, c.prune, plan, c.what);
    }
}

// mavo port set's line as the plan it makes of kScope: its settings replace those of the file,
// its mapping the port's; the rest stays.
TEST(ApplyPlan, PortSetChangesItsPortOnly)
{
    const struct {
        const char* line;
        std::vector<std::string> lines;
        std::string settings;
        std::vector<std::string> requests;
    } cases[] = {
        {"COM5 --closing-wait 7", {"+ COM5.closing_wait = 7"}, "COM5.closing_wait = 7\n", {}},
        {"COM5 --hold 500 --protocol raw", {"+ COM5.protocol = raw", "- COM5.hold (was 1000)"},
         "COM5.hold = 500\nCOM5.protocol = raw\n", {}},
        {"COM5 --hold 1000", {}, "", {}},
        {"COM9 --tls off", {"- COM9.tls (was on)"}, "COM9.tls = off\n", {}},
        {"COM7 --kind pty", {"+ COM7.port_kind = pty"}, "COM7.port_kind = pty\n", {}},
        {"COM6 10.200.0.22 1", {}, "", {}},
        {"COM6 10.200.0.22 3 --format 7E1", {"~ COM6.serial_port = 3 (was 1)", "+ COM6.format = 7E"},
         "COM6.format = 7E\n", {"set COM6 10.200.0.22 3 1 30"}},
        {"COM5 10.200.0.21 2", {"~ COM5.notify = instant (was periodic)", "~ COM5.keep_alive = 30 (was 60)"}, "",
         {"set COM5 10.200.0.21 2 1 30"}},
    };
    const ScopeNow now = Now(kScope);
    for (const auto& c : cases) {
        // The line is split at spaces and goes through the real command parser, after the two
        // words that select the command.
        Arguments arguments{"port", "set"};
        std::istringstream words(c.line);
        for (std::string word; words >> word;)
            arguments.push_back(word);
        const CommandLine line = ParseCommandLine(arguments);
        std::vector<lumo::ConfigProblem> problems;
        // The line becomes a scope like a file's and shares the planner with it. Pruning must be
        // off, since the line speaks for one port and pruning would take the others away.
        const ApplyPlan plan = PlanApply(now, PortSetScope(line.port, problems), false);
        EXPECT_TRUE(problems.empty()) << c.line;
        EXPECT_EQ(Lines(plan), c.lines) << c.line;
        EXPECT_EQ(lumo::SettingChangesText(plan.settings), c.settings) << c.line;
        EXPECT_EQ(Requests(plan), c.requests) << c.line;
    }
}

// The driver library's calls as made, each refused whose number (from 1) is in `refusing`.
class RecordingDriver : public LumoDriver {
public:
    // Numbers count sets and deletes together in the order made, undo calls included, so a case
    // can also refuse a step of the undo.
    explicit RecordingDriver(std::set<int> refusing) : m_refusing(std::move(refusing)) {}
    std::vector<std::string> calls;

    int InitLumoDriver(std::uintptr_t) override { return 1; }
    // Reports no mapping for any port, so what is put back has to come from the mappings handed
    // in, not from asking the driver.
    int GetLumoPort(int, std::uint32_t*, int*, int*, int*, int*) override { return LUMO_NOT_MAPPED; }
    // The address arrives in network byte order and is turned round before it is written as text.
    // The last two arguments are left out of the record.
    int SetLumoPort(int com, std::uint32_t address, int devicePort, int notifyMode, int keepAlive, int, int) override
    {
        return Answer("set COM" + std::to_string(com) + " " + FormatIp(ntohl(address)) + " " +
                      std::to_string(devicePort) + " " + std::to_string(notifyMode) + " " + std::to_string(keepAlive));
    }
    // Shares the count with SetLumoPort, so deleting can be refused by number as well.
    int DeleteLumoPort(int com) override { return Answer("delete COM" + std::to_string(com)); }

private:
    int Answer(std::string call)
    {
        // Recorded before the answer is chosen: the list's size is then this call's number,
        // counted from 1, and refused calls appear in the record too.
        calls.push_back(std::move(call));
        return m_refusing.count(static_cast<int>(calls.size())) ? LUMO_STORE_ERROR : LUMO_OK;
    }
    std::set<int> m_refusing;
};

TEST(ApplyPlan, MappingsRefusedMidwayArePutBack)
{
    const lumo::Mappings before{{5, {0x0AC80015u, 2, 2, 60}}, {6, {0x0AC80016u, 1, 1, 30}}};
    // One port is changed, one deleted and one added, in that order. Undoing the first means
    // setting the old values, and undoing the second means mapping the port again.
    const std::vector<lumo::ChangeRequest> changes{
        {5, lumo::Mapping{0x0AC80015u, 3, 2, 60}}, {6, std::nullopt}, {7, lumo::Mapping{0x0AC80017u, 1, 1, 30}}};
    const std::string made[] = {"set COM5 10.200.0.21 3 2 60", "delete COM6", "set COM7 10.200.0.23 1 1 30"};
    // With calls 3 and 4 refused, 1 and 2 succeed, COM7 fails as 3, putting COM6 back fails as 4,
    // and COM5 is still put back as 5. The pair holds the change that failed first and then any
    // undo that failed.
    const struct {
        const char* what;
        std::set<int> refusing;
        std::vector<std::string> calls;
        std::optional<std::pair<std::string, std::string>> refused;
    } cases[] = {
        {"all made", {}, {made[0], made[1], made[2]}, std::nullopt},
        {"the first refused: nothing to undo", {1}, {made[0]}, std::pair<std::string, std::string>("COM5：错误 -4", "")},
        {"the second refused: the first undone", {2}, {made[0], made[1], "set COM5 10.200.0.21 2 2 60"},
         std::pair<std::string, std::string>("COM6：错误 -4", "")},
        {"the last refused: a deleted port mapped again, then the first", {3},
         {made[0], made[1], made[2], "set COM6 10.200.0.22 1 1 30", "set COM5 10.200.0.21 2 2 60"},
         std::pair<std::string, std::string>("COM7：错误 -4", "")},
        {"an undo refused too: the rest is undone all the same", {3, 4},
         {made[0], made[1], made[2], "set COM6 10.200.0.22 1 1 30", "set COM5 10.200.0.21 2 2 60"},
         std::pair<std::string, std::string>("COM7：错误 -4", "COM6：错误 -4")},
    };
    for (const auto& c : cases) {
        RecordingDriver driver(c.refusing);
        // No value means all changes were made. An empty second text means the undo went through
        // or had nothing to do.
        EXPECT_EQ(ChangeMappings(driver, changes, before), c.refused) << c.what;
        // The order is checked as well: undoing runs backwards from the last change made.
        EXPECT_EQ(driver.calls, c.calls) << c.what;
    }
}

}  // namespace
}  // namespace mavo::cli
