#pragma once
// A device server as the simulator plays it: what it is, and how it misbehaves.

#include "scan/Datagrams.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mavo::devsim {

// How one device answers one kind of request.
struct Behaviour {
    bool silent = false;
    bool wrongDigest = false;
    bool staleChallenge = false;  // answers with the challenge of the request before
    int lengthChange = 0;         // -1 cuts the last byte, +1 adds one
    bool wrongType = false;
    bool duplicate = false;
    bool wrongMac = false;  // temporary-IP echo names another MAC
    int delayMs = 0;
};

// How the device's serial ports behave behind their RFC 2217 server.
struct SerialBehaviour {
    bool drop = false;          // the line loses what it is sent: nothing comes back
    int delayMs = 0;            // what comes back comes this much later
    bool refuseComPort = false; // Telnet, but COM-PORT-OPTION refused
    bool raw = false;           // no Telnet at all: a plain TCP server
};

struct SimulatedDevice {
    std::vector<std::uint8_t> name;  // the raw bytes put on the wire, at most 40
    MacAddress mac{};
    std::uint32_t ip = 0;  // host order
    std::uint8_t portCount = 1;
    Behaviour discovery;
    Behaviour tempIp;
    SerialBehaviour serial;
};

// Parses "NAME;MAC;IP;PORTS[;FAULT,FAULT...]". NAME is UTF-8 text sent in code page 936,
// or "utf8:TEXT" sent as it is, or "hex:4142..." for raw bytes. FAULTs: silent,
// wrong-digest, stale, short, long, wrong-type, duplicate, delay=MS, and with the prefix
// "tempip:" the same for temporary-IP requests, plus tempip:wrong-mac; and for the serial
// ports serial:drop, serial:delay=MS, serial:refuse (no COM-PORT-OPTION), serial:raw (no Telnet).
// Returns false with a reason in error.
bool ParseDevice(const std::string& description, SimulatedDevice& device, std::string& error);

// Devices named dev00001 and up, MACs 02:00:00:... and addresses 10.201.0.1 and up.
std::vector<SimulatedDevice> GenerateDevices(int count);

}  // namespace mavo::devsim
