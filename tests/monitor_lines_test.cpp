// The monitor's lines: exact text and JSON for chunks, frames and losses; no byte of a port
// reaches the terminal raw; JSON strings escaped whatever they hold.

#include "ports/MonitorLines.h"

#include <gtest/gtest.h>

#include <string>

namespace mavo {
namespace {

using std::chrono::microseconds;
constexpr auto kText = MonitorFormat::Text;
constexpr auto kJson = MonitorFormat::Json;
constexpr auto kTo = LineDirection::ToDevice;
constexpr auto kFrom = LineDirection::FromDevice;

std::string AllBytes()
{
    std::string bytes;
    for (int byte = 0; byte < 256; ++byte)
        bytes += static_cast<char>(byte);
    return bytes;
}

TEST(MonitorLines, SecondsWithSixDecimals)
{
    const std::pair<long long, const char*> cases[] = {
        {0, "0.000000"},         {1, "0.000001"},       {12'345'678, "12.345678"},
        {-500'000, "-0.500000"}, {-1'000'001, "-1.000001"}, {1'765'876'543'000'001, "1765876543.000001"},
    };
    for (const auto& [micros, text] : cases)
        EXPECT_EQ(MonitorSeconds(microseconds(micros)), text) << micros;
}

TEST(MonitorLines, ChunksAsTextAndJson)
{
    const std::string request("\x01\x03\x01\xf4\x00\x0a\x85\xc3", 8);
    EXPECT_EQ(MonitorChunkLine(kText, microseconds(12'345'678), kTo, request),
              "12.345678 to-device    01 03 01 f4 00 0a 85 c3  |........|");
    EXPECT_EQ(MonitorChunkLine(kText, microseconds(1), kFrom, "OK\r\n"),
              "0.000001 from-device  4f 4b 0d 0a  |OK..|");
    EXPECT_EQ(MonitorChunkLine(kJson, microseconds(12'345'678), kTo, request),
              R"({"time":12.345678,"direction":"to-device","data":"010301f4000a85c3"})");
    EXPECT_EQ(MonitorChunkLine(kJson, microseconds(0), kFrom, ""),
              R"({"time":0.000000,"direction":"from-device","data":""})");
}

TEST(MonitorLines, NoByteReachesTheTerminalRaw)
{
    const std::string line = MonitorChunkLine(kText, microseconds(0), kFrom, AllBytes());
    for (const char c : line)
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << static_cast<int>(static_cast<unsigned char>(c));
    const std::string printable = MonitorPrintable(AllBytes());
    EXPECT_EQ(printable.substr(0x1E, 4), ".. !");
    EXPECT_EQ(printable.substr(0x7D, 4), "}~..");
    EXPECT_EQ(MonitorHex(AllBytes()).substr(0x7E * 3, 11), "7e 7f 80 81");
}

TEST(MonitorLines, FramesAsTextAndJson)
{
    struct Case {
        LineDirection direction;
        std::string bytes;
        const char* text;
        const char* json;
    };
    const Case cases[] = {
        {kTo, std::string("\x01\x03\x01\xf4\x00\x0a\x85\xc3", 8),
         "2.000000 to-device    unit 1 read holding registers 500-509  crc ok  01 03 01 f4 00 0a 85 c3",
         R"({"time":2.000000,"direction":"to-device","data":"010301f4000a85c3","address":1,"function":3,)"
         R"("crc_ok":true,"summary":"read holding registers 500-509"})"},
        {kFrom, std::string("\x01\x83\x02\xc0\xf1", 5),
         "2.000000 from-device  unit 1 exception 2 (illegal data address) to read holding registers  crc ok  "
         "01 83 02 c0 f1",
         R"({"time":2.000000,"direction":"from-device","data":"018302c0f1","address":1,"function":3,)"
         R"("exception":2,"crc_ok":true,"summary":"exception 2 (illegal data address) to read holding registers"})"},
        {kTo, std::string("\x01\x03\x01\xf4\x00\x0a\x85\xc4", 8),
         "2.000000 to-device    unit 1 read holding registers 500-509  crc bad  01 03 01 f4 00 0a 85 c4",
         R"({"time":2.000000,"direction":"to-device","data":"010301f4000a85c4","address":1,"function":3,)"
         R"("crc_ok":false,"summary":"read holding registers 500-509"})"},
        {kFrom, "\x07", "2.000000 from-device  no frame: 1 byte  crc bad  07",
         R"({"time":2.000000,"direction":"from-device","data":"07","crc_ok":false,"summary":"no frame: 1 byte"})"},
        {kFrom, std::string("\x01\x83\x02", 3), "2.000000 from-device  no frame: 3 bytes  crc bad  01 83 02",
         R"({"time":2.000000,"direction":"from-device","data":"018302","crc_ok":false,"summary":"no frame: 3 bytes"})"},
    };
    for (const Case& c : cases) {
        const ModbusFrame frame = DecodeModbusFrame(c.direction, microseconds(2'000'000), c.bytes);
        EXPECT_EQ(MonitorFrameLine(kText, frame), c.text);
        EXPECT_EQ(MonitorFrameLine(kJson, frame), c.json);
    }

    const ModbusFrame cut = DecodeModbusFrame(kFrom, microseconds(0), "\x01\x03xy", true);
    EXPECT_EQ(MonitorFrameLine(kJson, cut), R"({"time":0.000000,"direction":"from-device","data":"01037879",)"
                                            R"("overlong":true,"crc_ok":false,)"
                                            R"("summary":"no frame: more than 256 bytes without a silence"})");
    EXPECT_EQ(MonitorFrameLine(kText, cut),
              "0.000000 from-device  no frame: more than 256 bytes without a silence  crc bad  01 03 78 79");
}

TEST(MonitorLines, JsonStringsEscapedWhateverTheyHold)
{
    ModbusFrame frame = DecodeModbusFrame(kTo, microseconds(0), "\x01\x11");
    frame.summary = "say \"hi\" \\ \n\x1b[2J\x7f\xc3\xa9";
    EXPECT_NE(MonitorFrameLine(kJson, frame).find(R"("summary":"say \"hi\" \\ \u000a\u001b[2J\u007f\u00c3\u00a9")"),
              std::string::npos)
        << MonitorFrameLine(kJson, frame);
    EXPECT_NE(MonitorFrameLine(kText, frame).find("say \"hi\" \\ ..[2J..."), std::string::npos);
}

TEST(MonitorLines, LossesAreTold)
{
    EXPECT_EQ(MonitorLostLine(kText, microseconds(3'500'000), 5), "3.500000 lost 5 chunks");
    EXPECT_EQ(MonitorLostLine(kText, microseconds(3'500'000), 1), "3.500000 lost 1 chunk");
    EXPECT_EQ(MonitorLostLine(kJson, microseconds(3'500'000), 18446744073709551615ull),
              R"({"time":3.500000,"lost":18446744073709551615})");
}

}  // namespace
}  // namespace mavo
