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
    // Data bits and parity, where the application's end can carry them (a pseudo-terminal
    // cannot: the port's configured format holds there).
    std::optional<LineFormat> format;
    bool operator==(const LineSettings&) const = default;
};

// The modem control lines and break as the application set them, where its end has them.
struct ModemOutputs {
    bool dtr = true;
    bool rts = true;
    bool breakOn = false;
    bool operator==(const ModemOutputs&) const = default;
};

struct PortSettings {
    // The device, and what it is asked for: notify mode 0 nothing, 1 notifications, 2 those and
    // the lines' states every keep-alive interval.
    Mapping mapping{};
    PortOptions options;  // the protocol, format, hold, closing wait and TLS of the settings file
    int tcpPortBase = ServiceConfig::kDefaultTcpPortBase;
    std::optional<LineSettings> line;  // as the application last set it; none before it set any
    std::optional<ModemOutputs> outputs;  // none: the application's end has no modem lines
};

}  // namespace lumo
