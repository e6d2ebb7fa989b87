#pragma once
// mavo port trust's question in the window: one look at the certificate a TLS device presents,
// for the operator to decide whether the port is to trust its key.

#include "lumo/PortOptions.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace mavo {

// What a device presented. Its texts come off the network: words to show, never markup.
struct CertificateSeen {
    std::string device;  // address:TCP port
    std::string subject;
    std::string issuer;
    std::string validFrom;
    std::string validUntil;
    std::string pin;      // "sha256//" and the base64 of its key's SHA-256
    std::string refusal;  // why the port would refuse it without a pin; empty: it trusts it
};

// Connects once to the device that serves `serialPort` at `address` (host order), with these
// TLS settings (their pins aside), and sends nothing after the handshake: what it presented;
// nothing, with why in `error`. It may take its whole time-out: call it off the window's thread.
using CertificateLook =
    std::function<std::optional<CertificateSeen>(std::uint32_t address, int serialPort, const lumo::TlsOptions& tls,
                                                 std::string& error)>;

// What the device presented and whether the port trusts it without a pin, in the window's words.
std::string CertificateText(const CertificateSeen& seen);

}  // namespace mavo
