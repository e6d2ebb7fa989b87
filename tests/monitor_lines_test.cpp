// The monitor's lines: exact text and JSON for chunks, frames, losses and restarts; no byte of
// a port reaches the terminal raw; JSON strings escaped whatever they hold. Their times as a person
// reads them: the time of day in a given zone, since the start, since the line before, the
// date where the day changes, and the stream's seconds rounded to the microsecond.

#include "common/EnglishText.h"
#include "common/Translation.h"
#include "ports/MonitorLines.h"
#include "ports/MonitorTimes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

namespace mavo {
namespace {

using std::chrono::microseconds;
// Compares the monitor's output with fixed strings, character by character. Raw bytes go straight
// to MonitorChunkLine, or through DecodeModbusFrame and then to MonitorFrameLine, and the same
// input is formatted as text and as JSON. The time tests turn the stream's seconds into a LineTime
// with StreamLineTime and feed it to the formatters or to a MonitorTimeline, which remembers the
// line before and the date last told. The time zone and the text translator are shared by the
// whole process, so tests that depend on one set it themselves.
constexpr auto kText = MonitorFormat::Text;
constexpr auto kJson = MonitorFormat::Json;
constexpr auto kTo = LineDirection::ToDevice;
constexpr auto kFrom = LineDirection::FromDevice;

// The zone the monitor runs in, as a POSIX TZ rule: no zone database needed.
void UseZone(const char* zone)
{
    ::setenv("TZ", zone, 1);
    ::tzset();
}

// The byte at each index equals that index, which lets tests find a value by position. The counter
// is an int because one of eight bits could never reach 256.
std::string AllBytes()
{
    std::string bytes;
    for (int byte = 0; byte < 256; ++byte)
        bytes += static_cast<char>(byte);
    return bytes;
}

TEST(MonitorLines, SecondsWithSixDecimals)
{
    // Minus half a second has zero whole seconds, so its sign is lost if the whole part is simply
    // printed first. The last value needs more than 32 bits, as real times in microseconds do.
    const std::pair<long long, const char*> cases[] = {
        {0, "0.000000"},         {1, "0.000001"},       {12'345'678, "12.345678"},
        {-500'000, "-0.500000"}, {-1'000'001, "-1.000001"}, {1'765'876'543'000'001, "1765876543.000001"},
    };
    for (const auto& [micros, text] : cases)
        EXPECT_EQ(MonitorSeconds(microseconds(micros)), text) << micros;
}

TEST(MonitorLines, ChunksAsTextAndJson)
{
    // The length is given because the request contains a zero byte, at which a plain C string
    // would end.
    const std::string request("\x01\x03\x01\xf4\x00\x0a\x85\xc3", 8);
    // The text line leaves out the time it is given; the time is put in front separately, by
    // MonitorTimedLine. The JSON line carries it as a field.
    EXPECT_EQ(MonitorChunkLine(kText, microseconds(12'345'678), kTo, request),
              "to-device    01 03 01 f4 00 0a 85 c3  |........|");
    EXPECT_EQ(MonitorChunkLine(kText, microseconds(1), kFrom, "OK\r\n"),
              "from-device  4f 4b 0d 0a  |OK..|");
    EXPECT_EQ(MonitorChunkLine(kJson, microseconds(12'345'678), kTo, request),
              R"({"time":12.345678,"direction":"to-device","data":"010301f4000a85c3"})");
    EXPECT_EQ(MonitorChunkLine(kJson, microseconds(0), kFrom, ""),
              R"({"time":0.000000,"direction":"from-device","data":""})");
}

TEST(MonitorLines, EveryByteAtEveryPlaceInABlock)
{
    // Lines are made sixteen bytes at a time and the rest one by one: every byte value, in
    // chunks that end anywhere within a block, against the plain rule.
    constexpr char kDigits[] = "0123456789abcdef";
    // The second run starts at byte 1, so it lies one place off the first: value 0x41 is at offset
    // 1 of a block, then at offset 0. The total is 256 plus 255, or 511 bytes.
    const std::string bytes = AllBytes() + AllBytes().substr(1);
    // Sizes on and next to multiples of sixteen, where the block code hands over to the single
    // bytes, and an empty chunk.
    for (const std::size_t size : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 255u, 511u}) {
        const std::string chunk = bytes.substr(0, size);
        std::string packed, spaced, printable;
        for (const char c : chunk) {
            // char may be signed; without the cast a byte from 0x80 up would turn negative and
            // give a wrong index into the digits. For 0xF4 the two halves pick 'f' and '4'.
            const auto byte = static_cast<std::uint8_t>(c);
            const std::string digits{kDigits[byte >> 4], kDigits[byte & 0x0F]};
            packed += digits;
            spaced += (spaced.empty() ? "" : " ") + digits;
            printable += byte >= 0x20 && byte < 0x7F ? c : '.';
        }
        EXPECT_EQ(MonitorChunkLine(kJson, microseconds(0), kTo, chunk),
                  R"({"time":0.000000,"direction":"to-device","data":")" + packed + "\"}") << size;
        EXPECT_EQ(MonitorChunkLine(kText, microseconds(0), kTo, chunk), "to-device    " + spaced + "  |" + printable + "|")
            << size;
    }
}

TEST(MonitorLines, NoByteReachesTheTerminalRaw)
{
    // Everything goes through one line, its direction word and separators included, and only 0x20
    // to 0x7E may come out. That keeps escape sequences sent by a device from acting on the
    // terminal.
    const std::string line = MonitorChunkLine(kText, microseconds(0), kFrom, AllBytes());
    for (const char c : line)
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << static_cast<int>(static_cast<unsigned char>(c));
    const std::string printable = MonitorPrintable(AllBytes());
    // One character stands for each byte, so index 0x1E starts with two control bytes, then a
    // space and '!'. The next check covers the upper edge, where '~' is the last byte shown as
    // itself.
    EXPECT_EQ(printable.substr(0x1E, 4), ".. !");
    EXPECT_EQ(printable.substr(0x7D, 4), "}~..");
    // Each byte takes three characters, two digits and a space, so byte 0x7E begins at 0x7E times
    // 3. Eleven characters are four bytes without the last space.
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
    // In the first case 01 f4 is register 500 and 00 0a a count of 10, hence 500-509. In the
    // second, 0x83 is function 3 with the high bit that marks an exception. The third spoils the
    // last checksum byte, and the request is still explained but marked bad. The last two are too
    // short for a frame, so their JSON has no address or function.
    const Case cases[] = {
        {kTo, std::string("\x01\x03\x01\xf4\x00\x0a\x85\xc3", 8),
         "to-device    unit 1 read holding registers 500-509  crc ok  01 03 01 f4 00 0a 85 c3",
         R"({"time":2.000000,"direction":"to-device","data":"010301f4000a85c3","address":1,"function":3,)"
         R"("crc_ok":true,"summary":"read holding registers 500-509"})"},
        {kFrom, std::string("\x01\x83\x02\xc0\xf1", 5),
         "from-device  unit 1 exception 2 (illegal data address) to read holding registers  crc ok  "
         "01 83 02 c0 f1",
         R"({"time":2.000000,"direction":"from-device","data":"018302c0f1","address":1,"function":3,)"
         R"("exception":2,"crc_ok":true,"summary":"exception 2 (illegal data address) to read holding registers"})"},
        {kTo, std::string("\x01\x03\x01\xf4\x00\x0a\x85\xc4", 8),
         "to-device    unit 1 read holding registers 500-509  crc bad  01 03 01 f4 00 0a 85 c4",
         R"({"time":2.000000,"direction":"to-device","data":"010301f4000a85c4","address":1,"function":3,)"
         R"("crc_ok":false,"summary":"read holding registers 500-509"})"},
        {kFrom, "\x07", "from-device  no frame: 1 byte  crc bad  07",
         R"({"time":2.000000,"direction":"from-device","data":"07","crc_ok":false,"summary":"no frame: 1 byte"})"},
        {kFrom, std::string("\x01\x83\x02", 3), "from-device  no frame: 3 bytes  crc bad  01 83 02",
         R"({"time":2.000000,"direction":"from-device","data":"018302","crc_ok":false,"summary":"no frame: 3 bytes"})"},
    };
    for (const Case& c : cases) {
        const ModbusFrame frame = DecodeModbusFrame(c.direction, microseconds(2'000'000), c.bytes);
        EXPECT_EQ(MonitorFrameLine(kText, frame), c.text);
        EXPECT_EQ(MonitorFrameLine(kJson, frame), c.json);
    }

    // The last argument marks the bytes as cut off for length. The summary follows that flag and
    // not the size, since only four bytes are given here.
    const ModbusFrame cut = DecodeModbusFrame(kFrom, microseconds(0), "\x01\x03xy", true);
    EXPECT_EQ(MonitorFrameLine(kJson, cut), R"({"time":0.000000,"direction":"from-device","data":"01037879",)"
                                            R"("overlong":true,"crc_ok":false,)"
                                            R"("summary":"no frame: more than 256 bytes without a silence"})");
    EXPECT_EQ(MonitorFrameLine(kText, cut),
              "from-device  no frame: more than 256 bytes without a silence  crc bad  01 03 78 79");
}

TEST(MonitorLines, JsonStringsEscapedWhateverTheyHold)
{
    ModbusFrame frame = DecodeModbusFrame(kTo, microseconds(0), "\x01\x11");
    // Replaces the decoded summary with characters that could break a JSON string or steer a
    // terminal: quotes, a backslash, a line feed, an escape sequence, DEL and a two-byte UTF-8
    // letter.
    frame.summary = "say \"hi\" \\ \n\x1b[2J\x7f\xc3\xa9";
    EXPECT_NE(MonitorFrameLine(kJson, frame).find(R"("summary":"say \"hi\" \\ \u000a\u001b[2J\u007f\u00c3\u00a9")"),
              std::string::npos)
        << MonitorFrameLine(kJson, frame);
    // In text, quotes and the backslash stay as they are, and each other special byte becomes one
    // dot: two before "[2J" and three after it.
    EXPECT_NE(MonitorFrameLine(kText, frame).find("say \"hi\" \\ ..[2J..."), std::string::npos);
}

TEST(MonitorLines, LossesAreTold)
{
    EXPECT_EQ(MonitorLostLine(kText, microseconds(3'500'000), 5), "lost 5 chunks");
    EXPECT_EQ(MonitorLostLine(kText, microseconds(3'500'000), 1), "lost 1 chunk");
    // The largest 64-bit unsigned count, which would come out as -1 if it were handled as signed.
    EXPECT_EQ(MonitorLostLine(kJson, microseconds(3'500'000), 18446744073709551615ull),
              R"({"time":3.500000,"lost":18446744073709551615})");
}

// A person reads the restart in the program's language; a program reads the same JSON in any.
TEST(MonitorLines, ARestartOfTheServiceIsTold)
{
    // A null translator leaves the program's own Chinese text; EnglishText puts it into English.
    const struct {
        TextTranslator language;
        std::string text;
    } languages[] = {
        {nullptr, "--- 端口服务已重启：两次监视之间 0.120000 秒未见 ---"},
        {&EnglishText, "--- the port service restarted: 0.120000 s not seen between the two watches ---"},
    };
    for (const auto& [language, text] : languages) {
        SetTextTranslator(language);
        EXPECT_EQ(MonitorRestartLine(kText, microseconds(3'500'000), microseconds(120'000)), text);
        EXPECT_EQ(MonitorRestartLine(kJson, microseconds(3'500'000), microseconds(120'000)),
                  R"({"time":3.500000,"service":"restarted","unseen":0.120000})");
    }
    // The translator is global, so it is put back for the tests that run later in this process.
    SetTextTranslator(nullptr);
}


TEST(MonitorTimes, TimeOfDayAndDateInTheLocalZone)
{
    // A POSIX zone rule counts hours west of Greenwich, so CST-8 is eight hours ahead of UTC and
    // NST3:30 is behind it. At 1792890000 summer time ends, and 03:00 becomes 02:00. A time just
    // before 1970 must fall on the day before, not on a negative time of day. Not-a-number is held
    // at the lower bound and 1e300 at the upper.
    const struct {
        const char* zone;
        double seconds;  // as the watch stream tells it
        const char* clock;
        const char* date;
    } cases[] = {
        {"CST-8", 1797419931.751316, "19:18:51.751316", "2026-12-16 UTC+08:00"},
        {"NST3:30", 1797419931.751316, "07:48:51.751316", "2026-12-16 UTC-03:30"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1782907200.0, "14:00:00.000000", "2026-07-01 UTC+02:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1792890000.0, "02:00:00.000000", "2026-10-25 UTC+01:00"},
        {"UTC0", 0.0, "00:00:00.000000", "1970-01-01 UTC+00:00"},
        {"UTC0", -0.000001, "23:59:59.999999", "1969-12-31 UTC+00:00"},
        // Half a microsecond before midnight is midnight, and the next day's.
        {"CST-8", 1797436799.9999995, "00:00:00.000000", "2026-12-17 UTC+08:00"},
        {"CST-8", 1797436799.9999994, "23:59:59.999999", "2026-12-16 UTC+08:00"},
        {"UTC0", 0.9999995, "00:00:01.000000", "1970-01-01 UTC+00:00"},
        {"UTC0", 59.0000004, "00:00:59.000000", "1970-01-01 UTC+00:00"},
        // No service writes these; they are held at a bound, and still told as a time.
        {"UTC0", std::nan(""), "14:13:20.000000", "-1199-02-15 UTC+00:00"},
        {"UTC0", 1e300, "09:46:40.000000", "5138-11-16 UTC+00:00"},
    };
    for (const auto& c : cases) {
        UseZone(c.zone);
        const LineTime time = StreamLineTime(c.seconds);
        // The clock and the date come from the same rounded LineTime, so a time that rounds up to
        // midnight also moves on to the next date.
        EXPECT_EQ(MonitorClockText(time), c.clock) << c.zone << " " << c.seconds;
        EXPECT_EQ(MonitorDateText(time), c.date) << c.zone << " " << c.seconds;
    }
}

TEST(MonitorTimes, EachStyleAcrossMidnight)
{
    UseZone("CST-8");
    const LineTime start = StreamLineTime(1797436790.0);  // 23:59:50
    // The relative column counts from `start` and the delta column from the row above, the first
    // from `start`. The second row is 99.999999 less 95.25, or 4.749999. When the clock steps
    // back, both turn negative and the earlier date is told again.
    const struct {
        double seconds;
        const char* date;  // the date line before it, if any
        const char* clock;
        const char* relative;
        const char* delta;
    } lines[] = {
        {1797436795.25, "2026-12-16 UTC+08:00", "23:59:55.250000", "5.250000", "5.250000"},
        {1797436799.999999, "", "23:59:59.999999", "9.999999", "4.749999"},
        {1797436800.000001, "2026-12-17 UTC+08:00", "00:00:00.000001", "10.000001", "0.000002"},
        {1797436800.5, "", "00:00:00.500000", "10.500000", "0.499999"},
        // The service's clock stepped back.
        {1797436789.9995, "2026-12-16 UTC+08:00", "23:59:49.999500", "-0.000500", "-10.500500"},
    };
    for (const auto style : {MonitorTimeStyle::Clock, MonitorTimeStyle::Relative, MonitorTimeStyle::Delta}) {
        // Each style gets a new timeline, since a timeline keeps the previous line and the last
        // date it told.
        MonitorTimeline timeline(style, start);
        LineTime previous = start;
        for (const auto& line : lines) {
            const LineTime time = StreamLineTime(line.seconds);
            const MonitorTimeline::Stamp stamp = timeline.Next(time);
            const char* told = style == MonitorTimeStyle::Clock      ? line.clock
                               : style == MonitorTimeStyle::Relative ? line.relative
                                                                     : line.delta;
            EXPECT_EQ(stamp.time, told) << static_cast<int>(style) << " " << line.clock;
            EXPECT_EQ(stamp.date, line.date) << line.clock;
            // MonitorTimeText, given the stamp's previous time, must agree with the timeline, so a
            // line can be formatted again later in any of the styles.
            EXPECT_EQ(MonitorTimeText(style, time, start, stamp.previous), told) << line.clock;
            EXPECT_EQ(stamp.previous, previous);
            previous = time;
        }
    }
}

TEST(MonitorTimes, DateSaidAgainWhenAskedOrTheOffsetChanges)
{
    UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
    // Starts ten seconds before the end of summer time. Making the timeline tells no date: the
    // first line still carries one, though it falls on the same day.
    MonitorTimeline timeline(MonitorTimeStyle::Clock, StreamLineTime(1792889990.0));
    EXPECT_EQ(timeline.Next(StreamLineTime(1792889999.0)).date, "2026-10-25 UTC+02:00");
    // One second later the day is the same but the offset goes from +02:00 to +01:00. The date is
    // told again, as the clock times between 02:00 and 03:00 now come a second time.
    const MonitorTimeline::Stamp winter = timeline.Next(StreamLineTime(1792890000.0));
    EXPECT_EQ(winter.date, "2026-10-25 UTC+01:00");
    EXPECT_EQ(winter.time, "02:00:00.000000");
    EXPECT_EQ(timeline.Next(StreamLineTime(1792890001.0)).date, "");
    // Takes effect on the next line only through its date; the zone and day have not changed here.
    timeline.SayDateAgain();
    EXPECT_EQ(timeline.Next(StreamLineTime(1792890002.0)).date, "2026-10-25 UTC+01:00");
    EXPECT_EQ(MonitorDateLine("2026-10-25 UTC+01:00"), "--- 2026-10-25 UTC+01:00 ---");
    EXPECT_EQ(MonitorTimedLine("02:00:00.000000", "lost 1 chunk"), "02:00:00.000000 lost 1 chunk");
}

TEST(MonitorTimes, StyleWords)
{
    EXPECT_EQ(ParseMonitorTimeStyle("clock"), MonitorTimeStyle::Clock);
    EXPECT_EQ(ParseMonitorTimeStyle("relative"), MonitorTimeStyle::Relative);
    EXPECT_EQ(ParseMonitorTimeStyle("delta"), MonitorTimeStyle::Delta);
    // The words are matched exactly: another case or an empty word gives nullopt, and no default
    // style is filled in.
    EXPECT_EQ(ParseMonitorTimeStyle("Clock"), std::nullopt);
    EXPECT_EQ(ParseMonitorTimeStyle(""), std::nullopt);
}

}  // namespace
}  // namespace mavo
