// What `mavo scan` prints of a device name from the network: never a byte a terminal acts on,
// in the table, in CSV and in JSON, and JSON stays JSON.

#include "cli/DeviceOutput.h"

#include <gtest/gtest.h>

namespace mavo::cli {
namespace {

TEST(DeviceOutput, NamesToTableCsvAndJson)
{
    const struct {
        const char* what;
        std::string name;
        const char* table;  // and CSV, which quotes only for commas and quotes
        const char* json;
    } cases[] = {
        {"plain", "Lab box 1", "Lab box 1", R"("Lab box 1")"},
        {"Chinese", "串口服务器", "串口服务器", R"("串口服务器")"},
        {"ESC clearing the screen", "odd\x1b[2Jname", R"(odd\x1b[2Jname)", R"("odd\u001b[2Jname")"},
        {"new line and DEL", "a\nb\x7f", R"(a\x0ab\x7f)", R"("a\u000ab\u007f")"},
        {"C1 CSI (U+009B)", "a\xc2\x9b" "2Jb", R"(a\u009b2Jb)", R"("a\u009b2Jb")"},
        {"C1 OSC (U+009D) and ST (U+009C)", "\xc2\x9d" "0;x\xc2\x9c", R"(\u009d0;x\u009c)", R"("\u009d0;x\u009c")"},
        {"first and last C1", "\xc2\x80\xc2\x9f", R"(\u0080\u009f)", R"("\u0080\u009f")"},
        {"right-to-left override (U+202E)", "abc\xe2\x80\xae" "fed", R"(abc\u202efed)", R"("abc\u202efed")"},
        {"embeddings and overrides U+202A to U+202D", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
         R"(\u202a\u202b\u202c\u202d)", R"("\u202a\u202b\u202c\u202d")"},
        {"isolates U+2066 to U+2069", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", R"(\u2066\u2067\u2068\u2069)",
         R"("\u2066\u2067\u2068\u2069")"},
        {"marks U+200E and U+200F", "\xe2\x80\x8e\xe2\x80\x8f", R"(\u200e\u200f)", R"("\u200e\u200f")"},
        {"line and paragraph separators", "\xe2\x80\xa8\xe2\x80\xa9", R"(\u2028\u2029)", R"("\u2028\u2029")"},
        {"next to them, shown as is", "\xc2\xa0\xe2\x80\x8d\xe2\x81\xa5\xe2\x80\xaf",
         "\xc2\xa0\xe2\x80\x8d\xe2\x81\xa5\xe2\x80\xaf", "\"\xc2\xa0\xe2\x80\x8d\xe2\x81\xa5\xe2\x80\xaf\""},
        {"a raw 8-bit CSI byte", "a\x9b" "b", R"(a\x9bb)", R"("a\ufffdb")"},
        {"a cut-off sequence", "ab\xe2\x80", R"(ab\xe2\x80)", R"("ab\ufffd\ufffd")"},
        {"an overlong ESC", "\xc0\x9b", R"(\xc0\x9b)", R"("\ufffd\ufffd")"},
        {"quote and backslash", "say \"hi\" \\o/", R"(say "hi" \o/)", R"("say \"hi\" \\o/")"},
    };
    for (const auto& c : cases) {
        // EXPECT_EQ goes on after a failure, so this label tells which row failed.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EscapeControls(c.name), c.table);
        EXPECT_EQ(JsonString(c.name), c.json);
    }
}

TEST(DeviceOutput, CsvEscapesThenQuotes)
{
    // Escaping comes first, so CR and LF are already the text \x0d\x0a and need no quotes. Only a
    // comma or a quote puts the field in quotes, with inner quotes doubled.
    const struct {
        std::string name;
        const char* field;
    } cases[] = {
        {"plain", "plain"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", R"(two\x0d\x0alines)"},
        {"esc\x1b[31m,red", "\"esc\\x1b[31m,red\""},
        {"\xc2\x9d" "8;;http://x\xc2\x9c", R"(\u009d8;;http://x\u009c)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CsvField(c.name), c.field) << c.name;
}

TEST(DeviceOutput, EveryFormOfADeviceLine)
{
    FoundDevice device;
    device.name = "x\xe2\x80\xae" "y\x1b";
    // The highest byte is the first octet: 0A 00 00 15 prints as 10.0.0.21.
    device.record.dwIp = 0x0A000015u;
    device.record.byMac[5] = 1;
    device.record.nDevicePort = 4;
    device.foundOn.name = "eth\x1b";
    device.reachable = false;
    EXPECT_EQ(FormatDevice(device, OutputForm::Json),
              R"({"name":"x\u202ey\u001b","ip":"10.0.0.21","mac":"000000000001","ports":4,"interface":"eth\u001b",)"
              R"("subnet_ok":false})"
              "\n");
    EXPECT_EQ(FormatDevice(device, OutputForm::Csv), "x\\u202ey\\x1b,10.0.0.21,000000000001,4,eth\\x1b,false\n");
    // The table's column layout is left open: no raw ESC may appear anywhere, from the name or the
    // interface, and the line must start with the escaped name.
    const std::string table = FormatDevice(device, OutputForm::Table);
    EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
    EXPECT_EQ(table.rfind("x\\u202ey\\x1b", 0), 0u) << table;
}

}  // namespace
}  // namespace mavo::cli
