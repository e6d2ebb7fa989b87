#pragma once
// A port's settings in lumod.conf, its COMn. keys, as the port service, mavo and the window hold
// them. How each value is read: lumo/PortValues.h.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumo {

enum class LinkProtocol { Auto, Rfc2217, Raw };
// What programs open as the port: a character device served here wherever this service can
// serve one (auto), else a pseudo-terminal.
enum class PortKindChoice { Auto, Device, Pty };

struct LineFormat {
    std::uint8_t dataBits;  // 5 to 8
    std::uint8_t parity;    // as RFC 2217 numbers it: 1 none, 2 odd, 3 even, 4 mark, 5 space
    bool operator==(const LineFormat&) const = default;
};

struct TlsOptions {
    bool on = false;
    std::string ca;                 // PEM file; none: the system's store (unless pinned)
    std::string name;               // the name the certificate must carry instead of the address
    std::vector<std::string> pins;  // "sha256//" and the base64 of a public key's SHA-256
    std::string cert;
    std::string key;
    bool operator==(const TlsOptions&) const = default;
};

struct PortOptions {
    // Shorter than the time-out of request-answer masters (Modbus masters commonly wait 1 s):
    // no request outlives the one who asked it.
    static constexpr std::chrono::milliseconds kDefaultHold{500};
    static constexpr std::chrono::milliseconds kMaxHold{3600 * 1000};

    // The tty layer's own default.
    static constexpr std::chrono::seconds kDefaultClosingWait{30};
    static constexpr std::chrono::seconds kMaxClosingWait{24 * 3600};

    std::optional<LineFormat> format;
    LinkProtocol protocol = LinkProtocol::Auto;
    std::chrono::milliseconds hold = kDefaultHold;
    std::optional<std::chrono::seconds> closingWait = kDefaultClosingWait;  // none: no limit
    TlsOptions tls;
    std::optional<PortKindChoice> kind;  // none: the service's port_kind
    bool operator==(const PortOptions&) const = default;
};

}  // namespace lumo
