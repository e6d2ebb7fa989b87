/*
 * Fetches the certificate a device presents, for the port window to show. The service's settings
 * give the TCP port, the probe connects to it, and the answer is copied into the window's own
 * structure. Each failure returns nullopt with its reason in the error text.
 */
#include "app/DeviceCertificates.h"

#include "common/Ipv4Text.h"
#include "lumo/ServiceClient.h"
#include "lumo/SmallFiles.h"
#include "lumod/ConfigFile.h"
#include "lumod/TlsProbe.h"
#include "res/Strings.h"

namespace mavo {
namespace {

// As long as mavo port trust gives a device, handshake and all.
constexpr std::chrono::seconds kLookTime{10};

}  // namespace

std::optional<CertificateSeen> LookAtDeviceCertificate(std::uint32_t address, int serialPort,
                                                       const lumo::TlsOptions& tls, std::string& error)
{
    lumo::Reason scopeError;
    const lumo::ServiceLayout layout = lumo::ChosenLayout(scopeError);
    if (!scopeError.Empty()) {
        error = lumo::Worded(scopeError);
        return std::nullopt;
    }
    // The service reads its settings so: a bad line passed over, no file all defaults.
    std::string text;
    if (lumo::ReadSmallFile(layout.config, text) == lumo::ReadResult::Failed) {
        error = lumo::Worded({text::kReasonStoreUnreadable, {layout.config}});
        return std::nullopt;
    }
    // Collected because the parser asks for it, then dropped: bad lines do not stop the look.
    std::vector<lumo::ConfigProblem> passedOver;
    // The serial port number is added to the base: base 5000 and port 3 give 5003.
    const int tcpPort = lumo::ParseServiceConfig(text, passedOver).tcpPortBase + serialPort;
    const std::string device = FormatIp(address) + ":" + std::to_string(tcpPort);
    // Checked before the cast to 16 bits below, which would turn 65540 into 4.
    if (tcpPort < 1 || tcpPort > 65535) {
        error = device + ": no TCP port";
        return std::nullopt;
    }
    const std::optional<lumo::Probed> probed =
        lumo::ProbeCertificate(address, static_cast<std::uint16_t>(tcpPort), tls, kLookTime, error);
    if (!probed) {
        // The probe has left its reason in the error text; the device is put in front of it.
        error = device + ": " + error;
        return std::nullopt;
    }
    const lumo::PresentedCertificate& certificate = probed->certificate;
    // A refusal travels with the certificate instead of counting as a failure.
    return CertificateSeen{device,        certificate.subject,  certificate.issuer, certificate.validFrom,
                           certificate.validUntil, certificate.pin, probed->refusal};
}

}  // namespace mavo
