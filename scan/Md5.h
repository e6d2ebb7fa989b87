#pragma once
// The program's own MD5 (RFC 1321): replies are authenticated with it.

#include <array>
#include <cstddef>
#include <cstdint>

namespace mavo {

using Md5Digest = std::array<std::uint8_t, 16>;

struct Md5Context {
    std::uint32_t state[4];
    std::uint64_t byteCount;  // 64 bits: messages beyond 2^32 bits must pad correctly
    std::uint8_t pending[64];
};

void Md5Init(Md5Context& context);
void Md5Absorb(Md5Context& context, const std::uint8_t* data, std::size_t length);
Md5Digest Md5Finish(Md5Context& context);

// One pass over a contiguous buffer.
Md5Digest MD5(const std::uint8_t* data, std::size_t length);

}  // namespace mavo
