#pragma once
// Datagrams read from the socket in one go, in their order of arrival, each with the
// interface it came in on.

#include "scan/Datagrams.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace mavo {

struct DatagramBatch {
    // One read takes at most this many; a burst of answers takes a few reads.
    static constexpr std::size_t kCapacity = 64;

    struct Datagram {
        std::array<std::uint8_t, kReceiveBufferSize> bytes;
        std::ptrdiff_t length = -1;  // -1: the read failed or the datagram did not fit
        unsigned arrivedOn = 0;      // interface index, 0 when unknown
    };

    std::array<Datagram, kCapacity> datagrams;
    std::size_t count = 0;
};

}  // namespace mavo
