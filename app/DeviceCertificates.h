#pragma once
// The port window's look at a TLS device's certificate, made as mavo port trust makes it: the
// device's TCP port from the port service's settings, and the service's own probe.

#include "ports/CertificateLook.h"

namespace mavo {

// A CertificateLook.
std::optional<CertificateSeen> LookAtDeviceCertificate(std::uint32_t address, int serialPort,
                                                       const lumo::TlsOptions& tls, std::string& error);

}  // namespace mavo
