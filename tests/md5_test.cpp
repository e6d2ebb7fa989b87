/*
 * Checks the MD5 functions against fixed digests and against OpenSSL's implementation. Ours and
 * Reference compute a digest of the same kind by the two routes, and Hex turns digests into text
 * so that a failed comparison prints readable values. One-pass hashing is tested in all three
 * tests, the sequence of Md5Init, Md5Absorb and Md5Finish in the second. The generated data comes
 * from fixed seeds, so a failure can be repeated.
 */
#include "scan/Md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace mavo {
namespace {

// Writes the high half of each byte first, so 0xd4 becomes "d4".
std::string Hex(const Md5Digest& digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// EVP_Digest returns 1 on success. On failure the test is marked as failed and goes on with
// whatever the digest holds.
Md5Digest Reference(const std::uint8_t* data, std::size_t length)
{
    Md5Digest digest{};
    unsigned size = 0;
    EXPECT_EQ(EVP_Digest(data, length, digest.data(), &size, EVP_md5(), nullptr), 1);
    return digest;
}

Md5Digest Ours(const std::string& text)
{
    return MD5(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(Md5, Rfc1321TestSuite)
{
    const struct {
        const char* input;
        const char* digest;
    } suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& entry : suite)
        EXPECT_EQ(Hex(Ours(entry.input)), entry.digest) << '"' << entry.input << '"';
}

// Every length up to 200 crosses the padding boundaries (55, 56, 63, 64, 65 and their
// multiples); absorbing in random pieces must give what one pass gives.
TEST(Md5, MatchesIndependentImplementationForEveryLengthAndSplit)
{
    std::mt19937 random(1321);
    std::vector<std::uint8_t> data(200);
    for (std::size_t length = 0; length <= data.size(); ++length) {
        for (std::uint8_t& byte : data)
            byte = static_cast<std::uint8_t>(random());
        const Md5Digest expected = Reference(data.data(), length);
        ASSERT_EQ(Hex(MD5(data.data(), length)), Hex(expected)) << "length " << length;

        Md5Context context;
        Md5Init(context);
        std::size_t done = 0;
        while (done < length) {
            // A piece is 0 to 69 bytes long, so empty pieces and pieces longer than a 64-byte
            // block both occur. An empty one makes no progress and the loop simply draws again.
            const std::size_t piece = std::min<std::size_t>(length - done, random() % 70);
            Md5Absorb(context, data.data() + done, piece);
            done += piece;
        }
        ASSERT_EQ(Hex(Md5Finish(context)), Hex(expected)) << "length " << length << " absorbed in pieces";
    }
}

// Past 2^32 bits the length field needs its high word.
TEST(Md5, InputLongerThanTwoToTheThirtyTwoBits)
{
    // 2^29 bytes are 2^32 bits; the 77 bytes more make 616 bits, so the high word is 1 and the low
    // word 616.
    const std::size_t length = (std::size_t{1} << 29) + 77;
    std::vector<std::uint8_t> data(length);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    // Fills eight bytes at a time; the last five bytes do not make a full step and stay zero.
    for (std::size_t i = 0; i + 8 <= length; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(&data[i], &state, 8);
    }
    EXPECT_EQ(Hex(MD5(data.data(), length)), Hex(Reference(data.data(), length)));
}

}  // namespace
}  // namespace mavo
