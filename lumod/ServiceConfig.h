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

#include "lumo/PortOptions.h"

#include <map>
#include <string>

namespace lumo {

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

}  // namespace lumo
