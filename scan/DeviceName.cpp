#include "scan/DeviceName.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace mavo {
namespace {

constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";

bool IsAscii(const std::uint8_t* bytes, std::size_t length)
{
    return std::all_of(bytes, bytes + length, [](std::uint8_t b) { return b < 0x80; });
}

// Windows code page 936 as glibc knows it; bytes it cannot map become U+FFFD, as a
// Chinese Windows PC shows them as substitutes rather than dropping the name.
std::string DecodeCodePage936(const std::uint8_t* bytes, std::size_t length)
{
    thread_local iconv_t converter = iconv_open("UTF-8", "CP936");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return std::string(length, '?');
    iconv(converter, nullptr, nullptr, nullptr, nullptr);

    std::string text;
    char output[4 * 64];
    char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes));
    std::size_t inLeft = length;
    while (inLeft > 0) {
        char* out = output;
        std::size_t outLeft = sizeof output;
        const std::size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
        text.append(output, static_cast<std::size_t>(out - output));
        if (result != static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG)
            continue;
        // EILSEQ, or EINVAL for a lead byte cut off at the end: substitute one byte, go on.
        text += kReplacementCharacter;
        ++in;
        --inLeft;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    return text;
}

}  // namespace

bool IsValidUtf8(const std::uint8_t* bytes, std::size_t length)
{
    std::size_t i = 0;
    while (i < length) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra;
        std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            if (lead == 0xE0)
                low = 0xA0;  // overlong
            if (lead == 0xED)
                high = 0x9F;  // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (length - i <= extra)
            return false;
        if (bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (std::size_t k = 2; k <= extra; ++k)
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

// The names come from devices configured on Chinese-locale Windows PCs, whose ANSI code
// page is 936 (GBK), so names are decoded as such a PC shows them; only a name that is
// well-formed UTF-8 with at least one non-ASCII character is taken as UTF-8, since GBK
// text seldom forms valid multibyte UTF-8 and newer devices may send UTF-8.
std::string DecodeDeviceName(const std::uint8_t* bytes, std::size_t fieldSize)
{
    const std::uint8_t* end = std::find(bytes, bytes + fieldSize, std::uint8_t{0});
    const auto length = static_cast<std::size_t>(end - bytes);
    if (IsAscii(bytes, length) || IsValidUtf8(bytes, length))
        return std::string(reinterpret_cast<const char*>(bytes), length);
    return DecodeCodePage936(bytes, length);
}

}  // namespace mavo
