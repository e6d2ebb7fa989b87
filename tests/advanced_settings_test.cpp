/*
 * Checks the logic behind a port's advanced settings without opening a dialog. Tab-separated text
 * is parsed into the settings in force, a draft lays changes over them, and entered field texts
 * are either taken into the draft or refused. Several cases share one fixed text, so their
 * expectations hang on its values and origins. Refusals are compared with what the lumod.conf
 * parser says of the same key and value, which keeps the two sets of rules from drifting apart.
 */
#include "lumod/ConfigFile.h"
#include "ports/AdvancedSettings.h"
#include "ports/CertificateLook.h"
#include "res/Strings.h"

#include <gtest/gtest.h>

namespace mavo {
namespace {

// As a port service tells them: hold from lumod.conf, closing_wait given through the service.
const char* const kInForce =
    "protocol\tauto\tdefault\n"
    "format\t\tdefault\n"
    "hold\t30000\tlumod.conf\n"
    "closing_wait\t7\tservice\n"
    "port_kind\t\tdefault\n"
    "tls\toff\tdefault\n"
    "tls_pin\t\tdefault\n";

// Each call gives a new draft with no changes, so a case can alter its own without touching the
// next.
SettingsDraft Draft()
{
    return {ParseSettingsInForce(kInForce), {}};
}

TEST(AdvancedSettingsTest, ReadsTheSettingsInForceAndPassesOverOtherLines)
{
    // A setting needs its tab-separated fields and a key: the line without tabs and the one that
    // starts with a tab are both dropped. The last line counts though no line break ends it.
    const auto settings = ParseSettingsInForce("hold\t500\tdefault\nnot a setting\n\tx\tdefault\nformat\t7E1\tlumod.conf");
    EXPECT_EQ(settings, (std::vector<SettingInForce>{{"hold", "500", "default"}, {"format", "7E1", "lumod.conf"}}));
}

TEST(AdvancedSettingsTest, AFieldShowsItsChangeElseTheValueInForceWithItsOrigin)
{
    SettingsDraft draft = Draft();
    // In force is auto, so the draft must show raw with the origin of an unsaved change.
    draft.changes["protocol"] = "raw";
    const struct {
        const char* key;
        const char* shown;
        const char* origin;
    } cases[] = {
        {"protocol", "raw", "未保存"}, {"hold", "30000", "lumod.conf"}, {"closing_wait", "7", "端口服务"},
        {"format", "", "默认"},        {"tls_ca", "", ""},
    };
    // format and tls_ca both show nothing, but format is listed in force with an empty value and
    // so has an origin, while tls_ca is not listed at all.
    for (const auto& c : cases) {
        EXPECT_EQ(draft.Shown(c.key), c.shown) << c.key;
        EXPECT_EQ(draft.Origin(c.key), c.origin) << c.key;
    }
    EXPECT_EQ(SettingsDraft{}.Origin("hold"), "") << "no service: nobody can tell";
}

TEST(AdvancedSettingsTest, OnlyWhatDiffersFromWhatIsInForceChanges)
{
    const struct {
        const char* what;
        std::map<std::string, std::string> entries;
        SettingChanges before;
        SettingChanges after;
    } cases[] = {
        {"as shown", {{"hold", "30000"}, {"protocol", "auto"}, {"format", ""}}, {}, {}},
        {"a new value, spaces around it", {{"hold", " 1000 "}, {"format", "7e1"}}, {}, {{"format", "7e1"}, {"hold", "1000"}}},
        {"emptied where the service set it: given back", {{"closing_wait", ""}}, {}, {{"closing_wait", ""}}},
        {"emptied where lumod.conf gives it: nothing to give back", {{"hold", ""}}, {}, {}},
        {"back to what is in force: the change goes", {{"protocol", "auto"}}, {{"protocol", "raw"}}, {}},
        {"a change not entered again stays", {{"hold", "30000"}}, {{"protocol", "raw"}}, {{"protocol", "raw"}}},
    };
    for (const auto& c : cases) {
        // Entries are trimmed, then compared with what is in force: " 1000 " becomes 1000, differs
        // from 30000 and is kept. An emptied field is kept as an empty change for closing_wait,
        // whose origin is the service, and not for hold, whose origin is lumod.conf.
        SettingsDraft draft = Draft();
        draft.changes = c.before;
        EXPECT_EQ(ApplyAdvancedEntries(c.entries, draft), std::nullopt) << c.what;
        EXPECT_EQ(draft.changes, c.after) << c.what;
    }
}

// The dialog refuses what lumod.conf refuses, for the same reason, and changes nothing then.
TEST(AdvancedSettingsTest, AValueIsRefusedAsLumodConfRefusesIt)
{
    const struct {
        const char* key;
        const char* value;
    } cases[] = {
        {"protocol", "telnet"},     {"format", "9N1"},       {"format", "8X1"},          {"hold", "soon"},
        {"hold", "3600001"},        {"hold", "-1"},          {"closing_wait", "86401"},  {"closing_wait", "never"},
        {"tls", "yes"},             {"tls_pin", "sha256//abc"}, {"tls_ca", "ca.pem"},    {"tls_cert", "~/c.pem"},
        {"tls_key", "key.pem"},     {"tls_name", "two words"}, {"port_kind", "serial"},
    };
    for (const auto& c : cases) {
        std::vector<lumo::ConfigProblem> problems;
        // The COM5 prefix makes the key a port's setting, as it would stand in lumod.conf.
        lumo::ParseServiceConfig(std::string("COM5.") + c.key + " = " + c.value + "\n", problems);
        // One problem exactly: its reason is read with front() below, which needs a list that is
        // not empty.
        ASSERT_EQ(problems.size(), 1u) << c.key << " " << c.value;
        SettingsDraft draft = Draft();
        draft.changes["protocol"] = "raw";
        // Beside a good entry, which is not taken either.
        std::map<std::string, std::string> entries{{"hold", "1000"}, {"tls_name", "rtu7"}};
        // Where the bad key is hold or tls_name this replaces the good entry, and the other good
        // one still stands beside it.
        entries[c.key] = c.value;
        const auto refused = ApplyAdvancedEntries(entries, draft);
        ASSERT_TRUE(refused) << c.key << " " << c.value;
        EXPECT_EQ(refused->key, c.key);
        EXPECT_EQ(refused->reason, problems.front().reason) << c.key << " " << c.value;
        EXPECT_EQ(draft.changes, (SettingChanges{{"protocol", "raw"}})) << "the draft is as it was";
    }
}

TEST(AdvancedSettingsTest, TheFirstRefusedFieldInTheDialogsOrderIsAnswered)
{
    SettingsDraft draft = Draft();
    // All three entries are bad, yet the answer carries a single key.
    const auto refused = ApplyAdvancedEntries({{"port_kind", "serial"}, {"format", "9N1"}, {"tls_ca", "x"}}, draft);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->key, "format");
}

TEST(AdvancedSettingsTest, TheChangesTextIsALineAKey)
{
    // Lines come out in key order, closing_wait before hold, and an empty change is still written,
    // with nothing after the equals sign.
    EXPECT_EQ(SettingChangesText({{"hold", "1000"}, {"closing_wait", ""}}), "closing_wait = \nhold = 1000\n");
    // What the service is sent reads back as lumod.conf reads its lines.
    std::vector<lumo::ConfigProblem> problems;
    // Each change is formatted by itself, because a prefix put before a text of two lines would
    // reach only the first.
    const lumo::ServiceConfig read = lumo::ParseServiceConfig(
        "COM5." + SettingChangesText({{"hold", "1000"}}) + "COM5." + SettingChangesText({{"format", "7E1"}}), problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(read.Port(5).hold.count(), 1000);
    EXPECT_EQ(read.Port(5).format, (lumo::LineFormat{7, 3}));
}

TEST(AdvancedSettingsTest, TheTipNamesEachSettingByItsLabelWithItsOrigin)
{
    // An empty value is told as a dash, and a key without a label, later_key, stands under its own
    // name.
    EXPECT_EQ(SettingsInForceText(ParseSettingsInForce("hold\t30000\tlumod.conf\nformat\t\tdefault\n"
                                                       "closing_wait\tinfinite\tservice\nlater_key\tx\tdefault\n")),
              "保留时间（毫秒）：30000（lumod.conf）\n数据格式：-（默认）\n关闭等待（秒）：infinite（端口服务）\n"
              "later_key：x（默认）");
}

TEST(AdvancedSettingsTest, TheLookTakesTheEnteredTlsFilesAndNames)
{
    lumo::TlsOptions tls;
    // The path is trimmed, the pin is left out, and TLS is on although the entries say off.
    EXPECT_EQ(TlsOptionsOf({{"tls_ca", " /etc/ca.pem "}, {"tls_name", "rtu7"}, {"tls_pin", "not used"}, {"tls", "off"}}, tls),
              std::nullopt);
    EXPECT_TRUE(tls.on);
    EXPECT_EQ(tls.ca, "/etc/ca.pem");
    EXPECT_EQ(tls.name, "rtu7");
    EXPECT_TRUE(tls.pins.empty());
    // A relative path is refused, and the reason names the key so that the message can point at
    // the field.
    const auto refused = TlsOptionsOf({{"tls_key", "key.pem"}}, tls);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->reason, (lumo::Reason{text::kSettingWholePath, {"tls_key"}}));
}

TEST(AdvancedSettingsTest, TheCertificateIsToldWithWhetherThePortTrustsItWithoutAPin)
{
    CertificateSeen seen{"10.200.0.30:4001", "/CN=rtu7", "/CN=rtu7", "2026-01-05 08:00:00 UTC",
                         "2036-01-03 08:00:00 UTC", "sha256//B2A9QVl9ooEwpWVtOWeio1ffXzUHjuBEGRtDIIzao4c=",
                         "not trusted: self-signed certificate"};
    EXPECT_EQ(CertificateText(seen), "设备 10.200.0.30:4001 出示的证书\n主体：/CN=rtu7\n颁发者：/CN=rtu7\n"
                                     "有效期：2026-01-05 08:00:00 UTC 至 2036-01-03 08:00:00 UTC\n"
                                     "公钥指纹：sha256//B2A9QVl9ooEwpWVtOWeio1ffXzUHjuBEGRtDIIzao4c=\n"
                                     "没有指纹时：端口拒绝它，not trusted: self-signed certificate");
    // A subject that looks like an argument stays what it is.
    seen.subject = "%3 <b>x</b>";
    // An empty refusal stands for a certificate the port would trust without a pin, which switches
    // the last line of the text.
    seen.refusal.clear();
    EXPECT_NE(CertificateText(seen).find("主体：%3 <b>x</b>\n"), std::string::npos);
    EXPECT_NE(CertificateText(seen).find("没有指纹时：端口信任它"), std::string::npos);
}

}  // namespace
}  // namespace mavo
