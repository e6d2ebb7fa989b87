#pragma once
// The service's counters and link states for Prometheus, in its text exposition format 0.0.4,
// as node_exporter's textfile collector reads them from a file. Every series carries the labels
// `com` ("COM5") and `device` ("192.168.1.10:4002", empty when the port reaches no TCP port):
//   lumod_port_bytes_total{...,direction="to_device"|"from_device"}   counter
//   lumod_port_dropped_bytes_total{...,reason="stale"|"full"}         counter
//   lumod_port_connects_total{...}, lumod_port_disconnects_total{...} counters
//   lumod_port_link_state{...,state="rfc2217"}                        gauge, 1 for the port's
//                                                                     state, 0 for each other

#include "lumo/ServiceProtocol.h"

#include <map>
#include <optional>
#include <string>

namespace lumo {

// The whole text, ports in the order of their numbers.
std::string FormatMetrics(const std::map<int, PortStatus>& ports);

// The file the collector reads. It is replaced whole, never written in place, so the collector
// never reads half a file: the text goes to a temporary file beside it (a name the collector,
// which reads *.prom alone, passes over), mode 0644, which is then renamed over it.
class MetricsFile {
public:
    explicit MetricsFile(std::string path) : m_path(std::move(path)) {}

    // Writes `text` unless it is what this object last wrote. Answers false with the reason in
    // `error` when the file could not be replaced; the next call tries again.
    bool Update(const std::string& text, std::string& error);

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::optional<std::string> m_written;
};

}  // namespace lumo
