/*
 * Gathers the chunks read from a line into frames and turns each frame into a record with a CRC
 * verdict and a one-line summary. Push and Flush work on one pending buffer, and Finish is its
 * only way out: it hands the bytes to DecodeModbusFrame, which fills the fields first and calls
 * Summary last, because the text is built from them. The times set by SetLine decide both which
 * chunk continues the buffer and when Flush may give it up. Bytes that do not parse still come out
 * as a frame, with a summary that says so.
 */
#include "ports/ModbusFrames.h"

#include <stdexcept>
#include <utility>

namespace mavo {
namespace {

// A summary lists at most this many register values and coil bytes: it is a line, not a dump.
constexpr std::size_t kValuesShown = 8;
constexpr std::size_t kCoilBytesShown = 2;

enum Function : std::uint8_t {
    kReadCoils = 1,
    kReadDiscreteInputs = 2,
    kReadHoldingRegisters = 3,
    kReadInputRegisters = 4,
    kWriteCoil = 5,
    kWriteRegister = 6,
    kDiagnostics = 8,
    kWriteCoils = 15,
    kWriteRegisters = 16,
    kReportServerId = 17,
};

std::string FunctionName(std::uint8_t function)
{
    static constexpr std::pair<std::uint8_t, const char*> kNames[] = {
        {kReadCoils, "read coils"},
        {kReadDiscreteInputs, "read discrete inputs"},
        {kReadHoldingRegisters, "read holding registers"},
        {kReadInputRegisters, "read input registers"},
        {kWriteCoil, "write coil"},
        {kWriteRegister, "write register"},
        {kDiagnostics, "diagnostics"},
        {kWriteCoils, "write coils"},
        {kWriteRegisters, "write registers"},
        {kReportServerId, "report server id"},
    };
    for (const auto& [code, name] : kNames)
        if (code == function)
            return name;
    return "function " + std::to_string(function);
}

std::string ExceptionName(std::uint8_t code)
{
    static constexpr std::pair<std::uint8_t, const char*> kNames[] = {
        {1, "illegal function"},
        {2, "illegal data address"},
        {3, "illegal data value"},
        {4, "server device failure"},
        {5, "acknowledge"},
        {6, "server device busy"},
        {8, "memory parity error"},
        {10, "gateway path unavailable"},
        {11, "gateway target device failed to respond"},
    };
    std::string text = "exception " + std::to_string(code);
    for (const auto& [number, name] : kNames)
        if (number == code)
            return text + " (" + name + ")";
    return text;
}

// High byte first: 01 F4 reads as 500. Without the casts a signed char would widen F4 to a
// negative number and spoil the high byte. Both bytes must exist, so callers test the length
// first.
unsigned Word(std::string_view data, std::size_t at)
{
    return static_cast<unsigned>(static_cast<std::uint8_t>(data[at])) << 8 | static_cast<std::uint8_t>(data[at + 1]);
}

// Quantity 0 has its own form because start + quantity - 1 would read "500-499". The end does not
// wrap at 16 bits: 65535 with quantity 2 gives "65535-65536".
std::string Range(unsigned start, unsigned quantity)
{
    if (quantity == 1)
        return std::to_string(start);
    if (quantity == 0)
        return std::to_string(start) + ", quantity 0";
    return std::to_string(start) + "-" + std::to_string(start + quantity - 1);
}

// The count covers the whole answer even when the list is cut: ten registers give "10 values",
// eight numbers and " ...".
std::string Values(std::string_view data)
{
    std::string text = std::to_string(data.size() / 2) + (data.size() == 2 ? " value" : " values");
    for (std::size_t at = 0; at + 1 < data.size(); at += 2) {
        if (at / 2 == kValuesShown) {
            text += " ...";
            break;
        }
        text += " " + std::to_string(Word(data, at));
    }
    return text;
}

std::string Bytes(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// Coils and inputs as the answer packs them, eight a byte from the lowest bit, in the order
// they were asked for: "10110011 11010110".
std::string States(std::string_view data)
{
    std::string text = Bytes(data.size());
    for (std::size_t at = 0; at < data.size(); ++at) {
        if (at == kCoilBytesShown) {
            text += " ...";
            break;
        }
        text += ' ';
        // Lowest bit first, so 0xCD comes out as 10110011.
        for (int bit = 0; bit < 8; ++bit)
            text += (static_cast<std::uint8_t>(data[at]) >> bit & 1) ? '1' : '0';
    }
    return text;
}

// What follows the function's name, from the bytes between the function code and the CRC;
// none when they do not read as that function's request or answer.
std::optional<std::string> Details(std::uint8_t function, bool request, std::string_view data)
{
    // Answers that carry a byte count and that many bytes after it.
    const bool counted = !data.empty() && data.size() == 1u + static_cast<std::uint8_t>(data[0]);
    // Each case checks the length before it reads a word or a byte, since Word does not.
    switch (function) {
    case kReadCoils:
    case kReadDiscreteInputs:
    case kReadHoldingRegisters:
    case kReadInputRegisters:
        if (request && data.size() == 4)
            return " " + Range(Word(data, 0), Word(data, 2));
        // The answer gives neither the start address nor how many coils were asked for, so the
        // text counts bytes and shows the last byte's padding bits too.
        if (!request && counted && function <= kReadDiscreteInputs)
            return ": " + States(data.substr(1));
        // The count byte plus whole registers makes an odd size; an even one would end in half a
        // register.
        if (!request && counted && data.size() % 2 == 1)
            return ": " + Values(data.substr(1));
        return std::nullopt;
    case kWriteCoil:
        if (data.size() != 4)
            return std::nullopt;
        // Request and answer share this layout, so the direction is not tested.
        if (Word(data, 2) == 0xFF00 || Word(data, 2) == 0x0000)
            return " " + std::to_string(Word(data, 0)) + (Word(data, 2) ? " on" : " off");
        return " " + std::to_string(Word(data, 0)) + " = " + std::to_string(Word(data, 2)) + " (neither on nor off)";
    case kWriteRegister:
        if (data.size() != 4)
            return std::nullopt;
        return " " + std::to_string(Word(data, 0)) + " = " + std::to_string(Word(data, 2));
    case kWriteCoils:
    case kWriteRegisters:
        // A request holds start, quantity, a byte count at index 4 and that many bytes: two
        // registers make 5 + 4 = 9. The test for under 5 must come first, as it guards data[4]. An
        // answer holds start and quantity alone.
        if (request ? data.size() < 5 || data.size() != 5u + static_cast<std::uint8_t>(data[4]) : data.size() != 4)
            return std::nullopt;
        return " " + Range(Word(data, 0), Word(data, 2));
    case kDiagnostics:
        if (data.size() < 2)
            return std::nullopt;
        return " sub-function " + std::to_string(Word(data, 0));
    case kReportServerId:
        // An empty string means there is nothing to add; none would make Summary report an
        // unexpected length.
        if (request)
            return data.empty() ? std::optional<std::string>("") : std::nullopt;
        if (!counted)
            return std::nullopt;
        return ": " + Bytes(data.size() - 1);
    default:
        return " (" + Bytes(data.size()) + ")";
    }
}

std::string Summary(const ModbusFrame& frame)
{
    const std::size_t size = frame.bytes.size();
    if (frame.overlong)
        return "no frame: more than " + std::to_string(ModbusFrame::kMaxBytes) + " bytes without a silence";
    if (size < 4)
        return "no frame: " + Bytes(size);
    const std::string name = FunctionName(frame.function);
    // Cuts the address and function in front and the CRC behind, so an 8-byte read request leaves
    // 4 bytes. The size test above keeps size - 4 from wrapping.
    const std::string_view data = std::string_view(frame.bytes).substr(2, size - 4);
    // One data byte means a 5-byte frame, long enough for exceptionCode to have been filled.
    if (frame.exception)
        return data.size() == 1 ? ExceptionName(frame.exceptionCode) + " to " + name : name + ", exception of bad length";
    const std::optional<std::string> details = Details(frame.function, frame.direction == LineDirection::ToDevice, data);
    if (!details)
        return name + ", unexpected length (" + Bytes(size) + ")";
    return name + *details;
}

}  // namespace

// Works bit by bit without a table. 01 03 01 f4 00 0a gives 0xC385, which crosses the line as 85
// c3.
std::uint16_t ModbusCrc(std::string_view bytes)
{
    std::uint16_t crc = 0xFFFF;
    for (const char byte : bytes) {
        crc ^= static_cast<std::uint8_t>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

ModbusFrame DecodeModbusFrame(LineDirection direction, LineTime time, std::string bytes, bool overlong)
{
    ModbusFrame frame;
    frame.direction = direction;
    frame.time = time;
    frame.bytes = std::move(bytes);
    frame.overlong = overlong;
    const std::size_t size = frame.bytes.size();
    const auto byte = [&frame](std::size_t at) { return static_cast<std::uint8_t>(frame.bytes[at]); };
    if (size >= 1)
        frame.address = byte(0);
    if (size >= 2) {
        frame.function = byte(1);
        // Only an answer can be an exception; a request with the bit set is an unknown function.
        if (direction == LineDirection::FromDevice && (frame.function & 0x80)) {
            frame.exception = true;
            // With the bit cleared, 0x83 becomes 3 and FunctionName finds it; the exception flag
            // keeps what was removed.
            frame.function &= 0x7F;
        }
    }
    if (frame.exception && size >= 5)
        frame.exceptionCode = byte(2);
    if (!overlong && size >= 4) {
        // Low byte first, the opposite of Word.
        const unsigned onLine = byte(size - 2) | static_cast<unsigned>(byte(size - 1)) << 8;
        frame.crcOk = ModbusCrc(std::string_view(frame.bytes).substr(0, size - 2)) == onLine;
    }
    frame.summary = Summary(frame);
    return frame;
}

ModbusFramer::ModbusFramer(unsigned baud, unsigned bitsPerCharacter)
{
    SetLine(baud, bitsPerCharacter);
}

// A frame already being gathered is kept and judged by the new times. The check comes before the
// members change, so a throw leaves the old speed in force.
void ModbusFramer::SetLine(unsigned baud, unsigned bitsPerCharacter)
{
    if (baud == 0 || bitsPerCharacter == 0)
        throw std::invalid_argument("a Modbus line needs a baud rate and a character size above 0");
    // The ull keeps the product from overflowing 32 bits. 9600 baud with 11 bits gives 1145833 ns
    // a character and a silence of 4010415 ns.
    m_character = std::chrono::nanoseconds(1'000'000'000ull * bitsPerCharacter / baud);
    // Above 19200 baud the silence is a fixed 1.75 ms, as Modbus RTU devices expect, not shorter.
    m_silence = baud > 19200 ? std::chrono::nanoseconds(std::chrono::microseconds(1750)) : m_character * 7 / 2;
}

bool ModbusFramer::Continues(LineDirection direction, std::size_t size, LineTime seen) const
{
    // The Deadline test keeps Push in step with Flush: without it, a chunk longer than the room
    // left could count back far enough to join a frame that is already over.
    if (!m_pending || m_pending->direction != direction || seen >= *Deadline())
        return false;
    // At 9600 baud, 8 bytes seen 12 ms after the last chunk began about 9.17 ms earlier; the gap
    // of 2.83 ms is under 4.01 ms, so they continue the frame.
    const auto firstByte = seen - m_character * static_cast<long long>(size);
    return firstByte - m_pending->lastSeen < m_silence;
}

std::vector<ModbusFrame> ModbusFramer::Push(LineDirection direction, std::string_view bytes, LineTime seen)
{
    std::vector<ModbusFrame> frames;
    if (bytes.empty())
        return frames;
    if (m_pending && !Continues(direction, bytes.size(), seen))
        frames.push_back(*Finish());
    // Tested afresh, not as an else, because Finish above empties m_pending.
    if (!m_pending)
        m_pending = Pending{direction, seen, seen, {}, false};
    m_pending->lastSeen = seen;
    // Exactly 256 bytes stay pending, as they may be a whole frame. A first chunk of 300 gives a
    // piece of 256 at once and leaves 44 pending, marked overlong as well because they belong to
    // the same run.
    for (;;) {
        const std::size_t room = ModbusFrame::kMaxBytes - m_pending->bytes.size();
        if (bytes.size() <= room) {
            m_pending->bytes += bytes;
            break;
        }
        m_pending->bytes += bytes.substr(0, room);
        bytes.remove_prefix(room);
        m_pending->overlong = true;
        frames.push_back(*Finish());
        m_pending = Pending{direction, seen, seen, {}, true};
    }
    return frames;
}

std::optional<LineTime> ModbusFramer::Deadline() const
{
    if (!m_pending)
        return std::nullopt;
    const auto room = static_cast<long long>(ModbusFrame::kMaxBytes - m_pending->bytes.size());
    // The room counts because a chunk that fills it may still be crossing the line. With 8 bytes
    // pending at 9600 baud that is 248 characters plus the silence, about 288.2 ms after the last
    // chunk. Rounding up keeps the result from falling before the exact instant.
    return std::chrono::ceil<LineTime>(m_pending->lastSeen + m_silence + m_character * room);
}

std::optional<ModbusFrame> ModbusFramer::Flush(LineTime now)
{
    if (!m_pending || now < *Deadline())
        return std::nullopt;
    return Finish();
}

std::optional<ModbusFrame> ModbusFramer::Finish()
{
    if (!m_pending)
        return std::nullopt;
    // The buffer is emptied before decoding, so the next chunk starts a new frame.
    Pending pending = std::move(*m_pending);
    m_pending.reset();
    return DecodeModbusFrame(pending.direction, pending.firstSeen, std::move(pending.bytes), pending.overlong);
}

}  // namespace mavo
