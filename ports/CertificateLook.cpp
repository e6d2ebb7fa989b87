#include "ports/CertificateLook.h"

#include "common/Substitute.h"
#include "res/Strings.h"

namespace mavo {

std::string CertificateText(const CertificateSeen& seen)
{
    return Substitute(Tr(text::kCertificateSeen),
                      {seen.device, seen.subject, seen.issuer, seen.validFrom, seen.validUntil, seen.pin}) +
           "\n" +
           (seen.refusal.empty() ? Tr(text::kCertificateTrusted) : Substitute(Tr(text::kCertificateRefused), {seen.refusal}));
}

}  // namespace mavo
