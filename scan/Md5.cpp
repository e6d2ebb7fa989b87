/*
 * Computes an MD5 digest over a message fed in pieces of any size. Md5Init sets the starting
 * state, Md5Absorb compresses each full 64-byte block and holds the remainder in the context, and
 * Md5Finish pads what is held and writes out the digest. Finishing alters the context, so it needs
 * Md5Init again before another message.
 */
#include "scan/Md5.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace mavo {
namespace {

// Copies through memcpy because p may be unaligned. MD5 words are little-endian: bytes 01 02 03 04
// load as 0x04030201 on every host.
inline std::uint32_t LoadLe32(const std::uint8_t* p)
{
    std::uint32_t value;
    std::memcpy(&value, p, 4);
    if constexpr (std::endian::native == std::endian::big)
        value = __builtin_bswap32(value);
    return value;
}

inline void StoreLe32(std::uint8_t* p, std::uint32_t value)
{
    if constexpr (std::endian::native == std::endian::big)
        value = __builtin_bswap32(value);
    std::memcpy(p, &value, 4);
}

// Each step adds message word and constant first: that sum does not depend on the
// previous step, so only the round function and the rotation sit on the critical path.
template <int S>
inline void StepF(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t mk)
{
    // Picks the bit of c where b is 1 and the bit of d where b is 0, without needing ~b.
    a += mk + (((c ^ d) & b) ^ d);
    a = std::rotl(a, S) + b;
}

// (b & d) | (c & ~d) as a sum of its disjoint halves: c & ~d is ready before b is.
template <int S>
inline void StepG(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t mk)
{
    a += mk + (c & ~d);
    a += b & d;
    a = std::rotl(a, S) + b;
}

// The round function is the parity of the three words: a bit is set when an odd number of them
// have it set.
template <int S>
inline void StepH(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t mk)
{
    a += mk + (b ^ c ^ d);
    a = std::rotl(a, S) + b;
}

template <int S>
inline void StepI(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t mk)
{
    a += mk + (c ^ (b | ~d));
    a = std::rotl(a, S) + b;
}

// Folds one block into the state; the caller guarantees 64 readable bytes.
void Compress(std::uint32_t state[4], const std::uint8_t* block)
{
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = LoadLe32(block + 4 * i);

    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    // The register to be updated is passed first and the roles rotate from call to call, so four
    // steps renew all four registers without moving values. This round takes the message words in
    // order.
    StepF<7>(a, b, c, d, m[0] + 0xd76aa478u);
    StepF<12>(d, a, b, c, m[1] + 0xe8c7b756u);
    StepF<17>(c, d, a, b, m[2] + 0x242070dbu);
    StepF<22>(b, c, d, a, m[3] + 0xc1bdceeeu);
    StepF<7>(a, b, c, d, m[4] + 0xf57c0fafu);
    StepF<12>(d, a, b, c, m[5] + 0x4787c62au);
    StepF<17>(c, d, a, b, m[6] + 0xa8304613u);
    StepF<22>(b, c, d, a, m[7] + 0xfd469501u);
    StepF<7>(a, b, c, d, m[8] + 0x698098d8u);
    StepF<12>(d, a, b, c, m[9] + 0x8b44f7afu);
    StepF<17>(c, d, a, b, m[10] + 0xffff5bb1u);
    StepF<22>(b, c, d, a, m[11] + 0x895cd7beu);
    StepF<7>(a, b, c, d, m[12] + 0x6b901122u);
    StepF<12>(d, a, b, c, m[13] + 0xfd987193u);
    StepF<17>(c, d, a, b, m[14] + 0xa679438eu);
    StepF<22>(b, c, d, a, m[15] + 0x49b40821u);

    // The word index starts at 1 and advances by 5 modulo 16: 1, 6, 11, then 16 becomes 0.
    StepG<5>(a, b, c, d, m[1] + 0xf61e2562u);
    StepG<9>(d, a, b, c, m[6] + 0xc040b340u);
    StepG<14>(c, d, a, b, m[11] + 0x265e5a51u);
    StepG<20>(b, c, d, a, m[0] + 0xe9b6c7aau);
    StepG<5>(a, b, c, d, m[5] + 0xd62f105du);
    StepG<9>(d, a, b, c, m[10] + 0x02441453u);
    StepG<14>(c, d, a, b, m[15] + 0xd8a1e681u);
    StepG<20>(b, c, d, a, m[4] + 0xe7d3fbc8u);
    StepG<5>(a, b, c, d, m[9] + 0x21e1cde6u);
    StepG<9>(d, a, b, c, m[14] + 0xc33707d6u);
    StepG<14>(c, d, a, b, m[3] + 0xf4d50d87u);
    StepG<20>(b, c, d, a, m[8] + 0x455a14edu);
    StepG<5>(a, b, c, d, m[13] + 0xa9e3e905u);
    StepG<9>(d, a, b, c, m[2] + 0xfcefa3f8u);
    StepG<14>(c, d, a, b, m[7] + 0x676f02d9u);
    StepG<20>(b, c, d, a, m[12] + 0x8d2a4c8au);

    // Here the index starts at 5 and advances by 3 modulo 16: 5, 8, 11, 14, then 17 becomes 1.
    StepH<4>(a, b, c, d, m[5] + 0xfffa3942u);
    StepH<11>(d, a, b, c, m[8] + 0x8771f681u);
    StepH<16>(c, d, a, b, m[11] + 0x6d9d6122u);
    StepH<23>(b, c, d, a, m[14] + 0xfde5380cu);
    StepH<4>(a, b, c, d, m[1] + 0xa4beea44u);
    StepH<11>(d, a, b, c, m[4] + 0x4bdecfa9u);
    StepH<16>(c, d, a, b, m[7] + 0xf6bb4b60u);
    StepH<23>(b, c, d, a, m[10] + 0xbebfbc70u);
    StepH<4>(a, b, c, d, m[13] + 0x289b7ec6u);
    StepH<11>(d, a, b, c, m[0] + 0xeaa127fau);
    StepH<16>(c, d, a, b, m[3] + 0xd4ef3085u);
    StepH<23>(b, c, d, a, m[6] + 0x04881d05u);
    StepH<4>(a, b, c, d, m[9] + 0xd9d4d039u);
    StepH<11>(d, a, b, c, m[12] + 0xe6db99e5u);
    StepH<16>(c, d, a, b, m[15] + 0x1fa27cf8u);
    StepH<23>(b, c, d, a, m[2] + 0xc4ac5665u);

    // Here it starts at 0 and advances by 7 modulo 16: 0, 7, 14, then 21 becomes 5.
    StepI<6>(a, b, c, d, m[0] + 0xf4292244u);
    StepI<10>(d, a, b, c, m[7] + 0x432aff97u);
    StepI<15>(c, d, a, b, m[14] + 0xab9423a7u);
    StepI<21>(b, c, d, a, m[5] + 0xfc93a039u);
    StepI<6>(a, b, c, d, m[12] + 0x655b59c3u);
    StepI<10>(d, a, b, c, m[3] + 0x8f0ccc92u);
    StepI<15>(c, d, a, b, m[10] + 0xffeff47du);
    StepI<21>(b, c, d, a, m[1] + 0x85845dd1u);
    StepI<6>(a, b, c, d, m[8] + 0x6fa87e4fu);
    StepI<10>(d, a, b, c, m[15] + 0xfe2ce6e0u);
    StepI<15>(c, d, a, b, m[6] + 0xa3014314u);
    StepI<21>(b, c, d, a, m[13] + 0x4e0811a1u);
    StepI<6>(a, b, c, d, m[4] + 0xf7537e82u);
    StepI<10>(d, a, b, c, m[11] + 0xbd3af235u);
    StepI<15>(c, d, a, b, m[2] + 0x2ad7d2bbu);
    StepI<21>(b, c, d, a, m[9] + 0xeb86d391u);

    // Adding the previous state chains the blocks and keeps the steps from simply being run
    // backwards from the result.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void Md5Init(Md5Context& context)
{
    context.state[0] = 0x67452301u;
    context.state[1] = 0xefcdab89u;
    context.state[2] = 0x98badcfeu;
    context.state[3] = 0x10325476u;
    // A zero count also marks pending as empty, so its bytes can stay uninitialised.
    context.byteCount = 0;
}

void Md5Absorb(Md5Context& context, const std::uint8_t* data, std::size_t length)
{
    // The fill level of pending is derived from the total, so it must be read before length is
    // added.
    std::size_t used = context.byteCount % 64;
    context.byteCount += length;

    if (used != 0) {
        // With 60 bytes held and 10 arriving, 4 complete the block, which is compressed, and the
        // other 6 end up at the start of pending.
        const std::size_t take = std::min<std::size_t>(64 - used, length);
        std::memcpy(context.pending + used, data, take);
        data += take;
        length -= take;
        // The block is still short and all input is stored; compressing now would hash bytes that
        // were never supplied.
        if (used + take < 64)
            return;
        Compress(context.state, context.pending);
    }
    // Full blocks are read straight from the caller's buffer, without a copy through pending.
    for (; length >= 64; data += 64, length -= 64)
        Compress(context.state, data);
    if (length != 0)
        std::memcpy(context.pending, data, length);
}

Md5Digest Md5Finish(Md5Context& context)
{
    // Taken before padding, which must not count towards the length. The product wraps modulo
    // 2^64, as MD5 defines the length.
    const std::uint64_t bitCount = context.byteCount * 8;
    std::size_t used = context.byteCount % 64;

    context.pending[used++] = 0x80;
    // The last 8 bytes of the final block hold the length. A 55-byte message gives used = 56 and
    // fits in one block; 56 bytes give 57, so this block is zero-filled and compressed and the
    // length goes into a second one.
    if (used > 56) {
        std::memset(context.pending + used, 0, 64 - used);
        Compress(context.state, context.pending);
        used = 0;
    }
    std::memset(context.pending + used, 0, 56 - used);
    // The low half of the bit count goes first, matching the little-endian order of the words.
    StoreLe32(context.pending + 56, static_cast<std::uint32_t>(bitCount));
    StoreLe32(context.pending + 60, static_cast<std::uint32_t>(bitCount >> 32));
    Compress(context.state, context.pending);

    Md5Digest digest;
    for (int i = 0; i < 4; ++i)
        StoreLe32(digest.data() + 4 * i, context.state[i]);
    return digest;
}

Md5Digest MD5(const std::uint8_t* data, std::size_t length)
{
    Md5Context context;
    Md5Init(context);
    Md5Absorb(context, data, length);
    return Md5Finish(context);
}

}  // namespace mavo
