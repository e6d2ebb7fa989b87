#pragma once
// The lines a port monitor shows, one a chunk or a Modbus frame, or where the port service
// restarted: as text for a person at a terminal, or as one JSON object a line for a program.
// Whatever the bytes, a line of them holds printable ASCII alone, so no byte that crossed a port
// can steer the terminal it is shown on.
// Lines come without their line break. A text line comes without its time too: the person
// chooses how it is told, and the monitor puts it in front (MonitorTimes.h); a JSON line has
// its time as seconds since the epoch.

#include "ports/ModbusFrames.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace mavo {

enum class MonitorFormat { Text, Json };

// A chunk that crossed the port:
//   to-device    01 03 01 f4 00 0a 85 c3  |........|
//   {"time":12.345678,"direction":"to-device","data":"010301f4000a85c3"}
std::string MonitorChunkLine(MonitorFormat format, LineTime time, LineDirection direction, std::string_view bytes);

// A Modbus frame, its time that of its first chunk:
//   to-device    unit 1 read holding registers 500-509  crc ok  01 03 01 f4 00 0a 85 c3
//   {"time":12.345678,"direction":"to-device","data":"...","address":1,"function":3,"crc_ok":true,
//    "summary":"read holding registers 500-509"}
// An exception answer adds "exception": its code. Bytes that cannot be a frame (under 4, or a
// piece of a run cut at ModbusFrame::kMaxBytes, which adds "overlong":true) have no unit, no
// "address" and no "function".
std::string MonitorFrameLine(MonitorFormat format, const ModbusFrame& frame);

// The monitor could not keep up and `chunks` chunks were left out before `time`:
//   lost 5 chunks
//   {"time":12.345678,"lost":5}
std::string MonitorLostLine(MonitorFormat format, LineTime time, std::uint64_t chunks);

// The port service restarted, and what crossed the port for `unseen` between the end of one
// watch and the start of the next, at `time`, was not seen. The text in the user's language:
//   --- the port service restarted: 0.120000 s not seen between the two watches ---
//   {"time":12.345678,"service":"restarted","unseen":0.120000}
std::string MonitorRestartLine(MonitorFormat format, LineTime time, LineTime unseen);
// The text line's words alone, for a view's column.
std::string MonitorRestartWords(LineTime unseen);

std::string MonitorSeconds(LineTime time);  // "12.345678", as JSON tells time
// The parts of a text line, for a view that shows them in columns of its own.
std::string_view MonitorDirectionName(LineDirection direction);  // "to-device", "from-device"
std::string MonitorHex(std::string_view bytes);            // "01 03 ff"
std::string MonitorPrintable(std::string_view bytes);      // printable ASCII as is, any other byte '.'

}  // namespace mavo
