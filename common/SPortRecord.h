#pragma once
// One COM port of the port table, or one discovered device of the device table.

#include <cstdint>

namespace mavo {

struct SPortRecord {
    std::int32_t nState = 0;
    std::uint8_t byMac[6] = {};
    std::uint32_t dwIp = 0;  // host order, first octet in the most significant byte
    std::int32_t nCom = 0;
    std::int32_t nDevicePort = 0;
    std::int32_t nKeepAlive = 0;
    std::int32_t nNotifyMode = 0;
};

}  // namespace mavo
