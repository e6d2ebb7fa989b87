// Prints the monitor's JSON lines for a known exchange, for a parser nobody here wrote to read:
// every byte value as a chunk, a Modbus request and its answer, a damaged answer, an
// exception, a run too long for a frame, a summary with quotes and control bytes, a loss, a
// restart of the port service.

#include "ports/MonitorLines.h"

#include <iostream>

int main()
{
    using namespace mavo;
    using std::chrono::microseconds;
    constexpr auto kJson = MonitorFormat::Json;
    std::string all;
    for (int byte = 0; byte < 256; ++byte)
        all += static_cast<char>(byte);
    std::cout << MonitorChunkLine(kJson, microseconds(1'000'001), LineDirection::ToDevice, all) << '\n';

    ModbusFramer framer(9600);
    const struct {
        LineDirection direction;
        std::string bytes;
        long long seen;
    } chunks[] = {
        {LineDirection::ToDevice, std::string("\x01\x03\x01\xf4\x00\x0a\x85\xc3", 8), 2'000'000},
        {LineDirection::FromDevice, std::string("\x01\x03\x06\x00\x01\x00\x02\x03\xe8\xbd\xcb", 11), 2'020'000},
        {LineDirection::ToDevice, std::string("\x01\x03\x01\xf4\x00\x0a\x85\xc3", 8), 3'000'000},
        {LineDirection::FromDevice, std::string("\x01\x03\x06\x00\x01\x00\x02\x03\xe8\xbd\xcc", 11), 3'020'000},
        {LineDirection::ToDevice, std::string("\x01\x03\x01\xf4\x00\x0a\x85\xc3", 8), 4'000'000},
        {LineDirection::FromDevice, std::string("\x01\x83\x02\xc0\xf1", 5), 4'020'000},
        {LineDirection::FromDevice, std::string(300, '\x55'), 5'000'000},
    };
    for (const auto& chunk : chunks)
        for (const ModbusFrame& frame : framer.Push(chunk.direction, chunk.bytes, microseconds(chunk.seen)))
            std::cout << MonitorFrameLine(kJson, frame) << '\n';
    std::cout << MonitorFrameLine(kJson, *framer.Finish()) << '\n';

    ModbusFrame odd = DecodeModbusFrame(LineDirection::ToDevice, microseconds(6'000'000), "\x01\x11");
    odd.summary = "say \"hi\" \\ \n\x1b[2J\x7f";
    std::cout << MonitorFrameLine(kJson, odd) << '\n';
    std::cout << MonitorLostLine(kJson, microseconds(7'000'000), 42) << '\n';
    std::cout << MonitorRestartLine(kJson, microseconds(8'000'000), microseconds(120'500)) << '\n';
}
