// libFuzzer over the Modbus framer and the monitor's lines: whatever crosses a port, at
// whatever times, every byte comes out once and in order, no frame is longer than the longest,
// flushing at the deadline never changes the frames, and no line holds a byte a terminal acts on.

#include "ports/MonitorLines.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr unsigned kBauds[] = {300, 1200, 9600, 19200, 38400, 115200, 921600};

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

bool Printable(const std::string& line)
{
    for (const char c : line)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace mavo;
    if (size < 1)
        return 0;
    // The first byte chooses the speed; then chunks, each a header byte, a byte of time since the
    // last one in units of 50 µs, and its bytes. The header holds the direction and a length up
    // to 63, or from 200 to 263 to reach past the longest frame.
    const unsigned baud = kBauds[data[0] % std::size(kBauds)];
    ModbusFramer flushed(baud);
    ModbusFramer unflushed(baud);
    std::vector<ModbusFrame> flushedFrames, unflushedFrames;
    std::string pushed[2];
    LineTime now{};
    for (std::size_t at = 1; at + 2 <= size;) {
        const auto direction = (data[at] & 0x80) ? LineDirection::FromDevice : LineDirection::ToDevice;
        const std::size_t wanted = (data[at] & 0x3F) + ((data[at] & 0x40) ? 200 : 0);
        const std::size_t length = std::min(wanted, size - at - 2);
        now += std::chrono::microseconds(50 * data[at + 1]);
        const std::string bytes(reinterpret_cast<const char*>(data + at + 2), length);
        at += 2 + length;
        pushed[direction == LineDirection::FromDevice] += bytes;
        Check(Printable(MonitorChunkLine(MonitorFormat::Text, now, direction, bytes)));
        if (auto frame = flushed.Flush(now))
            flushedFrames.push_back(std::move(*frame));
        for (ModbusFrame& frame : flushed.Push(direction, bytes, now))
            flushedFrames.push_back(std::move(frame));
        for (ModbusFrame& frame : unflushed.Push(direction, bytes, now))
            unflushedFrames.push_back(std::move(frame));
    }
    if (auto frame = flushed.Finish())
        flushedFrames.push_back(std::move(*frame));
    if (auto frame = unflushed.Finish())
        unflushedFrames.push_back(std::move(*frame));

    Check(flushedFrames.size() == unflushedFrames.size());
    std::string framed[2];
    LineTime last{};
    for (std::size_t i = 0; i < flushedFrames.size(); ++i) {
        const ModbusFrame& frame = flushedFrames[i];
        Check(frame.bytes == unflushedFrames[i].bytes && frame.time == unflushedFrames[i].time);
        Check(!frame.bytes.empty() && frame.bytes.size() <= ModbusFrame::kMaxBytes);
        Check(frame.time >= last);
        last = frame.time;
        framed[frame.direction == LineDirection::FromDevice] += frame.bytes;
        Check(Printable(MonitorFrameLine(MonitorFormat::Text, frame)));
        Check(Printable(MonitorFrameLine(MonitorFormat::Json, frame)));
    }
    Check(framed[0] == pushed[0] && framed[1] == pushed[1]);
    return 0;
}
