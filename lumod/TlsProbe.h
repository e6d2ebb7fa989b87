#pragma once
// One look at the certificate a device presents, for a person to decide whether to trust it:
// a TLS handshake that verifies as the port would without a pin, and sends nothing after it.

#include "lumod/ServiceConfig.h"
#include "lumod/TlsLayer.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace lumo {

struct Probed {
    PresentedCertificate certificate;
    std::string refusal;  // why the port would refuse the device without a pin; empty: it trusts it
};

// Connects to the device at `address` (host order) and `port` with the port's TLS settings
// (its pins aside), within `limit`. Nothing, with the reason, when no certificate came.
std::optional<Probed> ProbeCertificate(std::uint32_t address, std::uint16_t port, TlsOptions options,
                                       std::chrono::seconds limit, std::string& error);

}  // namespace lumo
