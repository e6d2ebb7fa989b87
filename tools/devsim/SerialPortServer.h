#pragma once
// The simulated devices' serial ports: each on TCP (base + port number) at its device's
// address, an RFC 2217 server whose serial line loops back what it is sent and whose lines are
// wired as a loopback plug's: DTR to DSR and DCD, RTS to CTS.

#include "tools/devsim/SimulatedDevice.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace mavo::devsim {

class SerialPortServer {
public:
    // Listens for every device whose address is on this machine; the others are reported in
    // `skipped`, one line each.
    SerialPortServer(const std::vector<SimulatedDevice>& devices, int tcpPortBase, bool verbose,
                     std::vector<std::string>& skipped);
    ~SerialPortServer();
    int Listening() const { return static_cast<int>(m_listeners.size()); }
    // Serves until `stop` is set.
    void Run(const std::atomic<bool>& stop);

private:
    struct Listener;
    struct Connection;
    void Accept(const Listener& listener);
    void Serve(Connection& connection);
    void AnswerComPort(Connection& connection);

    std::vector<std::unique_ptr<Listener>> m_listeners;
    std::vector<std::unique_ptr<Connection>> m_connections;
    bool m_verbose;
};

}  // namespace mavo::devsim
