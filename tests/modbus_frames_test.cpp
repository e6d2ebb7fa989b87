// Modbus RTU beside the line: the CRC against the published check value and a well-known
// register read; each common function read as request and as answer; frames cut at the right
// silence for the line's speed, at a change of direction, and past the longest frame.

#include "ports/ModbusFrames.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace mavo {
namespace {

using std::chrono::microseconds;
constexpr auto kTo = LineDirection::ToDevice;
constexpr auto kFrom = LineDirection::FromDevice;

// Spaces are dropped before the digits are paired, so "01 03" and "0103" give the same two bytes.
// The result is a std::string with its own length, so zero bytes, which nearly every frame here
// has, are kept.
std::string Bytes(std::string_view hex)
{
    std::string bytes;
    std::string digits;
    for (const char c : hex)
        if (c != ' ')
            digits += c;
    // The test is at + 1 < size() and not at < size() - 1, because the size is unsigned and would
    // wrap for an empty text. A digit left without a partner is dropped.
    for (std::size_t at = 0; at + 1 < digits.size(); at += 2)
        bytes += static_cast<char>(std::stoi(digits.substr(at, 2), nullptr, 16));
    return bytes;
}

TEST(ModbusCrc, MatchesTheCatalogueAndAKnownFrame)
{
    EXPECT_EQ(ModbusCrc("123456789"), 0x4B37) << "the CRC catalogue's check value";
    // The value is the number, not the order on the wire: the low byte is sent first, so 0x8776
    // closes the same read as "76 87" in the decode cases below.
    EXPECT_EQ(ModbusCrc(Bytes("11 03 00 6b 00 03")), 0x8776) << "a read of three registers of unit 17";
    // With no byte to work on, the register keeps its starting value.
    EXPECT_EQ(ModbusCrc(""), 0xFFFF);
}

// A request names its range by first number and quantity, "01 f4 00 0a" being 500 and 10, so the
// last is 500 + 10 - 1 = 509. A quantity of 1 is told as one number, and 0 is spelt out because it
// has no last one. Coil bytes in an answer are told lowest bit first: cd is 11001101 and reads
// 10110011.
TEST(ModbusDecode, NamesTheCommonFunctionsBothWays)
{
    struct Case {
        LineDirection direction;
        const char* hex;
        int address;
        int function;
        // Decoding doesn't depend on the CRC: the row ending in c4 instead of c3 has the same
        // summary as the good one, and only this flag differs.
        bool crcOk;
        // Two lengths are told here. "Unexpected length" and "no frame" count the whole piece with
        // its CRC, while "function 43 (3 bytes)" counts only the data between function and CRC, 0e
        // 01 00. An answer lists at most eight register values and then dots.
        const char* summary;
    };
    // Direction decides how the same bytes are read: "01 03 01 f4 00 0a 85 c3" is a request for
    // ten registers on its way to the device, but as an answer its count byte 01 doesn't fit the
    // length. Pieces too short for a frame still give what they have: "01 03" has address and
    // function, "07" has function 0.
    const Case cases[] = {
        {kTo, "01 03 01 f4 00 0a 85 c3", 1, 3, true, "read holding registers 500-509"},
        {kTo, "11 03 00 6b 00 03 76 87", 17, 3, true, "read holding registers 107-109"},
        {kFrom, "01 03 06 00 01 00 02 03 e8 bd cb", 1, 3, true, "read holding registers: 3 values 1 2 1000"},
        {kFrom, "01 03 14 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00 09 00 10 0e dd", 1, 3, true,
         "read holding registers: 10 values 1 2 3 4 5 6 7 8 ..."},
        {kTo, "01 03 00 00 00 00 45 ca", 1, 3, true, "read holding registers 0, quantity 0"},
        {kTo, "01 04 00 08 00 01 b0 08", 1, 4, true, "read input registers 8"},
        {kTo, "01 01 00 13 00 13 8c 02", 1, 1, true, "read coils 19-37"},
        {kFrom, "01 01 03 cd 6b 05 42 82", 1, 1, true, "read coils: 3 bytes 10110011 11010110 ..."},
        {kTo, "01 02 00 00 00 01 b9 ca", 1, 2, true, "read discrete inputs 0"},
        {kFrom, "01 02 01 05 61 8b", 1, 2, true, "read discrete inputs: 1 byte 10100000"},
        {kTo, "01 05 00 ac ff 00 4c 1b", 1, 5, true, "write coil 172 on"},
        {kFrom, "01 05 00 ac 12 34 00 9c", 1, 5, true, "write coil 172 = 4660 (neither on nor off)"},
        {kTo, "01 06 00 01 00 03 98 0b", 1, 6, true, "write register 1 = 3"},
        {kTo, "01 0f 00 13 00 0a 02 cd 01 72 cb", 1, 15, true, "write coils 19-28"},
        {kFrom, "01 0f 00 13 00 0a 24 09", 1, 15, true, "write coils 19-28"},
        {kTo, "01 10 00 01 00 02 04 00 0a 01 02 92 30", 1, 16, true, "write registers 1-2"},
        {kFrom, "01 10 00 01 00 02 10 08", 1, 16, true, "write registers 1-2"},
        {kTo, "01 08 00 00 a5 37 da 8d", 1, 8, true, "diagnostics sub-function 0"},
        {kTo, "01 11 c0 2c", 1, 17, true, "report server id"},
        {kFrom, "01 11 03 01 ff 41 2d 8d", 1, 17, true, "report server id: 3 bytes"},
        {kTo, "01 2b 0e 01 00 70 77", 1, 43, true, "function 43 (3 bytes)"},
        {kFrom, "01 03 01 f4 00 0a 85 c3", 1, 3, true, "read holding registers, unexpected length (8 bytes)"},
        {kTo, "01 03 01 f4 00 0a 85 c4", 1, 3, false, "read holding registers 500-509"},
        {kFrom, "01 03", 1, 3, false, "no frame: 2 bytes"},
        {kFrom, "07", 7, 0, false, "no frame: 1 byte"},
    };
    for (const Case& c : cases) {
        const ModbusFrame frame = DecodeModbusFrame(c.direction, microseconds(5), Bytes(c.hex));
        EXPECT_EQ(frame.address, c.address) << c.hex;
        EXPECT_EQ(frame.function, c.function) << c.hex;
        // No row has the top bit set in its function byte, so none may be taken for an exception,
        // not even the short and damaged ones.
        EXPECT_FALSE(frame.exception) << c.hex;
        EXPECT_EQ(frame.crcOk, c.crcOk) << c.hex;
        EXPECT_EQ(frame.summary, c.summary) << c.hex;
        // The bytes are kept whole, CRC included, also when they make no frame.
        EXPECT_EQ(frame.bytes, Bytes(c.hex));
        EXPECT_EQ(frame.time, microseconds(5));
    }
}

TEST(ModbusDecode, ExceptionsOnlyComeFromTheDevice)
{
    // The device marks an exception by setting the top bit of the function: 0x83 is 0x80 + 3. The
    // frame tells the function that was asked, 3, and the byte after it as the code.
    const ModbusFrame answer = DecodeModbusFrame(kFrom, {}, Bytes("01 83 02 c0 f1"));
    EXPECT_TRUE(answer.exception);
    EXPECT_EQ(answer.function, 3);
    EXPECT_EQ(answer.exceptionCode, 2);
    EXPECT_TRUE(answer.crcOk);
    EXPECT_EQ(answer.summary, "exception 2 (illegal data address) to read holding registers");

    EXPECT_EQ(DecodeModbusFrame(kFrom, {}, Bytes("01 83 0a c1 37")).summary,
              "exception 10 (gateway path unavailable) to read holding registers");
    // Four bytes are address, function and CRC, which leaves no room for a code. It has to stay 0
    // and not pick up c0, the first CRC byte.
    const ModbusFrame codeless = DecodeModbusFrame(kFrom, {}, Bytes("01 83 c0 f1"));
    EXPECT_EQ(codeless.exceptionCode, 0) << "the CRC is no exception code";
    EXPECT_EQ(codeless.summary, "read holding registers, exception of bad length");

    // A request has no exception bit, so the same five bytes keep 0x83 = 131 as the function, with
    // 02 as one byte of data.
    const ModbusFrame request = DecodeModbusFrame(kTo, {}, Bytes("01 83 02 c0 f1"));
    EXPECT_FALSE(request.exception);
    EXPECT_EQ(request.function, 0x83);
    EXPECT_EQ(request.summary, "function 131 (1 byte)");
}

// One read from the line. The time is when the read was seen, so its bytes had crossed the line by
// then: the framer counts back from it by their length to find where the chunk began.
struct Chunk {
    LineDirection direction;
    std::string bytes;
    long long seenMicros;
};

// Runs the chunks through a fresh framer and gathers the frames in order. A frame comes out only
// when something later ends it, so one Push may give none, one or several.
std::vector<ModbusFrame> Frame(unsigned baud, const std::vector<Chunk>& chunks)
{
    ModbusFramer framer(baud);
    std::vector<ModbusFrame> frames;
    for (const Chunk& chunk : chunks)
        for (ModbusFrame& frame : framer.Push(chunk.direction, chunk.bytes, microseconds(chunk.seenMicros)))
            frames.push_back(std::move(frame));
    // Nothing follows the last chunk to end its frame. Without Finish that frame would be missing
    // from the result.
    if (auto last = framer.Finish())
        frames.push_back(std::move(*last));
    return frames;
}

TEST(ModbusFramer, EndsFramesAtTheSilenceOfTheLinesSpeed)
{
    const std::string request = Bytes("01 03 01 f4 00 0a 85 c3");
    // At 9600 baud a character is 1145.8 µs and 3.5 of them 4010.4 µs; the second request's
    // 8 bytes took 9166.7 µs of the time between the reads. Above 19200 baud the silence is
    // 1750 µs, not 3.5 characters.
    struct Case {
        const char* what;
        unsigned baud;
        long long secondSeen;
        std::size_t frames;
    };
    // What counts is the time between the reads less the second request's own time. At 9600 baud
    // 13170 - 9166.7 = 4003.3 µs is under 4010.4 and joins; 13185 - 9166.7 = 4018.3 µs is over and
    // splits. At 19200 baud 8 bytes take 4583.3 µs and the silence is 2005.2 µs; at 38400 they
    // take 2291.7 µs against the fixed 1750 µs.
    const Case cases[] = {
        {"9600: just under 3.5 characters apart", 9600, 13'170, 1},
        {"9600: just over", 9600, 13'185, 2},
        {"19200: 3.5 characters still", 19200, 4'580 + 1'990, 1},
        {"19200: past 3.5 characters", 19200, 4'580 + 2'020, 2},
        {"38400: 1750 µs though 3.5 characters are 1003 µs", 38400, 2'290 + 1'740, 1},
        {"38400: past 1750 µs", 38400, 2'290 + 1'760, 2},
        {"115200", 115200, 764 + 1'740, 1},
        {"115200: past", 115200, 764 + 1'760, 2},
    };
    for (const Case& c : cases) {
        const auto frames = Frame(c.baud, {{kTo, request, 0}, {kTo, request, c.secondSeen}});
        ASSERT_EQ(frames.size(), c.frames) << c.what;
        if (c.frames == 2) {
            EXPECT_TRUE(frames[0].crcOk && frames[1].crcOk) << c.what;
            EXPECT_EQ(frames[1].time, microseconds(c.secondSeen)) << c.what;
        } else {
            // Two good requests run together make one frame of 16 bytes, and the CRC over all of
            // it no longer fits.
            EXPECT_EQ(frames[0].bytes, request + request) << c.what;
            EXPECT_FALSE(frames[0].crcOk) << c.what;
        }
    }
}

TEST(ModbusFramer, AnswerInPiecesIsOneFrameAndADirectionChangeEndsOne)
{
    // The device server passed the answer on in two reads 8.5 ms apart: its 7 last bytes
    // crossed the 9600 baud line in 8 ms of that, so the line was never silent.
    const auto frames = Frame(9600, {{kTo, Bytes("01 03 01 f4 00 0a 85 c3"), 0},
                                     {kFrom, Bytes("01 03 06 00"), 0},
                                     {kFrom, Bytes("01 00 02 03 e8 bd cb"), 8'500},
                                     {kTo, Bytes("01 06 00 01 00 03 98 0b"), 8'600}});
    // Four chunks, three frames. The two answer chunks join, as 8500 - 7 × 1145.8 leaves about 479
    // µs of silence. The last chunk comes only 100 µs later, far too soon for a silence, so it is
    // the change of direction that ends the answer.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].direction, kTo);
    EXPECT_EQ(frames[1].direction, kFrom);
    // A frame made of several chunks has the time of its first one, not 8500.
    EXPECT_EQ(frames[1].time, microseconds(0));
    EXPECT_TRUE(frames[1].crcOk);
    EXPECT_EQ(frames[1].summary, "read holding registers: 3 values 1 2 1000");
    EXPECT_EQ(frames[2].summary, "write register 1 = 3");
}

TEST(ModbusFramer, RunsPastTheLongestFrameAreCutAndMarked)
{
    const std::string longest(ModbusFrame::kMaxBytes, 'x');
    // Exactly the longest length is still allowed: the cut comes with the byte after it.
    const auto exact = Frame(115200, {{kFrom, longest, 0}});
    ASSERT_EQ(exact.size(), 1u);
    EXPECT_FALSE(exact[0].overlong);

    // The 200 and 100 bytes come without a silence between them and make 300, cut into 256 and 44.
    // The first piece therefore takes 56 of the y bytes.
    const auto over = Frame(115200, {{kFrom, longest.substr(0, 200), 0}, {kFrom, std::string(100, 'y'), 100}});
    ASSERT_EQ(over.size(), 2u);
    EXPECT_EQ(over[0].bytes, longest.substr(0, 200) + std::string(56, 'y'));
    EXPECT_EQ(over[1].bytes, std::string(44, 'y'));
    // Both pieces are marked, the short tail too: it starts in the middle of a run, so its bytes
    // can't be read as a frame either.
    for (const ModbusFrame& piece : over) {
        EXPECT_TRUE(piece.overlong);
        EXPECT_FALSE(piece.crcOk);
        EXPECT_EQ(piece.summary, "no frame: more than 256 bytes without a silence");
    }

    // One chunk may be cut more than once: 3 × 256 + 1 bytes give three full pieces and a last one
    // of a single byte.
    const auto many = Frame(115200, {{kFrom, std::string(3 * ModbusFrame::kMaxBytes + 1, 'z'), 0}});
    ASSERT_EQ(many.size(), 4u);
    EXPECT_EQ(many[3].bytes, "z");
}

TEST(ModbusFramer, FlushAtTheDeadlineEndsTheFrameAsALaterChunkWould)
{
    ModbusFramer framer(9600);
    // With no frame open there is nothing to wait for, so there is no deadline, and a flush at
    // whatever time gives nothing.
    EXPECT_FALSE(framer.Deadline());
    EXPECT_FALSE(framer.Flush(microseconds(1'000'000)));
    const std::string request = Bytes("01 03 01 f4 00 0a 85 c3");
    EXPECT_TRUE(framer.Push(kTo, request, microseconds(1'000)).empty());
    // 3.5 characters (4010.4 µs), and the 248 characters still free in the frame (284166.6 µs):
    // a chunk that came any later could not have started within the silence without overrunning
    // the frame.
    const auto deadline = framer.Deadline();
    ASSERT_TRUE(deadline);
    // 1000 + 4010.4 + 284166.7 = 289177.1 µs, told in whole microseconds. A flush one microsecond
    // before that must leave the frame open.
    EXPECT_EQ(*deadline, microseconds(289'177));
    EXPECT_FALSE(framer.Flush(*deadline - microseconds(1)));

    // A chunk at the deadline that would reach back into the silence starts a frame of its
    // own all the same, as it would had the frame been flushed first.
    const auto frames = framer.Push(kTo, std::string(249, 'a'), *deadline);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, request);
    EXPECT_TRUE(frames[0].crcOk);

    // The deadline now belongs to the frame of 249 bytes that the last chunk opened. Flushing it
    // leaves the framer empty, and so without a deadline.
    const auto flushed = framer.Flush(*framer.Deadline());
    ASSERT_TRUE(flushed);
    EXPECT_EQ(flushed->bytes, std::string(249, 'a'));
    EXPECT_FALSE(framer.Deadline());
}

TEST(ModbusFramer, NewSpeedTimesTheNextChunks)
{
    ModbusFramer framer(115200);
    const std::string request = Bytes("01 03 01 f4 00 0a 85 c3");
    framer.Push(kTo, request, microseconds(0));
    // The new speed applies to the chunk that comes next and leaves the open frame as it is. At
    // 115200 baud the following gap would end the frame; at 9600 it is 12000 - 9166.7 = 2833.3 µs
    // and doesn't.
    framer.SetLine(9600);
    EXPECT_TRUE(framer.Push(kTo, request, microseconds(12'000)).empty()) << "within 3.5 characters at 9600 baud";
    // A refused speed throws and leaves the open frame in place, as Finish shows below.
    EXPECT_THROW(framer.SetLine(0), std::invalid_argument);
    EXPECT_THROW(ModbusFramer(9600, 0), std::invalid_argument);
    // A chunk without bytes is no sign of life on the line: even long after the silence it neither
    // ends the open frame nor adds to it.
    EXPECT_TRUE(framer.Push(kTo, "", microseconds(900'000)).empty());
    EXPECT_EQ(framer.Finish()->bytes, request + request);
    // Finish hands the frame over once; a second call finds nothing open.
    EXPECT_FALSE(framer.Finish());
}

}  // namespace
}  // namespace mavo
