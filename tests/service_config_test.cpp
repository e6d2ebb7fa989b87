// The port service's settings file: values taken, and every bad line named with the default kept;
// the export format, which adds the mappings, written and read back as the same; and the key
// file a TLS port may use.

#include "lumod/ConfigFile.h"
#include "lumod/TlsLayer.h"
#include "res/Strings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace lumo {
namespace {

// Feeds settings text to the parsers and checks both halves of the result: the values taken, and
// the list of ConfigProblem entries for the lines that were refused. ParseServiceConfig reads
// lumod.conf, ParseScopeText the export format with its mappings, and ParseSettingChanges the
// changes sent through the service. The formatters' output goes back through the matching parser,
// so writing and reading are held to each other. SettingsInForce then lays changes over the file's
// settings and says where a value came from. The last test leaves text behind and runs
// CheckKeyFile on a real file and folder under /tmp.
TEST(ServiceConfig, ValuesAndProblems)
{
    // The parser does not stop at a bad line: what it cannot take goes into this list, numbered
    // from 1 with comment lines counted, and the lines after it are still read.
    std::vector<ConfigProblem> problems;
    const ServiceConfig config = ParseServiceConfig("# settings\n"
                                                    "tcp_port_base = 5000\n"
                                                    "COM5.format = 7E1\n"
                                                    "COM6.protocol = raw\n"
                                                    "COM7.format = 9X9\n"
                                                    "colour = blue\n"
                                                    "COM300.format = 8N1\n"
                                                    "tcp_port_base = -3\n"
                                                    "no equals sign\n",
                                                    problems);
    EXPECT_EQ(config.tcpPortBase, 5000) << "a bad later value keeps the one before";
    // Format is optional, and the next two lines dereference it, so the test has to stop here if
    // it is empty.
    ASSERT_TRUE(config.Port(5).format);
    EXPECT_EQ(config.Port(5).format->dataBits, 7);
    // The E of 7E1 is held as the number 3, not as a letter.
    EXPECT_EQ(config.Port(5).format->parity, 3);
    EXPECT_EQ(config.Port(6).protocol, LinkProtocol::Raw);
    EXPECT_FALSE(config.Port(7).format);
    // COM8 appears nowhere in the text, so asking for a port without lines gives the defaults.
    EXPECT_EQ(config.Port(8).protocol, LinkProtocol::Auto);
    ASSERT_EQ(problems.size(), 5u);
    EXPECT_EQ(problems[0], (ConfigProblem{5, {mavo::text::kSettingFormat, {}}}));
    // The reason carries the unknown key as an argument, apart from its text, so it can be worded
    // later.
    EXPECT_EQ(problems[1], (ConfigProblem{6, {mavo::text::kSettingUnknownKey, {"colour"}}}));
}

TEST(ServiceConfig, HoldPerPort)
{
    struct Case {
        const char* line;
        // For a refused line this is the default, because nothing earlier in the text set another
        // hold.
        std::chrono::milliseconds hold;
        bool problem;
    };
    // Zero is a real value and not a refusal. The last case is far above the limit of 3600000 ms
    // that the hold reason names, and must be reported rather than wrapped or cut to fit.
    const Case cases[] = {
        {"COM5.hold = 0", std::chrono::milliseconds(0), false},
        {"COM5.hold = 2500", std::chrono::milliseconds(2500), false},
        {"COM5.hold = -1", PortOptions::kDefaultHold, true},
        {"COM5.hold = soon", PortOptions::kDefaultHold, true},
        {"COM5.hold = 99999999999", PortOptions::kDefaultHold, true},
    };
    for (const Case& c : cases) {
        std::vector<ConfigProblem> problems;
        // The text is a single line without a line break at its end, which has to be read like a
        // finished one.
        const ServiceConfig config = ParseServiceConfig(c.line, problems);
        EXPECT_EQ(config.Port(5).hold, c.hold) << c.line;
        EXPECT_EQ(!problems.empty(), c.problem) << c.line;
        EXPECT_EQ(config.Port(6).hold, PortOptions::kDefaultHold) << "other ports keep the default";
    }
}

// As setserial words it: none waits not at all, infinite without a limit.
TEST(ServiceConfig, ClosingWaitPerPort)
{
    using std::chrono::seconds;
    struct Case {
        const char* line;
        // An empty optional means wait without limit, while seconds(0) means do not wait. The two
        // must not be confused when this value is used.
        std::optional<seconds> wait;
        bool problem;
    };
    // Both 0 and none give seconds(0). Fractions are refused, not rounded, and 86401 is one second
    // more than a day, so a long wait has to be asked for as infinite.
    const Case cases[] = {
        {"COM5.closing_wait = 5", seconds(5), false},
        {"COM5.closing_wait = 0", seconds(0), false},
        {"COM5.closing_wait = none", seconds(0), false},
        {"COM5.closing_wait = infinite", std::nullopt, false},
        {"COM5.closing_wait = -3", PortOptions::kDefaultClosingWait, true},
        {"COM5.closing_wait = 1.5", PortOptions::kDefaultClosingWait, true},
        {"COM5.closing_wait = 86401", PortOptions::kDefaultClosingWait, true},
    };
    for (const Case& c : cases) {
        std::vector<ConfigProblem> problems;
        const ServiceConfig config = ParseServiceConfig(c.line, problems);
        EXPECT_EQ(config.Port(5).closingWait, c.wait) << c.line;
        EXPECT_EQ(!problems.empty(), c.problem) << c.line;
        // The number is written out here, unlike in the table, so changing kDefaultClosingWait
        // fails this line and makes the change a deliberate one.
        EXPECT_EQ(config.Port(6).closingWait, seconds(30)) << "other ports keep the tty layer's default";
    }
}

// A port's own kind, else the service's, else auto.
TEST(ServiceConfig, PortKindForTheServiceAndPerPort)
{
    struct Case {
        const char* text;
        PortKindChoice service;
        // Empty means the port says nothing of its own, which differs from Auto: a port that says
        // auto keeps that even when the service's kind is another.
        std::optional<PortKindChoice> com5;
        bool problem;
    };
    // Values are matched by exact case, so Device is refused where device is taken. A refused
    // service kind falls back to Auto, and a refused port kind leaves the port's choice empty.
    const Case cases[] = {
        {"", PortKindChoice::Auto, std::nullopt, false},
        {"port_kind = pty", PortKindChoice::Pty, std::nullopt, false},
        {"port_kind = device\nCOM5.port_kind = pty", PortKindChoice::Device, PortKindChoice::Pty, false},
        {"COM5.port_kind = auto", PortKindChoice::Auto, PortKindChoice::Auto, false},
        {"port_kind = cuse", PortKindChoice::Auto, std::nullopt, true},
        {"COM5.port_kind = Device", PortKindChoice::Auto, std::nullopt, true},
    };
    for (const Case& c : cases) {
        std::vector<ConfigProblem> problems;
        const ServiceConfig config = ParseServiceConfig(c.text, problems);
        EXPECT_EQ(config.portKind, c.service) << c.text;
        EXPECT_EQ(config.Port(5).kind, c.com5) << c.text;
        EXPECT_EQ(!problems.empty(), c.problem) << c.text;
    }
}

TEST(ServiceConfig, TlsPerPort)
{
    // A pin is sha256// and the base64 of a 32-byte hash: 44 characters, the last of them a single
    // equals sign.
    const std::string good = "sha256//B2A9QVl9ooEwpWVtOWeio1ffXzUHjuBEGRtDIIzao4c=";
    const std::string other = "sha256//tavw1MFLHr+wCtJqPFQZ1y7+7ARixFbR5yw2e/fX85c=";
    std::vector<ConfigProblem> problems;
    // Two pins share one line, split at the semicolon, and the blanks around it are not part of
    // either pin.
    const ServiceConfig config = ParseServiceConfig("COM5.tls = on\n"
                                                    "COM5.tls_pin = " + good + " ; " + other + "\n"
                                                    "COM5.tls_cert = /etc/lumo/client.pem\n"
                                                    "COM5.tls_key = /etc/lumo/client.key\n"
                                                    "COM6.tls = on\n"
                                                    "COM6.tls_ca = /etc/lumo/plant-ca.pem\n"
                                                    "COM6.tls_name = rtu7.plant.example\n",
                                                    problems);
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(problems.empty()) << English(problems.front().reason);
    const TlsOptions& pinned = config.Port(5).tls;
    EXPECT_TRUE(pinned.on);
    // The pins are compared as a vector, so their order in the line is kept too.
    EXPECT_EQ(pinned.pins, (std::vector<std::string>{good, other}));
    EXPECT_EQ(pinned.cert, "/etc/lumo/client.pem");
    EXPECT_EQ(pinned.key, "/etc/lumo/client.key");
    EXPECT_EQ(config.Port(6).tls.ca, "/etc/lumo/plant-ca.pem");
    EXPECT_EQ(config.Port(6).tls.name, "rtu7.plant.example");
    EXPECT_FALSE(config.Port(7).tls.on) << "clear text unless asked";
}

// A bad TLS line keeps what was there, so a typo never loosens what a port trusts.
TEST(ServiceConfig, BadTlsValuesAreRefused)
{
    // The case ending in d shows a subtle rule. 32 bytes are 256 bits, but 43 base64 characters
    // hold 258, so the last two bits must be zero. The letter c is 28, binary 011100, and passes;
    // d is 29, binary 011101, and does not.
    const char* const lines[] = {
        "COM5.tls = yes",
        "COM5.tls_pin = B2A9QVl9ooEwpWVtOWeio1ffXzUHjuBEGRtDIIzao4c=",                // no sha256//
        "COM5.tls_pin = sha256//B2A9QVl9ooEwpWVtOWeio1ffXzUHjuBEGRtDIIzao4=",         // short
        "COM5.tls_pin = sha256//B2A9QVl9ooEwpWVtOWeio1ffXzUHjuBEGRtDIIzao4d=",        // not 32 bytes' end
        "COM5.tls_pin = sha256//B2A9QVl9ooEwpWVtOWeio1ffXzUHjuBEGRtDIIzao4c=;",       // an empty one
        "COM5.tls_pin = sha256//B2A9QVl9ooEwpWVtOWeio1ff*zUHjuBEGRtDIIzao4c=",        // not base64
        "COM5.tls_ca = plant-ca.pem",
        "COM5.tls_key = ",
        "COM5.tls_name = two words",
    };
    for (const char* line : lines) {
        std::vector<ConfigProblem> problems;
        // The first two lines are good and give the port something to lose. The bad line comes
        // last, where a later value would normally replace an earlier one.
        const std::string text = std::string("COM5.tls = on\nCOM5.tls_pin = sha256//tavw1MFLHr+wCtJqPFQZ1y7+7ARixFbR5yw2e/fX85c=\n") + line;
        const ServiceConfig config = ParseServiceConfig(text, problems);
        // One bad line gives one problem, even where a value is wrong in the middle of a list.
        EXPECT_EQ(problems.size(), 1u) << line;
        const TlsOptions& tls = config.Port(5).tls;
        EXPECT_TRUE(tls.on) << line;
        // The refused line has neither cleared the pin set before it nor added one to it.
        EXPECT_EQ(tls.pins.size(), 1u) << line;
        // The relative path, the empty path and the name with a blank inside must leave their
        // fields empty, not half set.
        EXPECT_TRUE(tls.ca.empty() && tls.key.empty() && tls.name.empty()) << line;
    }
}

// Trusting a device's key keeps every other line, the user's comments too, and reads back
// as that key alone.
// Whatever way a text says it, its export reads back as itself.
TEST(ConfigFile, ExportFormatReadsBackAsWritten)
{
    const std::string pin = "sha256//B2A9QVl9ooEwpWVtOWeio1ffXzUHjuBEGRtDIIzao4c=";
    const std::string other = "sha256//tavw1MFLHr+wCtJqPFQZ1y7+7ARixFbR5yw2e/fX85c=";
    const struct {
        // The texts mix up order, blanks, letter case and leading zeros, which the export has to
        // even out: COM05 becomes COM5, and 7e2 becomes 7E.
        std::string text;
        // Values equal to the default are left out, but a mapping is written whole, so COM5 gains
        // keep_alive = 30 though the text never said it. Service keys come first, then ports by
        // number, 5 before 12. COM7.port_kind = auto stays, because it overrides the service's
        // pty. Of the two COM7.hold lines the later, 2000, is written.
        std::string exported;
    } cases[] = {
        {"", ""},
        {"# every default, said\ntcp_port_base = 4000\nport_kind = auto\nadmin_group = lumo\nport_group = dialout\n"
         "COM5.hold = 500\nCOM5.closing_wait = 30\nCOM5.protocol = auto\nCOM5.tls = off\n",
         ""},
        {"COM12.closing_wait = 0\nport_group = plc\n  COM5.serial_port=2 \nCOM5.device = 10.200.0.21\n"
         "COM05.format = 7e2\nCOM5.notify = periodic\nmetrics_file = /run/m.prom\ntcp_port_base = 5000\n",
         "tcp_port_base = 5000\nmetrics_file = /run/m.prom\nport_group = plc\nCOM5.device = 10.200.0.21\n"
         "COM5.serial_port = 2\nCOM5.notify = periodic\nCOM5.keep_alive = 30\nCOM5.format = 7E\n"
         "COM12.closing_wait = none\n"},
        {"COM7.device = 10.0.0.7\nCOM7.serial_port = 1\nCOM7.keep_alive = 5\nCOM7.notify = none\nCOM7.hold = 100\n"
         "COM7.hold = 2000\nCOM7.closing_wait = infinite\nCOM7.protocol = raw\nCOM7.port_kind = auto\nport_kind = pty\n",
         "port_kind = pty\nCOM7.device = 10.0.0.7\nCOM7.serial_port = 1\nCOM7.notify = none\nCOM7.keep_alive = 5\n"
         "COM7.protocol = raw\nCOM7.hold = 2000\nCOM7.closing_wait = infinite\nCOM7.port_kind = auto\n"},
        {"COM9.tls_key = /k\nCOM9.tls_cert = /c\nCOM9.tls_name = rtu9\nCOM9.tls_ca = /ca\nCOM9.tls_pin = " + pin + " ; " +
             other + "\nCOM9.tls = on\nCOM9.protocol = rfc2217\nadmin_group = netops\n",
         "admin_group = netops\nCOM9.protocol = rfc2217\nCOM9.tls = on\nCOM9.tls_pin = " + pin + ";" + other +
             "\nCOM9.tls_ca = /ca\nCOM9.tls_name = rtu9\nCOM9.tls_cert = /c\nCOM9.tls_key = /k\n"},
    };
    for (const auto& c : cases) {
        std::vector<ConfigProblem> problems;
        // One pass splits the text in two: the port and service settings, and the mappings made
        // from the device, serial_port, notify and keep_alive keys.
        const ScopeText read = ParseScopeText(c.text, problems);
        EXPECT_TRUE(problems.empty()) << c.text;
        const std::string exported = ConfigText(FormatServiceConfig(read.settings, read.mappings));
        EXPECT_EQ(exported, c.exported) << c.text;
        // The list is used again without being cleared, which works because it was expected to be
        // empty after the first read.
        const ScopeText again = ParseScopeText(exported, problems);
        EXPECT_TRUE(problems.empty()) << exported;
        // The second export must equal the first, so exporting an export changes nothing.
        EXPECT_EQ(ConfigText(FormatServiceConfig(again.settings, again.mappings)), exported);
        EXPECT_EQ(again.mappings, read.mappings) << exported;
    }
}

// Each problem names its line and says why, in the program's words; a mapping is whole or not
// made, and lumod.conf holds none.
TEST(ConfigFile, ProblemsNameTheirLine)
{
    namespace text = mavo::text;
    const struct {
        // Chooses the parser: true for ParseScopeText, which takes mappings, and false for
        // ParseServiceConfig, which refuses their keys with kSettingIsMapping.
        bool exportFormat;
        const char* text;
        // An incomplete mapping is reported at the line that began it, with the missing key as the
        // second argument. A mapping key with a bad value gives that one problem and no further
        // one for being incomplete.
        std::vector<ConfigProblem> problems;
        // In the third case COM5 lacks its serial_port and is dropped while COM6 is still made, so
        // the count is 1: one bad mapping does not spoil the others.
        std::size_t mappings;
    } cases[] = {
        {false, "# COM5\nCOM5.device = 10.0.0.1\n", {{2, {text::kSettingIsMapping, {"COM5.device"}}}}, 0},
        {false, "COM5.keep_alive = 60\n", {{1, {text::kSettingIsMapping, {"COM5.keep_alive"}}}}, 0},
        {true, "COM5.device = 10.0.0.1\nCOM6.device = 10.0.0.1\nCOM6.serial_port = 1\n",
         {{1, {text::kSettingMappingIncomplete, {"COM5", "COM5.serial_port"}}}}, 1},
        {true, "COM5.hold = 10\nCOM5.serial_port = 2\n", {{2, {text::kSettingMappingIncomplete, {"COM5", "COM5.device"}}}},
         0},
        {true, "COM5.device = 10.0.0\nCOM5.serial_port = 2\n", {{1, {text::kInvalidIp, {}}}}, 0},
        {true, "COM5.device = 10.0.0.1\nCOM5.serial_port = 256\n", {{2, {text::kInvalidDevicePort, {}}}}, 0},
        {true, "COM5.device = 10.0.0.1\nCOM5.serial_port = 0\n", {{2, {text::kInvalidDevicePort, {}}}}, 0},
        {true, "COM5.device = 10.0.0.1\nCOM5.serial_port = 1\nCOM5.notify = often\n",
         {{3, {text::kInvalidNotifyMode, {}}}}, 0},
        {true, "COM5.device = 10.0.0.1\nCOM5.serial_port = 1\nCOM5.keep_alive = 0\n", {{3, {text::kInvalidKeepAlive, {}}}},
         0},
        {true, "COM300.device = 10.0.0.1\n", {{1, {text::kSettingUnknownKey, {"COM300.device"}}}}, 0},
        {true, "COM5 10.0.0.1 2 1 30\n", {{1, {text::kSettingNotKeyValue, {}}}}, 0},
        {true, "tcp_port_base = 65280\nmetrics_file = m.prom\n",
         {{1, {text::kSettingTcpPortBase, {}}}, {2, {text::kSettingWholePath, {"metrics_file"}}}}, 0},
    };
    for (const auto& c : cases) {
        std::vector<ConfigProblem> problems;
        // Stays 0 for lumod.conf text, whose parser returns no mappings to count.
        std::size_t mappings = 0;
        if (c.exportFormat)
            mappings = ParseScopeText(c.text, problems).mappings.size();
        else
            ParseServiceConfig(c.text, problems);
        // Whole lists are compared, so an extra problem, a different order or a wrong argument
        // fails as well.
        EXPECT_EQ(problems, c.problems) << c.text;
        EXPECT_EQ(mappings, c.mappings) << c.text;
    }
}

// What an apply replaces: every key a good line gives, its default value too.
TEST(ConfigFile, GivenKeysAreTheGoodLinesOwn)
{
    std::vector<ConfigProblem> problems;
    const ScopeText read = ParseScopeText("tcp_port_base = 4000\nCOM05.hold = 500\nCOM6.hold = soon\n"
                                          "COM7.device = 10.0.0.7\nCOM7.serial_port = 1\ncolour = blue\n",
                                          problems);
    // COM05 is listed under its plain name COM5. The refused COM6.hold is missing, as are COM7's
    // mapping keys, which were good lines but are not settings.
    EXPECT_EQ(read.given, (std::set<std::string>{"tcp_port_base", "COM5.hold"}));
    EXPECT_EQ(problems.size(), 2u);
}

// What a change through the service may say, checked by lumod.conf's parser: port keys alone,
// each value written back as the parser reads it, an empty value giving the key back.
TEST(SettingChanges, PortKeysAloneEachCheckedAsLumodConfChecksIt)
{
    namespace text = mavo::text;
    const std::string pin = "sha256//B2A9QVl9ooEwpWVtOWeio1ffXzUHjuBEGRtDIIzao4c=";
    const std::string other = "sha256//tavw1MFLHr+wCtJqPFQZ1y7+7ARixFbR5yw2e/fX85c=";
    const struct {
        std::string text;
        // Maps a port and key to the value as text. When a key is given twice the last one wins,
        // and an empty string is kept as an entry of its own, since it means give the key back.
        SettingChanges changes;
        // A bad line does not hold back the good ones: COM5.hold = soon is reported while
        // COM6.hold = 10 is still returned. An empty value does not get past the check of the key,
        // so COM5.colour is unknown with or without one.
        std::vector<ConfigProblem> problems;
    } cases[] = {
        {"COM5.hold = 1000\n", {{{5, "hold"}, "1000"}}, {}},
        {"# a comment, then a blank line\n\nCOM05.format = 7e1\nCOM5.closing_wait = 0\n",
         {{{5, "format"}, "7E"}, {{5, "closing_wait"}, "none"}}, {}},
        {"COM6.tls_pin = " + pin + " ; " + other + "\nCOM6.tls = on\n",
         {{{6, "tls_pin"}, pin + ";" + other}, {{6, "tls"}, "on"}}, {}},
        {"COM5.hold = 1\nCOM5.hold = 2\n", {{{5, "hold"}, "2"}}, {}},
        {"COM5.hold =\nCOM5.tls_ca = \n", {{{5, "hold"}, ""}, {{5, "tls_ca"}, ""}}, {}},
        {"COM5.hold = soon\nCOM6.hold = 10\n", {{{6, "hold"}, "10"}}, {{1, {text::kSettingHold, {"3600000"}}}}},
        {"COM5.tls_key = key.pem\n", {}, {{1, {text::kSettingWholePath, {"tls_key"}}}}},
        {"tcp_port_base = 5000\nadmin_group =\nport_kind = pty\n", {},
         {{1, {text::kSettingNotThroughService, {"tcp_port_base"}}},
          {2, {text::kSettingNotThroughService, {"admin_group"}}},
          {3, {text::kSettingNotThroughService, {"port_kind"}}}}},
        {"COM5.device = 10.0.0.1\n", {}, {{1, {text::kSettingIsMapping, {"COM5.device"}}}}},
        {"COM5.colour = blue\nCOM5.colour =\nCOM300.hold = 1\ncolour = blue\n", {},
         {{1, {text::kSettingUnknownKey, {"COM5.colour"}}}, {2, {text::kSettingUnknownKey, {"COM5.colour"}}},
          {3, {text::kSettingUnknownKey, {"COM300.hold"}}}, {4, {text::kSettingUnknownKey, {"colour"}}}}},
        {"COM5 hold 1000\n", {}, {{1, {text::kSettingNotKeyValue, {}}}}},
    };
    for (const auto& c : cases) {
        std::vector<ConfigProblem> problems;
        const SettingChanges changes = ParseSettingChanges(c.text, problems);
        EXPECT_EQ(changes, c.changes) << c.text;
        EXPECT_EQ(problems, c.problems) << c.text;
        // A fresh list, because problems may rightly hold entries from the first read, and the
        // text written from the accepted changes must give none.
        std::vector<ConfigProblem> none;
        EXPECT_EQ(ParseSettingChanges(SettingChangesText(changes), none), changes) << c.text;
        EXPECT_TRUE(none.empty()) << SettingChangesText(changes);
    }
    EXPECT_EQ(KeyOfLine("# one\n\n  COM5.hold = soon\n", 3), "COM5.hold");
    // A line without a key gives an empty string.
    EXPECT_EQ(KeyOfLine("# one\n", 1), "");
}

// A port's settings in force and where each comes from: a change through the service over
// lumod.conf's line, lumod.conf's over the default, and a change given back.
TEST(SettingChanges, InForceOverLumodConfWithTheirOrigins)
{
    const struct {
        const char* what;
        // lumod.conf's text, the lower layer: it gives way to a change but stands over the
        // default.
        const char* file;
        const char* changes;
        const char* givenBack;  // changes made after, with empty values
        std::vector<SettingInForce> expected;  // COM5's keys of these, in lumod.conf(5)'s order
    } cases[] = {
        {"nothing said", "", "", "", {{"hold", "500", "default"}, {"closing_wait", "30", "default"}}},
        {"lumod.conf's, its default value too", "COM5.hold = 30000\nCOM5.closing_wait = 30\n", "", "",
         {{"hold", "30000", "lumod.conf"}, {"closing_wait", "30", "lumod.conf"}}},
        {"a change over lumod.conf", "COM5.hold = 30000\n", "COM5.hold = 1000\nCOM5.tls = on\n", "",
         {{"hold", "1000", "service"}, {"closing_wait", "30", "default"}, {"tls", "on", "service"}}},
        {"another port's change", "COM5.hold = 30000\n", "COM6.hold = 1000\n", "",
         {{"hold", "30000", "lumod.conf"}, {"tls", "off", "default"}}},
        {"given back", "COM5.hold = 30000\n", "COM5.hold = 1000\nCOM5.tls = on\n", "COM5.hold =\nCOM5.tls =\n",
         {{"hold", "30000", "lumod.conf"}, {"tls", "off", "default"}}},
    };
    for (const auto& c : cases) {
        std::vector<ConfigProblem> problems;
        // The file's half must remember which keys were given, not just their values: closing_wait
        // = 30 equals the default, yet its origin has to be lumod.conf.
        SettingsInForce settings{ParseSettingsFile(c.file, problems), ParseSettingChanges(c.changes, problems)};
        // Merging an empty value takes the earlier change away. In the last case hold goes from
        // 30000 to 1000 and back to 30000 from lumod.conf, and tls, which the file does not set,
        // returns to its default, off.
        MergeChanges(settings.changes, ParseSettingChanges(c.givenBack, problems));
        ASSERT_TRUE(problems.empty()) << c.what;
        const std::vector<SettingInForce> all = PortSettingsInForce(settings, 5);
        // A case lists just the keys it is about, so they are looked up by name, and the rest is
        // covered by the count below.
        for (const SettingInForce& expected : c.expected) {
            const auto found = std::find_if(all.begin(), all.end(),
                                            [&](const SettingInForce& one) { return one.key == expected.key; });
            // The iterator is dereferenced next, so a missing key has to end the test here.
            ASSERT_NE(found, all.end()) << expected.key;
            EXPECT_EQ(*found, expected) << c.what;
        }
        EXPECT_EQ(all.size(), PortSettingLines({}).size()) << c.what << ": every key of a port, defaults too";
    }
    // No file settings at all, just one change, to show that a change needs no line in lumod.conf
    // beneath it.
    const SettingsInForce raw{{}, {{{5, "protocol"}, "raw"}}};
    // Config() gives the merged result in the same form that ParseServiceConfig returns.
    EXPECT_EQ(raw.Config().Port(5).protocol, LinkProtocol::Raw);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // text begins this way. Fields are separated by tabs, and format, having no default value to
    // show, leaves its middle field empty.
    EXPECT_EQ(PortSettingsText(PortSettingsInForce(raw, 5)).rfind("protocol\traw\tservice\nformat\t\tdefault\n", 0), 0u);
}

// As ssh judges a private key: only its owner may read it, and it is a file.
TEST(ServiceConfig, KeyFileMustBeTheOwnersAlone)
{
    // A writable array and not a pointer to a literal, because mkdtemp replaces the X characters
    // in place.
    char folder[] = "/tmp/lumo-key-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    const std::string key = std::string(folder) + "/client.key";
    // An empty file will do: the first two cases expect it to be taken, so what the key contains
    // is not part of this check.
    std::fclose(std::fopen(key.c_str(), "w"));
    struct Case {
        std::string path;
        mode_t mode;
        const char* reason;  // none: taken
    };
    // Mode 0620 lets the group write but not read, and is refused in the same words as the
    // readable ones. The folder gets 0700 so that its mode passes and its kind is what refuses it.
    const Case cases[] = {
        {key, 0600, nullptr},
        {key, 0400, nullptr},
        {key, 0640, "others may read this key (mode 0640)"},
        {key, 0604, "others may read this key (mode 0604)"},
        {key, 0620, "others may read this key (mode 0620)"},
        {folder, 0700, "a key must be a regular file"},
        {key + ".missing", 0600, "No such file"},
    };
    // The same key file gets a new mode in each round. For the missing path chmod fails and its
    // result is not looked at, since CheckKeyFile is what has to report the absence.
    for (const Case& c : cases) {
        ::chmod(c.path.c_str(), c.mode);
        std::string error;
        EXPECT_EQ(CheckKeyFile(c.path, error), c.reason == nullptr) << c.path << " " << error;
        if (c.reason) {
            // A part of the message is enough, as the system's own wording for a missing file may
            // go on after these words.
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
    }
    ::unlink(key.c_str());
    ::rmdir(folder);
}

}  // namespace
}  // namespace lumo
