#pragma once
// The port service's settings, from $XDG_CONFIG_HOME/lumo/lumod.conf: `key = value` lines.
//   tcp_port_base = 4000        serial port n of a device server is at TCP tcp_port_base + n
//   COM5.format = 7E1           data bits and parity for COM5 (an application cannot set them
//                               through a pseudo-terminal); the device's own setting otherwise
//   COM5.protocol = raw         rfc2217, raw or auto (the default): how COM5 talks to its device
//   metrics_file = PATH         the counters and link states for Prometheus (node_exporter's
//                               textfile collector), written every few seconds when changed
//   admin_group = lumo          the machine's service: members may change its mappings
//   port_group = dialout        the machine's service: members may open its ports
//   COM5.hold = 500             how long, in milliseconds, bytes written while COM5's device is
//                               away are kept for it (0: not at all); older ones are dropped
//   COM5.closing_wait = 30      after the last program closes COM5, how many seconds its last
//                               bytes have to reach the device (none: no wait; infinite: no
//                               limit), as setserial's closing_wait; what is left is dropped
//   COM5.tls = on               COM5's device speaks TLS (1.2 at least): nothing of the port's,
//                               not even a line setting, reaches a device that is not verified
//   COM5.tls_pin = sha256//B64  the device is trusted by the SHA-256 of its public key alone
//                               (as curl's --pinnedpubkey writes it; several joined by ';')
//   COM5.tls_ca = FILE          else PEM certificates its chain must lead to, and its
//                               certificate must name its address or COM5.tls_name = NAME;
//                               without either, the system's trust store
//   COM5.tls_cert = FILE        a client certificate for a device that asks for one, with its
//   COM5.tls_key = FILE         key, which must be a file no one else may read
// As text, and in the export format that also holds the mappings: lumod/ConfigFile.h.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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

struct ServiceConfig {
    static constexpr int kDefaultTcpPortBase = 4000;
    int tcpPortBase = kDefaultTcpPortBase;
    std::string metricsFile;  // none when empty
    std::string adminGroup = "lumo";
    std::string portGroup = "dialout";
    PortKindChoice portKind = PortKindChoice::Auto;
    std::map<int, PortOptions> ports;  // by COM number

    const PortOptions& Port(int com) const;
};

// "sha256//" and 44 characters of base64, the form of a 32-byte digest.
bool IsPin(std::string_view text);

// "7E1" and the like: data bits, then N, O, E, M or S; a stop-bit digit may follow.
std::optional<LineFormat> ParseLineFormat(std::string_view text);

}  // namespace lumo
