// Prints the service's metrics for known ports, for Prometheus' own parser to read.

#include "lumod/MetricsFile.h"

#include <iostream>

int main()
{
    using namespace lumo;
    PortStatus busy;
    busy.state = std::string(LinkStateName(LinkState::Rfc2217));
    busy.device = "192.168.1.10:4002";
    busy.toDevice = 1'234'567;
    busy.fromDevice = 89;
    busy.droppedStale = 45;
    busy.droppedFull = 3;
    busy.droppedClosed = 9;
    busy.connects = 2;
    busy.disconnects = 1;
    PortStatus away;
    away.state = std::string(LinkStateName(LinkState::Unreachable));
    away.device = "odd \"name\" \\ with\na line break";
    away.toDevice = 9'007'199'254'740'993;  // past what a double holds exactly
    PortStatus idle;
    idle.state = std::string(LinkStateName(LinkState::NoApplication));
    std::cout << FormatMetrics({{5, busy}, {12, away}, {256, idle}});
}
