// What mavo ports apply changes to make a scope say what a file says: the lines it prints, the
// settings it writes and the mappings it sets or deletes; an export applied changes nothing,
// an apply applied again changes nothing the second time, and mappings the driver library
// refuses midway are put back as they were.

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

lumo::ScopeText Read(const std::string& text)
{
    std::vector<lumo::ConfigProblem> problems;
    lumo::ScopeText scope = lumo::ParseScopeText(text, problems);
    EXPECT_TRUE(problems.empty()) << text;
    return scope;
}

std::string Export(const lumo::ScopeText& scope)
{
    return lumo::ConfigText(lumo::FormatServiceConfig(scope.settings, scope.mappings));
}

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

std::vector<std::string> Requests(const ApplyPlan& plan)
{
    std::vector<std::string> requests;
    for (const lumo::ChangeRequest& change : plan.mappings)
        requests.push_back(lumo::FormatChangeRequest(change));
    return requests;
}

// The scope once the plan is carried out.
lumo::ScopeText Carried(const lumo::ScopeText& now, const ApplyPlan& plan)
{
    lumo::ScopeText after = now;
    if (plan.settings)
        after.settings = *plan.settings;
    for (const lumo::ChangeRequest& change : plan.mappings)
        lumo::ApplyMapping(after.mappings, change.com, change.mapping);
    return after;
}

const std::string kScope = "tcp_port_base = 5000\n"
                           "COM5.device = 10.200.0.21\nCOM5.serial_port = 2\nCOM5.notify = periodic\n"
                           "COM5.keep_alive = 60\nCOM5.closing_wait = 30\nCOM5.hold = 1000\n"
                           "COM6.device = 10.200.0.22\nCOM6.serial_port = 1\n"
                           "COM9.tls = on\n";

TEST(ApplyPlan, ChangesWhatTheFileSaysAndNothingElse)
{
    const struct {
        const char* what;
        std::string file;
        bool prune;
        std::vector<std::string> lines;
        bool settings;  // lumod.conf is written anew
        std::vector<std::string> requests;
    } cases[] = {
        {"its own export", kScope, false, {}, false, {}},
        {"its own export, pruned", kScope, true, {}, false, {}},
        {"nothing", "", false, {}, false, {}},
        {"a closing wait", "COM5.closing_wait = 120\n", false, {"+ COM5.closing_wait = 120"}, true, {}},
        {"a hold back to its default, said", "COM5.hold = 500\n", false, {"- COM5.hold (was 1000)"}, true, {}},
        {"a mapping added, with port set's defaults", "COM7.device = 10.200.0.23\nCOM7.serial_port = 4\n", false,
         {"+ COM7.device = 10.200.0.23", "+ COM7.serial_port = 4", "+ COM7.notify = instant", "+ COM7.keep_alive = 30"},
         false, {"set COM7 10.200.0.23 4 1 30"}},
        {"a mapping changed whole",
         "COM5.device = 10.200.0.21\nCOM5.serial_port = 3\nCOM5.notify = periodic\n", false,
         {"~ COM5.serial_port = 3 (was 2)", "~ COM5.keep_alive = 30 (was 60)"}, false,
         {"set COM5 10.200.0.21 3 2 30"}},
        {"a mapping with its settings", "COM6.device = 10.200.0.22\nCOM6.serial_port = 1\nCOM6.protocol = raw\n",
         false, {"+ COM6.protocol = raw"}, true, {}},
        {"pruned to one port and one setting", "COM6.device = 10.200.0.22\nCOM6.serial_port = 1\nCOM9.tls = on\n", true,
         {"- tcp_port_base (was 5000)", "- COM5.device (was 10.200.0.21)", "- COM5.serial_port (was 2)",
          "- COM5.notify (was periodic)", "- COM5.keep_alive (was 60)", "- COM5.hold (was 1000)"},
         true, {"delete COM5"}},
        {"pruned to nothing", "", true,
         {"- tcp_port_base (was 5000)", "- COM5.device (was 10.200.0.21)", "- COM5.serial_port (was 2)",
          "- COM5.notify (was periodic)", "- COM5.keep_alive (was 60)", "- COM5.hold (was 1000)",
          "- COM6.device (was 10.200.0.22)", "- COM6.serial_port (was 1)", "- COM6.notify (was instant)",
          "- COM6.keep_alive (was 30)", "- COM9.tls (was on)"},
         true, {"delete COM5", "delete COM6"}},
        {"a global setting and a pin",
         "tcp_port_base = 6000\nCOM9.tls_pin = sha256//B2A9QVl9ooEwpWVtOWeio1ffXzUHjuBEGRtDIIzao4c=\n", false,
         {"~ tcp_port_base = 6000 (was 5000)", "+ COM9.tls_pin = sha256//B2A9QVl9ooEwpWVtOWeio1ffXzUHjuBEGRtDIIzao4c="},
         true, {}},
    };
    const lumo::ScopeText now = Read(kScope);
    for (const auto& c : cases) {
        const lumo::ScopeText wanted = Read(c.file);
        const ApplyPlan plan = PlanApply(now, wanted, c.prune);
        EXPECT_EQ(Lines(plan), c.lines) << c.what;
        EXPECT_EQ(plan.settings.has_value(), c.settings) << c.what;
        EXPECT_EQ(Requests(plan), c.requests) << c.what;
        const lumo::ScopeText after = Carried(now, plan);
        EXPECT_TRUE(PlanApply(after, wanted, c.prune).changes.empty()) << c.what << ": a second apply changes more";
        EXPECT_TRUE(PlanApply(after, Read(Export(after)), true).changes.empty()) << c.what << ": its export differs";
    }
}

// mavo port set's line as the plan it makes of kScope: its settings replace those of the file,
// its mapping the port's; the rest stays.
TEST(ApplyPlan, PortSetChangesItsPortOnly)
{
    const struct {
        const char* line;
        std::vector<std::string> lines;
        bool settings;
        std::vector<std::string> requests;
    } cases[] = {
        {"COM5 --closing-wait 7", {"+ COM5.closing_wait = 7"}, true, {}},
        {"COM5 --hold 500 --protocol raw", {"+ COM5.protocol = raw", "- COM5.hold (was 1000)"}, true, {}},
        {"COM5 --hold 1000", {}, false, {}},
        {"COM9 --tls off", {"- COM9.tls (was on)"}, true, {}},
        {"COM7 --kind pty", {"+ COM7.port_kind = pty"}, true, {}},
        {"COM6 10.200.0.22 1", {}, false, {}},
        {"COM6 10.200.0.22 3 --format 7E1",
         {"~ COM6.serial_port = 3 (was 1)", "+ COM6.format = 7E"}, true, {"set COM6 10.200.0.22 3 1 30"}},
        {"COM5 10.200.0.21 2", {"~ COM5.notify = instant (was periodic)", "~ COM5.keep_alive = 30 (was 60)"}, false,
         {"set COM5 10.200.0.21 2 1 30"}},
    };
    const lumo::ScopeText now = Read(kScope);
    for (const auto& c : cases) {
        Arguments arguments{"port", "set"};
        std::istringstream words(c.line);
        for (std::string word; words >> word;)
            arguments.push_back(word);
        const CommandLine line = ParseCommandLine(arguments);
        std::vector<lumo::ConfigProblem> problems;
        const ApplyPlan plan = PlanApply(now, PortSetScope(line.port, problems), false);
        EXPECT_TRUE(problems.empty()) << c.line;
        EXPECT_EQ(Lines(plan), c.lines) << c.line;
        EXPECT_EQ(plan.settings.has_value(), c.settings) << c.line;
        EXPECT_EQ(Requests(plan), c.requests) << c.line;
    }
}

// The driver library's calls as made, each refused whose number (from 1) is in `refusing`.
class RecordingDriver : public LumoDriver {
public:
    explicit RecordingDriver(std::set<int> refusing) : m_refusing(std::move(refusing)) {}
    std::vector<std::string> calls;

    int InitLumoDriver(std::uintptr_t) override { return 1; }
    int GetLumoPort(int, std::uint32_t*, int*, int*, int*, int*) override { return LUMO_NOT_MAPPED; }
    int SetLumoPort(int com, std::uint32_t address, int devicePort, int notifyMode, int keepAlive, int, int) override
    {
        return Answer("set COM" + std::to_string(com) + " " + FormatIp(ntohl(address)) + " " +
                      std::to_string(devicePort) + " " + std::to_string(notifyMode) + " " + std::to_string(keepAlive));
    }
    int DeleteLumoPort(int com) override { return Answer("delete COM" + std::to_string(com)); }

private:
    int Answer(std::string call)
    {
        calls.push_back(std::move(call));
        return m_refusing.count(static_cast<int>(calls.size())) ? LUMO_STORE_ERROR : LUMO_OK;
    }
    std::set<int> m_refusing;
};

TEST(ApplyPlan, MappingsRefusedMidwayArePutBack)
{
    const lumo::Mappings before{{5, {0x0AC80015u, 2, 2, 60}}, {6, {0x0AC80016u, 1, 1, 30}}};
    const std::vector<lumo::ChangeRequest> changes{
        {5, lumo::Mapping{0x0AC80015u, 3, 2, 60}}, {6, std::nullopt}, {7, lumo::Mapping{0x0AC80017u, 1, 1, 30}}};
    const std::string made[] = {"set COM5 10.200.0.21 3 2 60", "delete COM6", "set COM7 10.200.0.23 1 1 30"};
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
        EXPECT_EQ(ChangeMappings(driver, changes, before), c.refused) << c.what;
        EXPECT_EQ(driver.calls, c.calls) << c.what;
    }
}

}  // namespace
}  // namespace mavo::cli
