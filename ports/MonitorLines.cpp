#include "ports/MonitorLines.h"

#include "common/SecondsText.h"
#include "common/Substitute.h"
#include "res/Strings.h"

#include <array>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace mavo {
namespace {

constexpr char kDigits[] = "0123456789abcdef";
constexpr std::size_t kDirectionWidth = 11;  // "from-device"

// Each byte's two hex digits, so that a chunk is written a table look-up a byte: a monitor
// keeps up with a port at full speed.
constexpr auto kHexPairs = [] {
    std::array<std::array<char, 2>, 256> pairs{};
    for (std::size_t byte = 0; byte < 256; ++byte)
        pairs[byte] = {kDigits[byte >> 4], kDigits[byte & 0x0F]};
    return pairs;
}();
// The same with the space after it, four bytes so that each is one store.
constexpr auto kSpacedHex = [] {
    std::array<std::array<char, 4>, 256> spaced{};
    for (std::size_t byte = 0; byte < 256; ++byte)
        spaced[byte] = {kDigits[byte >> 4], kDigits[byte & 0x0F], ' ', ' '};
    return spaced;
}();

// "01 03 ff": each byte's digits, a space between.
void AppendSpacedHex(std::string& out, std::string_view bytes)
{
    if (bytes.empty())
        return;
    const std::size_t at = out.size();
    out.resize(at + 3 * bytes.size() - 1);
    char* hex = out.data() + at;
    for (const char c : bytes.substr(0, bytes.size() - 1)) {
        std::memcpy(hex, kSpacedHex[static_cast<std::uint8_t>(c)].data(), 4);  // the fourth is the next's
        hex += 3;
    }
    std::memcpy(hex, kHexPairs[static_cast<std::uint8_t>(bytes.back())].data(), 2);
}

bool IsPrintable(char c)
{
    return static_cast<std::uint8_t>(c) >= 0x20 && static_cast<std::uint8_t>(c) < 0x7F;
}

// Printable ASCII as is, any other byte '.'.
void AppendPrintable(std::string& out, std::string_view bytes)
{
    const std::size_t at = out.size();
    out.resize(at + bytes.size());
    char* text = out.data() + at;
    std::size_t done = 0;
#ifdef __SSE2__
    // Bytes of a port are any, so a branch a byte would be mispredicted half the time. Flipping
    // the top bit lets the signed compares test the unsigned range 0x20 to 0x7E.
    const __m128i top = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i belowSpace = _mm_set1_epi8(static_cast<char>(0x1F ^ 0x80));
    const __m128i fromDelete = _mm_set1_epi8(static_cast<char>(0x7F ^ 0x80));
    const __m128i dot = _mm_set1_epi8('.');
    for (; done + 16 <= bytes.size(); done += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + done));
        const __m128i flipped = _mm_xor_si128(block, top);
        const __m128i keep = _mm_and_si128(_mm_cmpgt_epi8(flipped, belowSpace), _mm_cmplt_epi8(flipped, fromDelete));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(text + done),
                         _mm_or_si128(_mm_and_si128(keep, block), _mm_andnot_si128(keep, dot)));
    }
#endif
    for (; done < bytes.size(); ++done)
        text[done] = IsPrintable(bytes[done]) ? bytes[done] : '.';
}

void AppendPackedHex(std::string& out, std::string_view bytes)
{
    const std::size_t at = out.size();
    out.resize(at + 2 * bytes.size());
    char* hex = out.data() + at;
    std::size_t done = 0;
#ifdef __SSE2__
    // Sixteen bytes at a time: a monitor's hex is most of what it does for a port at full speed,
    // and each CPU cycle it takes is one the port's own work may miss.
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i letters = _mm_set1_epi8('a' - '0' - 10);
    for (; done + 16 <= bytes.size(); done += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + done));
        const __m128i high = _mm_and_si128(_mm_srli_epi16(block, 4), nibble);
        const __m128i low = _mm_and_si128(block, nibble);
        for (const __m128i digits : {_mm_unpacklo_epi8(high, low), _mm_unpackhi_epi8(high, low)}) {
            const __m128i text = _mm_add_epi8(_mm_add_epi8(digits, zero), _mm_and_si128(_mm_cmpgt_epi8(digits, nine), letters));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(hex), text);
            hex += 16;
        }
    }
#endif
    for (const char c : bytes.substr(done)) {
        std::memcpy(hex, kHexPairs[static_cast<std::uint8_t>(c)].data(), 2);
        hex += 2;
    }
}

// A JSON string of any bytes; what is not printable ASCII is written as \u00XX, so the line stays
// valid JSON and plain ASCII whatever it carries.
std::string JsonString(std::string_view text)
{
    std::string json = "\"";
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (IsPrintable(c)) {
            json += c;
        } else {
            json += "\\u00";
            json += kDigits[byte >> 4];
            json += kDigits[byte & 0x0F];
        }
    }
    return json + "\"";
}

// Bytes that can be read as a frame at all, if perhaps a damaged one: an address, a function
// and a CRC, in one piece.
bool IsFrame(const ModbusFrame& frame)
{
    return frame.bytes.size() >= 4 && !frame.overlong;
}

std::string TextStart(LineDirection direction)
{
    std::string line(MonitorDirectionName(direction));
    line.append(kDirectionWidth + 2 - MonitorDirectionName(direction).size(), ' ');
    return line;
}

std::string JsonStart(LineTime time, LineDirection direction, std::string_view bytes)
{
    std::string json = "{\"time\":" + MonitorSeconds(time) + ",\"direction\":\"";
    json += MonitorDirectionName(direction);
    json += "\",\"data\":\"";
    json.reserve(json.size() + 2 * bytes.size() + 2);
    AppendPackedHex(json, bytes);
    json += '"';
    return json;
}

}  // namespace

std::string MonitorSeconds(LineTime time)
{
    std::string seconds;
    AppendSeconds(seconds, time.count());
    return seconds;
}

std::string_view MonitorDirectionName(LineDirection direction)
{
    return direction == LineDirection::ToDevice ? "to-device" : "from-device";
}

std::string MonitorHex(std::string_view bytes)
{
    std::string hex;
    AppendSpacedHex(hex, bytes);
    return hex;
}

std::string MonitorPrintable(std::string_view bytes)
{
    std::string text;
    AppendPrintable(text, bytes);
    return text;
}

std::string MonitorChunkLine(MonitorFormat format, LineTime time, LineDirection direction, std::string_view bytes)
{
    if (format == MonitorFormat::Json)
        return JsonStart(time, direction, bytes) + "}";
    std::string line = TextStart(direction);
    line.reserve(line.size() + 4 * bytes.size() + 3);
    AppendSpacedHex(line, bytes);
    line += "  |";
    AppendPrintable(line, bytes);
    return line += '|';
}

std::string MonitorFrameLine(MonitorFormat format, const ModbusFrame& frame)
{
    if (format == MonitorFormat::Text) {
        std::string line = TextStart(frame.direction);
        if (IsFrame(frame))
            line += "unit " + std::to_string(frame.address) + " ";
        // The summary is the program's own words, but a view must not trust that it stays so.
        line += MonitorPrintable(frame.summary) + (frame.crcOk ? "  crc ok  " : "  crc bad  ");
        return line + MonitorHex(frame.bytes);
    }
    std::string json = JsonStart(frame.time, frame.direction, frame.bytes);
    if (IsFrame(frame)) {
        json += ",\"address\":" + std::to_string(frame.address) + ",\"function\":" + std::to_string(frame.function);
        if (frame.exception)
            json += ",\"exception\":" + std::to_string(frame.exceptionCode);
    }
    if (frame.overlong)
        json += ",\"overlong\":true";
    json += frame.crcOk ? ",\"crc_ok\":true" : ",\"crc_ok\":false";
    return json + ",\"summary\":" + JsonString(frame.summary) + "}";
}

std::string MonitorLostLine(MonitorFormat format, LineTime time, std::uint64_t chunks)
{
    if (format == MonitorFormat::Json)
        return "{\"time\":" + MonitorSeconds(time) + ",\"lost\":" + std::to_string(chunks) + "}";
    return "lost " + std::to_string(chunks) + (chunks == 1 ? " chunk" : " chunks");
}

std::string MonitorRestartWords(LineTime unseen)
{
    return Substitute(Tr(text::kMonitorServiceRestarted), {MonitorSeconds(unseen)});
}

std::string MonitorRestartLine(MonitorFormat format, LineTime time, LineTime unseen)
{
    if (format == MonitorFormat::Json)
        return "{\"time\":" + MonitorSeconds(time) + ",\"service\":\"restarted\",\"unseen\":" + MonitorSeconds(unseen) +
               "}";
    return "--- " + MonitorRestartWords(unseen) + " ---";
}

}  // namespace mavo
