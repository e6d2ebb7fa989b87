#pragma once
// Modbus RTU as seen from beside the line: the bytes that cross a port, in the chunks they were
// read in, grouped into frames by the silence between them, their CRC checked and their
// meaning named. Pure logic: every time is passed in, nothing here reads a clock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mavo {

enum class LineDirection { ToDevice, FromDevice };

// A time on the line, counted from any origin the caller keeps fixed (a steady clock's epoch,
// the start of a monitor).
using LineTime = std::chrono::microseconds;

struct ModbusFrame {
    LineDirection direction = LineDirection::ToDevice;
    LineTime time{};      // when its first chunk was seen
    std::string bytes;    // as on the line, the CRC included
    // The bytes ran on past kMaxBytes without a silence: this is one piece of that run, cut at
    // kMaxBytes, and no frame.
    bool overlong = false;
    bool crcOk = false;          // never for an overlong frame or one under 4 bytes
    std::uint8_t address = 0;    // the unit; meaningful from 1 byte on
    std::uint8_t function = 0;   // the code without the exception bit; meaningful from 2 bytes on
    bool exception = false;      // an answer with the function's 0x80 bit set
    std::uint8_t exceptionCode = 0;  // meaningful from 5 bytes on
    // A short reading in English, the protocol's own terms: "read holding registers 500-509".
    std::string summary;

    static constexpr std::size_t kMaxBytes = 256;  // the longest RTU frame
};

// CRC-16/MODBUS (polynomial 0xA001 reflected, starting at 0xFFFF). On the line it follows the
// frame low byte first.
std::uint16_t ModbusCrc(std::string_view bytes);

// Reads one frame's bytes: a frame sent to the device is a request, one from it an answer.
ModbusFrame DecodeModbusFrame(LineDirection direction, LineTime time, std::string bytes, bool overlong = false);

// Groups a port's chunks into frames. A frame ends at a change of direction or at a silence of
// 3.5 characters (a fixed 1750 µs above 19200 baud). A chunk is never split but at kMaxBytes:
// its bytes were read together, so they crossed the line back to back just before it was seen,
// and the silence before it is counted to its first byte, not to the read. A device server that
// passes a frame on in pieces thus does not cut it.
class ModbusFramer {
public:
    // Bits a character takes on the line: start, 8 data, parity or a second stop, stop.
    static constexpr unsigned kBitsPerCharacter = 11;

    // Throws std::invalid_argument for a baud rate or a character size of 0.
    explicit ModbusFramer(unsigned baud, unsigned bitsPerCharacter = kBitsPerCharacter);
    // The line's new speed, from the next chunk on.
    void SetLine(unsigned baud, unsigned bitsPerCharacter = kBitsPerCharacter);

    // Takes a chunk as it was seen; answers the frames that are over by it, in order.
    std::vector<ModbusFrame> Push(LineDirection direction, std::string_view bytes, LineTime seen);
    // When the frame being gathered is over if no further chunk of it comes: after this no
    // chunk could continue it within kMaxBytes. None when no frame is being gathered.
    std::optional<LineTime> Deadline() const;
    // The frame being gathered, once `now` is at or past its Deadline.
    std::optional<ModbusFrame> Flush(LineTime now);
    // The frame being gathered whatever the time, at the end of the stream.
    std::optional<ModbusFrame> Finish();

private:
    bool Continues(LineDirection direction, std::size_t size, LineTime seen) const;

    std::chrono::nanoseconds m_character{};
    std::chrono::nanoseconds m_silence{};  // 3.5 characters
    struct Pending {
        LineDirection direction;
        LineTime firstSeen;
        LineTime lastSeen;
        std::string bytes;
        bool overlong;
    };
    std::optional<Pending> m_pending;
};

}  // namespace mavo
