#pragma once
// Device names arrive as multibyte text; the list shows them as UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>

namespace mavo {

// The name is the bytes up to the first zero byte, or all of them when there is none.
std::string DecodeDeviceName(const std::uint8_t* bytes, std::size_t fieldSize);

bool IsValidUtf8(const std::uint8_t* bytes, std::size_t length);

}  // namespace mavo
