// A watch stream's events made into a monitor's rows: chunks as they came, or Modbus frames
// grouped by the silence at the port's own baud rate, and losses said.

#include "ports/PortMonitor.h"

#include <gtest/gtest.h>

namespace mavo {
namespace {

using Kind = lumo::WatchEvent::Kind;

std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (const int value : values)
        out += static_cast<char>(value);
    return out;
}

// Read holding registers 500-509 of unit 1, and its answer split across two reads.
const std::string kRequest = Bytes({0x01, 0x03, 0x01, 0xF4, 0x00, 0x0A, 0x85, 0xC3});

TEST(PortMonitor, ChunksAreShownAsTheyCameAndLossesSaid)
{
    PortMonitor monitor(MonitorFormat::Json, false);
    std::vector<PortMonitor::Row> rows;
    monitor.Take({100.5, Kind::Baud, {}, 9600}, rows);
    monitor.Take({100.25, Kind::ToDevice, "AT\r", 0}, rows);
    monitor.Take({100.75, Kind::Lost, {}, 3}, rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].direction, "to-device");
    EXPECT_EQ(rows[0].hex, "41 54 0d");
    EXPECT_EQ(rows[0].text, "AT.");
    EXPECT_EQ(rows[0].line, R"({"time":100.250000,"direction":"to-device","data":"41540d"})");
    EXPECT_EQ(rows[1].line, R"({"time":100.750000,"lost":3})");
    EXPECT_FALSE(monitor.Deadline()) << "no framing asked for";
}

TEST(PortMonitor, ModbusFramesFollowTheBaudRateTheApplicationSets)
{
    struct Case {
        unsigned baud;
        double gap;      // seconds between the answer's two reads
        std::size_t frames;
    };
    // The second read's 15 bytes took 17.2 ms of line at 9600 baud and 1.4 ms at 115200; a
    // frame ends after a silence of 3.5 characters: 4.0 ms at 9600, 1.75 ms above 19200.
    const Case cases[] = {{9600, 0.018, 2}, {9600, 0.030, 3}, {115200, 0.002, 2}, {115200, 0.005, 3}};
    for (const Case& c : cases) {
        PortMonitor monitor(MonitorFormat::Text, true);
        std::vector<PortMonitor::Row> rows;
        monitor.Take({10.0, Kind::Baud, {}, c.baud}, rows);
        monitor.Take({10.0, Kind::ToDevice, kRequest, 0}, rows);
        std::string answer = Bytes({0x01, 0x03, 0x14});
        answer += std::string(20, '\x00');
        const std::uint16_t crc = ModbusCrc(answer);
        answer += static_cast<char>(crc & 0xFF);
        answer += static_cast<char>(crc >> 8);
        monitor.Take({10.050, Kind::FromDevice, answer.substr(0, 10), 0}, rows);
        monitor.Take({10.050 + c.gap, Kind::FromDevice, answer.substr(10), 0}, rows);
        ASSERT_TRUE(monitor.Deadline());
        monitor.Flush(*monitor.Deadline(), rows);
        EXPECT_EQ(rows.size(), c.frames) << c.baud << " baud, " << c.gap << " s apart";
        ASSERT_FALSE(rows.empty());
        EXPECT_NE(rows[0].text.find("registers 500"), std::string::npos) << rows[0].text;
        EXPECT_NE(rows[0].line.find("crc ok"), std::string::npos) << rows[0].line;
        if (c.frames == 2) {
            EXPECT_NE(rows[1].line.find("crc ok"), std::string::npos) << "one answer, CRC intact: " << rows[1].line;
        }
    }
}

// Rows come in the order of their times, which the time since the line before and the date
// lines rely on: a loss ends the frame being gathered (its missing chunks could be its rest),
// which is shown first.
TEST(PortMonitor, ALossEndsTheFrameBeingGathered)
{
    PortMonitor monitor(MonitorFormat::Text, true);
    std::vector<PortMonitor::Row> rows;
    monitor.Take({10.0, Kind::Baud, {}, 9600}, rows);
    monitor.Take({10.0, Kind::ToDevice, kRequest.substr(0, 4), 0}, rows);
    monitor.Take({10.001, Kind::Lost, {}, 2}, rows);
    monitor.Take({10.002, Kind::ToDevice, kRequest.substr(4), 0}, rows);
    monitor.Finish(rows);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].hex, "01 03 01 f4");
    EXPECT_EQ(rows[1].lost, 2u);
    EXPECT_EQ(rows[2].hex, "00 0a 85 c3");
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_LE(rows[i - 1].time, rows[i].time) << rows[i].line;
}

// The stream's events reach the monitor up to kWatchLatency after they happened: a frame whose
// silence has passed on the clock, but whose rest may still be on its way, stays open.
TEST(PortMonitor, AFramesLateRestStillJoinsIt)
{
    PortMonitor monitor(MonitorFormat::Json, true);
    std::vector<PortMonitor::Row> rows;
    monitor.Take({10.0, Kind::Baud, {}, 9600}, rows);
    monitor.Take({10.0, Kind::ToDevice, kRequest.substr(0, 4), 0}, rows);
    monitor.Flush(10.0 + 0.004 + 0.005, rows);  // the 4 ms silence passed 5 ms ago
    EXPECT_TRUE(rows.empty()) << rows.front().line;
    monitor.Take({10.002, Kind::ToDevice, kRequest.substr(4), 0}, rows);
    ASSERT_TRUE(monitor.Deadline());
    EXPECT_GE(*monitor.Deadline(), 10.002 + 0.004 + 0.010);
    monitor.Flush(*monitor.Deadline(), rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].line.find(R"("crc_ok":true)"), std::string::npos) << rows[0].line;
}

// A stream cut in the middle of a chunk by the service's end: the new stream is read from its
// own start, after a row that says how long the port went unseen, the frame being gathered
// ended with the old one.
TEST(PortMonitor, AfterARestartTheNewStreamIsReadFromItsStart)
{
    PortMonitor monitor(MonitorFormat::Json, true);
    std::vector<PortMonitor::Row> rows;
    std::string old;
    lumo::FormatWatchEvent({10.0, Kind::ToDevice, kRequest.substr(0, 4), 0}, old);
    lumo::FormatWatchEvent({10.5, Kind::Restarting, {}, 4242}, old);
    lumo::FormatWatchEvent({10.6, Kind::ToDevice, "cut short", 0}, old);
    EXPECT_TRUE(monitor.TakeStream(std::string_view(old).substr(0, old.size() - 3), rows));
    ASSERT_TRUE(monitor.Said());
    EXPECT_EQ(monitor.Said()->kind, Kind::Restarting);
    EXPECT_EQ(monitor.Said()->time, 10.5);
    monitor.Finish(rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].hex, "01 03 01 f4");

    monitor.Resume({10.625, Kind::Baud, {}, 9600}, std::chrono::microseconds(125'000), rows);
    EXPECT_FALSE(monitor.Said());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].line, R"({"time":10.625000,"service":"restarted","unseen":0.125000})");
    EXPECT_EQ(rows[1].text, "端口服务已重启：两次监视之间 0.125000 秒未见");
    std::string fresh;
    lumo::FormatWatchEvent({10.7, Kind::ToDevice, kRequest, 0}, fresh);
    EXPECT_TRUE(monitor.TakeStream(fresh, rows));
    monitor.Finish(rows);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_NE(rows[2].line.find(R"("crc_ok":true)"), std::string::npos) << rows[2].line;
}

}  // namespace
}  // namespace mavo
