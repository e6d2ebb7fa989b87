#pragma once
// What a port's link is to carry and how, kept by the port's bridge alone: the device link and
// the session over it read it there, so that a change holds at once and no copy of it is left
// behind. Whoever changes it tells them what changed.

#include "lumo/LumoStore.h"
#include "lumod/ServiceConfig.h"
#include "lumod/TelnetCodec.h"

#include <cstdint>
#include <optional>

namespace lumo {

// What the application set on its port, as RFC 2217 carries it.
struct LineSettings {
    std::uint32_t baud = 0;
    std::uint8_t stopBits = 1;
    std::uint8_t outboundFlow = control::kNoFlowControl;
    std::uint8_t inboundFlow = control::kInboundNone;
    bool operator==(const LineSettings&) const = default;
};

struct PortSettings {
    // The device, and what it is asked for: notify mode 0 nothing, 1 notifications, 2 those and
    // the lines' states every keep-alive interval.
    Mapping mapping{};
    PortOptions options;  // the protocol, format, hold, closing wait and TLS of the settings file
    int tcpPortBase = ServiceConfig::kDefaultTcpPortBase;
    std::optional<LineSettings> line;  // as the application last set it; none before it set any
};

}  // namespace lumo
