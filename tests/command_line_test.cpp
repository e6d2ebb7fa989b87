// mavo's command lines read without a process: each line gives its plain value, a usage error
// (exit 2) or a refused value (exit 1), and the first problem of a line is the one named.

#include "cli/CommandLine.h"
#include "common/EnglishText.h"
#include "common/Ipv4Text.h"
#include "common/Translation.h"

#include <gtest/gtest.h>

#include <sstream>

namespace mavo::cli {
namespace {

// Breaks on whitespace alone, with no shell quoting: a case in the tables can't hold an argument
// that is empty or contains a space, and runs of spaces collapse. An empty line gives an empty
// list, which is how the "" case reaches the "a command is needed" error. No program name is put
// in front, so the first word is already the command or a leading option.
Arguments Split(const std::string& line)
{
    std::istringstream words(line);
    Arguments arguments;
    for (std::string word; words >> word;)
        arguments.push_back(word);
    return arguments;
}

// Flattens a parsed line into one string so that a table row can state the whole expected result
// as text. Options left at their default are partly printed (form, seconds, notify, keep-alive)
// and partly left out, so a new field in CommandLine goes untested until it is added here. The
// wording is the tests' own: changing it means changing the expected strings with it.
std::string Describe(const CommandLine& line)
{
    std::ostringstream out;
    switch (line.action) {
    case CommandLine::Action::Help:
        // An empty helpFor stands for the program's general help; otherwise it names the command,
        // which may be two words, as in "help port set".
        return line.helpFor.empty() ? "help" : "help " + line.helpFor;
    case CommandLine::Action::Version:
        return "version";
    case CommandLine::Action::Scan: {
        const ScanOptions& scan = line.scan;
        // Indexed by the numeric value of scan.form, so the names must stay in the order of its
        // enumerators. A new form needs an entry here as well, or the lookup reads past the end of
        // the array.
        static const char* const kForms[] = {"table", "json", "csv"};
        // The stream's default number format drops trailing zeros: the default prints as "6.5s",
        // while --seconds 7 prints as "7s".
        out << "scan " << kForms[static_cast<int>(scan.form)] << " " << scan.seconds << "s";
        for (const std::string& name : scan.interfaces)
            out << " if=" << name;
        if (scan.ranges)
            for (const AddressRange& range : *scan.ranges)
                out << " range=" << FormatIp(range.first) << "+" << range.count;
        // Printed only when it differs from the default, so the scan cases without
        // --receive-buffer need not repeat that number. An option that names exactly the default
        // would not show in the text.
        if (scan.receiveBufferBytes != DiscoverySocket::kReceiveBufferBytes)
            out << " rcvbuf=" << scan.receiveBufferBytes;
        return out.str();
    }
    case CommandLine::Action::TempIp: {
        const TempIpOptions& tempIp = line.tempIp;
        out << "temp-ip ";
        // The device is given either by MAC or by its current address. The else branch
        // dereferences current without a check, so it relies on the parser having set one of the
        // two. MAC bytes are cast to int because a uint8_t would be streamed as a character, and
        // they are not zero-padded: 00:1a:2b becomes "0.1a.2b.". Going back to std::dec after each
        // byte keeps hex from leaking into later output.
        if (tempIp.mac)
            for (const std::uint8_t byte : *tempIp.mac)
                out << std::hex << static_cast<int>(byte) << std::dec << ".";
        else
            out << FormatIp(*tempIp.current);
        out << " -> " << FormatIp(tempIp.wanted);
        return out.str();
    }
    case CommandLine::Action::Ports:
        // The plain ports listing keeps its json flag on the command line itself, while port show
        // and monitor read theirs from their own option structs.
        return line.json ? "ports json" : "ports";
    case CommandLine::Action::PortsExport:
        return "ports export";
    case CommandLine::Action::PortsApply:
        // The flags come out in a fixed order, however they were typed: "--prune site.conf
        // --dry-run" reads as "site.conf dry-run prune".
        return "ports apply " + line.apply.file + (line.apply.dryRun ? " dry-run" : "") +
               (line.apply.prune ? " prune" : "");
    case CommandLine::Action::PortSet:
        out << "port set COM" << line.port.com;
        // Address, serial port, notify mode and keep-alive belong together and mean something only
        // when a mapping was given; "port set COM7 --hold 1" has settings alone. The notify mode
        // prints as its number: none is 0, periodic is 2, and 1 is what a mapping gets without
        // --notify. Keep-alive is 30 when not given.
        if (line.port.mapping)
            out << " " << FormatIp(line.port.address) << " " << line.port.devicePort << " notify=" << line.port.notifyMode
                << " keep-alive=" << line.port.keepAlive;
        // Settings are printed under their configuration names, not the option names:
        // --closing-wait shows as closing_wait and --kind as port_kind. Their stored order is part
        // of the expected text. A repeated --tls-pin is one entry with its values joined by ";",
        // whereas a second --hold is a usage error.
        for (const auto& [field, value] : line.port.settings)
            out << " " << field << "=" << value;
        return out.str();
    case CommandLine::Action::PortShow:
        return "port show COM" + std::to_string(line.port.com) + (line.port.json ? " json" : "");
    case CommandLine::Action::PortDelete:
        return "port delete COM" + std::to_string(line.port.com);
    case CommandLine::Action::PortTrust:
        return "port trust COM" + std::to_string(line.port.com) + (line.port.trustWithoutAsking ? " yes" : "");
    case CommandLine::Action::Monitor: {
        // Indexed by the enumerator's numeric value, so the order must match that of the time
        // option's type. Each name carries its own leading space, which lets an unset time add
        // nothing at all.
        static const char* const kTimes[] = {" clock", " relative", " delta"};
        return "monitor COM" + std::to_string(line.monitor.com) + (line.monitor.json ? " json" : "") +
               (line.monitor.modbus ? " modbus" : "") +
               (line.monitor.time ? kTimes[static_cast<int>(*line.monitor.time)] : "");
    }
    }
    // The switch has no default, so a compiler can warn when an action lacks a case. Each case
    // above returns, so only an action without one gets here, and "?" matches no expected string
    // in the tables.
    return "?";
}

// What a command line comes to: its value, or the error the program reports.
std::string Read(const std::string& text, std::optional<InterfaceLanguage>* language = nullptr)
{
    Arguments arguments = Split(text);
    try {
        // Must run before ParseCommandLine: it takes a leading --lang and its value out of
        // arguments, so that the parser finds the command first. It stands inside the try because
        // a bad value, as in "--lang fr ports", is reported as a usage error too.
        const std::optional<InterfaceLanguage> chosen = TakeLanguageOption(arguments);
        if (language)
            *language = chosen;
        // Only UsageError and RefusedValue become text. Another exception type would leave Read
        // and be reported by GoogleTest as a failure of the test.
        return Describe(ParseCommandLine(arguments));
    } catch (const UsageError& error) {
        // The prefix records which exception type was thrown, so a row fails if a problem moves
        // from one kind to the other even with its message unchanged.
        return std::string("usage: ") + error.what();
    } catch (const RefusedValue& refused) {
        return std::string("refused: ") + refused.what();
    }
}

TEST(CommandLine, LinesToValuesOrErrors)
{
    // Shared by two rows that give --json and --time in opposite orders: the conflict is reported
    // with the same words whichever comes first.
    const char* const kJsonKeepsSeconds =
        "usage: monitor: --json tells seconds since the epoch; --time is for text lines";
    // Messages are compared whole, so rewording one in the parser breaks its row. The Chinese
    // texts are what comes out with no translator set, so this test depends on no other test
    // leaving one installed.
    const struct {
        const char* line;
        const char* read;
    } cases[] = {
        {"", "usage: a command is needed"},
        {"--version", "version"},
        {"frobnicate --help", "usage: unknown command 'frobnicate'"},
        {"frobnicate", "usage: unknown command 'frobnicate'"},

        {"scan", "scan table 6.5s"},
        {"scan --json --seconds 7 --interface eth0 --interface wlan0", "scan json 7s if=eth0 if=wlan0"},
        {"scan --csv", "scan csv 6.5s"},
        {"scan --json --csv", "usage: scan: unexpected '--csv'"},
        {"scan --json --json", "usage: scan: unexpected '--json'"},
        {"scan --seconds 0", "usage: --seconds takes a whole number from 1 to 3600"},
        {"scan --seconds 3601", "usage: --seconds takes a whole number from 1 to 3600"},
        {"scan --seconds 2.5", "usage: --seconds takes a whole number from 1 to 3600"},
        {"scan --seconds", "usage: scan: unexpected '--seconds'"},
        {"scan --interface", "usage: scan: unexpected '--interface'"},
        {"scan --range 10.9.0.0/24 --range 10.9.7.5", "scan table 6.5s range=10.9.0.0+256 range=10.9.7.5+1"},
        {"scan --range 10.0.0.0/8", "usage: 地址段太大（最多 /16）：10.0.0.0/8"},
        {"scan --range 10.0.0/24", "usage: 地址段不正确：10.0.0/24"},
        {"scan --range 10.1.0.0/16 --range 10.2.0.0/16", "usage: 地址段合计超过 65536 个地址"},
        {"scan extra", "usage: scan: unexpected 'extra'"},
        {"scan --json --receive-buffer 212992", "scan json 6.5s rcvbuf=212992"},
        {"scan --receive-buffer 1023", "usage: --receive-buffer takes a number of bytes from 1024 to 1073741824"},
        {"scan --receive-buffer 1073741825", "usage: --receive-buffer takes a number of bytes from 1024 to 1073741824"},
        {"scan --receive-buffer", "usage: scan: unexpected '--receive-buffer'"},

        {"temp-ip 001a2b3c4d5e 10.0.0.9", "temp-ip 0.1a.2b.3c.4d.5e. -> 10.0.0.9"},
        {"temp-ip 00:1a:2b:3c:4d:5e 10.0.0.9", "temp-ip 0.1a.2b.3c.4d.5e. -> 10.0.0.9"},
        {"temp-ip 00-1a-2b-3c-4d-5e 10.0.0.9", "temp-ip 0.1a.2b.3c.4d.5e. -> 10.0.0.9"},
        {"temp-ip 10.0.0.5 10.0.0.9", "temp-ip 10.0.0.5 -> 10.0.0.9"},
        {"temp-ip 001a2b3c4d5g 10.0.0.9", "usage: '001a2b3c4d5g' is neither a MAC nor an address"},
        {"temp-ip 001a2b3c4d5e 10.0.0", "usage: '10.0.0' is no IPv4 address"},
        {"temp-ip nothing 10.0.0", "usage: 'nothing' is neither a MAC nor an address"},
        {"temp-ip 001a2b3c4d5e", "usage: temp-ip takes DEVICE and NEW_ADDRESS"},

        {"ports", "ports"},
        {"ports --json", "ports json"},
        {"ports --csv", "usage: ports takes --json, export or apply"},
        {"ports export", "ports export"},
        {"ports export --json", "usage: ports export takes nothing more"},
        {"ports apply site.conf", "ports apply site.conf"},
        {"ports apply --prune site.conf --dry-run", "ports apply site.conf dry-run prune"},
        {"ports apply site.conf --dry-run --dry-run", "usage: ports apply: unexpected '--dry-run'"},
        {"ports apply site.conf other.conf", "usage: ports apply: unexpected 'other.conf'"},
        {"ports apply --force site.conf", "usage: ports apply: unexpected '--force'"},
        {"ports apply --prune", "usage: ports apply takes FILE"},
        {"ports --help", "help ports"},

        {"port set COM5 10.0.0.21 2", "port set COM5 10.0.0.21 2 notify=1 keep-alive=30"},
        {"port set COM5 10.0.0.21 2 --notify periodic --keep-alive 60",
         "port set COM5 10.0.0.21 2 notify=2 keep-alive=60"},
        {"port set COM256 10.0.0.21 255 --notify none", "port set COM256 10.0.0.21 255 notify=0 keep-alive=30"},
        {"port delete COM7", "port delete COM7"},
        {"port", "usage: port takes set, show, delete or trust"},
        {"port trust COM5", "port trust COM5"},
        {"port trust COM5 --yes", "port trust COM5 yes"},
        {"port trust COM5 --no", "usage: port trust COMn [--yes]"},
        {"port trust COM5 --yes --yes", "usage: port trust COMn [--yes]"},
        {"port trust COM0", "refused: COM 端口“COM0”被拒绝：应为 COM1 到 COM256；未写入任何内容"},
        {"port delete", "usage: port set COMn [ADDRESS SERIAL_PORT] [options] | port show COMn | port delete COMn"},
        {"port set COM5 10.0.0.21", "usage: port set COMn [ADDRESS SERIAL_PORT] [options] | port show COMn | port delete COMn"},
        {"port move COM5 10.0.0.21 2", "usage: port set COMn [ADDRESS SERIAL_PORT] [options] | port show COMn | port delete COMn"},
        // The COM number is checked before the action.
        {"port move COM0 10.0.0.21 2", "refused: COM 端口“COM0”被拒绝：应为 COM1 到 COM256；未写入任何内容"},
        {"port delete COM257", "refused: COM 端口“COM257”被拒绝：应为 COM1 到 COM256；未写入任何内容"},
        {"port set com5 10.0.0.21 2", "refused: COM 端口“com5”被拒绝：应为 COM1 到 COM256；未写入任何内容"},
        {"port set COM5 10.0.0 2", "refused: ADDRESS“10.0.0”被拒绝：IP地址不正确；未写入任何内容"},
        {"port set COM5 10.0.0.21 0", "refused: SERIAL_PORT“0”被拒绝：串口号不正确；未写入任何内容"},
        {"port set COM5 10.0.0.21 3x", "refused: SERIAL_PORT“3x”被拒绝：串口号不正确；未写入任何内容"},
        {"port set COM5 10.0.0.21 256", "refused: SERIAL_PORT“256”被拒绝：串口号不正确；未写入任何内容"},
        {"port set COM5 10.0.0.21 1 --notify often", "refused: --notify“often”被拒绝：状态通知不正确；未写入任何内容"},
        {"port set COM5 10.0.0.21 1 --keep-alive 0", "refused: --keep-alive“0”被拒绝：保活时间不正确；未写入任何内容"},
        {"port set COM5 10.0.0.21 1 --keep-alive 2147483648", "refused: --keep-alive“2147483648”被拒绝：保活时间不正确；未写入任何内容"},
        // Options in their order: the first problem is the one named.
        {"port set COM5 10.0.0.21 1 --notify often --frob", "refused: --notify“often”被拒绝：状态通知不正确；未写入任何内容"},
        {"port set COM5 10.0.0.21 1 --frob --notify often", "usage: port set: unexpected '--frob'"},
        {"port set COM5 10.0.0.21 1 --notify", "usage: port set: unexpected '--notify'"},
        // The port's settings, with or without the mapping, checked by lumod.conf's parser.
        {"port set COM5 10.0.0.21 2 --hold 0 --protocol raw", "port set COM5 10.0.0.21 2 notify=1 keep-alive=30 hold=0 protocol=raw"},
        {"port set COM7 --closing-wait infinite --format 7E1 --kind pty",
         "port set COM7 closing_wait=infinite format=7E1 port_kind=pty"},
        {"port set COM7 --tls on --tls-pin sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA= --tls-pin sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "port set COM7 tls=on tls_pin=sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=;sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="},
        {"port set COM7 --tls-ca /ca.pem --tls-name dev --tls-cert /c.pem --tls-key /k.pem",
         "port set COM7 tls_ca=/ca.pem tls_name=dev tls_cert=/c.pem tls_key=/k.pem"},
        {"port set COM7", "usage: port set COMn [ADDRESS SERIAL_PORT] [options] | port show COMn | port delete COMn"},
        {"port set COM7 --hold 1 --hold 2", "usage: port set: --hold is given twice"},
        {"port set COM7 --notify none", "usage: port set: --notify is part of a mapping: it needs ADDRESS SERIAL_PORT"},
        {"port set COM7 --hold", "usage: port set: unexpected '--hold'"},
        {"port set COM7 --hold 3600001", "refused: --hold“3600001”被拒绝：保留时间应为 0 到 3600000 毫秒；未写入任何内容"},
        {"port set COM7 --closing-wait soon", "refused: --closing-wait“soon”被拒绝：关闭等待应为 0 到 86400 秒、none 或 infinite；未写入任何内容"},
        {"port set COM7 --format 9N1", "refused: --format“9N1”被拒绝：格式应为数据位和校验，如 8N1 或 7E1；未写入任何内容"},
        {"port set COM7 --protocol telnet", "refused: --protocol“telnet”被拒绝：协议应为 auto、rfc2217 或 raw；未写入任何内容"},
        {"port set COM7 --tls yes", "refused: --tls“yes”被拒绝：tls 应为 on 或 off；未写入任何内容"},
        {"port set COM7 --tls-ca ca.pem", "refused: --tls-ca“ca.pem”被拒绝：tls_ca 应为从 / 开始的完整路径；未写入任何内容"},
        {"port set COM7 --tls-pin md5//x", "refused: --tls-pin“md5//x”被拒绝：公钥指纹应为 sha256// 加公钥 SHA-256 的 base64（44 个字符），多个以“;”分隔；未写入任何内容"},
        {"port show COM5", "port show COM5"},
        {"port show COM5 --json", "port show COM5 json"},
        {"port show COM5 --csv", "usage: port show COMn [--json]"},

        {"monitor COM5", "monitor COM5"},
        {"monitor COM5 --modbus --json", "monitor COM5 json modbus"},
        {"monitor --json COM7", "monitor COM7 json"},
        {"monitor --json", "usage: monitor takes COMn"},
        {"monitor COM5 COM6", "usage: monitor: unexpected 'COM6'"},
        {"monitor", "usage: monitor takes COMn"},
        {"monitor COM300", "refused: COM 端口“COM300”被拒绝：应为 COM1 到 COM256；未写入任何内容"},
        {"monitor COM5 --json --json", "usage: monitor: unexpected '--json'"},
        {"monitor COM5 --hex", "usage: monitor: unexpected '--hex'"},
        {"monitor COM5 --time clock", "monitor COM5 clock"},
        {"monitor --time relative COM5 --modbus", "monitor COM5 modbus relative"},
        {"monitor COM5 --time delta", "monitor COM5 delta"},
        {"monitor COM5 --time", "usage: monitor: unexpected '--time'"},
        {"monitor COM5 --time wall", "usage: --time takes clock, relative or delta"},
        {"monitor COM5 --time Delta", "usage: --time takes clock, relative or delta"},
        {"monitor COM5 --time delta --time clock", "usage: monitor: unexpected '--time'"},
        {"monitor COM5 --json --time clock", kJsonKeepsSeconds},
        {"monitor --time clock --json COM5", kJsonKeepsSeconds},
        {"monitor --time clock", "usage: monitor takes COMn"},

        {"--lang en ports", "ports"},
        {"--lang=zh ports --json", "ports json"},
        {"--lang fr ports", "usage: --lang takes zh or en"},
        {"--lang", "usage: --lang takes zh or en"},
        {"ports --lang en", "usage: ports takes --json, export or apply"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the streamed line
    // tells which row it was.
    for (const auto& c : cases)
        EXPECT_EQ(Read(c.line), c.read) << c.line;
}

// The help's first line is the usage of the command it is for ("用法：mavo port set COMn ...").
bool IsHelpOf(const std::string& help, const std::string& command, const std::string& usage)
{
    // The general help has no command name, so its usage goes straight on to a bracketed part:
    // "mavo [". For a command, the trailing space ends the name, so that "mavo ports" does not
    // pass as the help of "port".
    return help.starts_with(usage + "mavo " + (command.empty() ? "[" : command + " "));
}

// --help or -h anywhere in a command's arguments, whatever else they hold: that command's help
// and nothing else, not an action, not a refusal, not a usage error.
TEST(CommandLine, HelpAnywhereGivesThatCommandsOwnHelp)
{
    // helpFor is the command whose help is expected, empty for the general one. A help flag before
    // the command gives the general help ("-h scan"), and an unknown action falls back to its
    // group ("port move COM5 --help" gives port). Rows such as "scan --json --seconds 0 -h" and
    // "port set COM0 --help" hold values that are rejected without the flag, so help has to be
    // recognised before values are checked.
    const struct {
        const char* line;
        const char* helpFor;
    } cases[] = {
        {"--help", ""},
        {"-h", ""},
        {"-h scan", ""},
        {"--version --help", ""},
        {"--lang en --help", ""},
        {"scan --help", "scan"},
        {"scan --json --seconds 0 -h", "scan"},
        {"scan --interface --help", "scan"},
        {"temp-ip --help", "temp-ip"},
        {"temp-ip 001a2b3c4d5e 10.0.0.9 --help", "temp-ip"},
        {"temp-ip nothing -h", "temp-ip"},
        {"ports --help", "ports"},
        {"ports --json -h", "ports"},
        {"port --help", "port"},
        {"port -h", "port"},
        {"port move COM5 --help", "port"},
        {"port COM5 --help", "port"},
        {"port set --help", "port set"},
        {"port set COM0 --help", "port set"},
        {"port set COM5 --notify --help", "port set"},
        {"port set COM5 10.0.0.21 2 --notify periodic --help", "port set"},
        {"port delete --help", "port delete"},
        {"port delete COM5 -h", "port delete"},
        {"port trust --help", "port trust"},
        {"port trust COM5 --yes --help", "port trust"},
        {"monitor --help", "monitor"},
        {"monitor COM5 --json --time clock --help", "monitor"},
        {"monitor COM300 -h", "monitor"},
        {"--lang=zh monitor COM5 --modbus --help", "monitor"},
    };
    for (const auto& c : cases) {
        // Checks the parser's choice of help; the next check calls Help directly with the same
        // name and looks at the text itself, in Chinese because no translator is set.
        EXPECT_EQ(Read(c.line), *c.helpFor ? std::string("help ") + c.helpFor : "help") << c.line;
        EXPECT_TRUE(IsHelpOf(Help(c.helpFor), c.helpFor, "用法：")) << c.line << "\n" << Help(c.helpFor);
    }
    // The help of port must contain the full help of these actions word for word, so a change to
    // one of them has to show up in both places.
    for (const char* action : {"set", "delete", "trust"})
        EXPECT_NE(Help("port").find(Help(std::string("port ") + action)), std::string::npos) << action;
}

TEST(CommandLine, HelpSpeaksTheChosenLanguage)
{
    // The translator is state shared by the whole process, so it has to be cleared at the end, or
    // later tests that expect Chinese would read English. The EXPECT checks in between don't leave
    // the function on failure; an ASSERT would, and would skip the reset.
    SetTextTranslator(&EnglishText);
    for (const char* command : {"", "scan", "temp-ip", "ports", "port", "port set", "port delete", "port trust", "monitor"})
        EXPECT_TRUE(IsHelpOf(Help(command), command, "usage: ")) << command << "\n" << Help(command);
    SetTextTranslator(nullptr);
}

TEST(CommandLine, LanguageIsTakenOffTheFront)
{
    // Both spellings are covered, "--lang en" as two words and "--lang=en" as one. No option gives
    // nullopt, which is distinct from asking for Chinese explicitly.
    const struct {
        const char* line;
        std::optional<InterfaceLanguage> language;
    } cases[] = {
        {"ports", std::nullopt},
        {"--lang en ports", InterfaceLanguage::English},
        {"--lang=en ports", InterfaceLanguage::English},
        {"--lang zh ports", InterfaceLanguage::Chinese},
    };
    for (const auto& c : cases) {
        // Starts with a value so that the plain "ports" row proves something: Read has to
        // overwrite it with nullopt, and a result left untouched would fail the comparison.
        std::optional<InterfaceLanguage> language = InterfaceLanguage::Chinese;
        // Getting plain "ports" back shows that the option was removed completely; a leftover "en"
        // would have been taken for the command.
        EXPECT_EQ(Read(c.line, &language), "ports") << c.line;
        EXPECT_EQ(language, c.language) << c.line;
    }
}

}  // namespace
}  // namespace mavo::cli
