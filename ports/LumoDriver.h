#pragma once
// The four calls of the virtual serial port driver library, as the port table makes them.

#include "lumo/Reason.h"
#include "lumo/lumo.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace mavo {

class LumoDriver {
public:
    virtual ~LumoDriver() = default;
    virtual int InitLumoDriver(std::uintptr_t window) = 0;
    // The address comes and goes in network byte order.
    virtual int GetLumoPort(int com, std::uint32_t* address, int* devicePort, int* notifyMode, int* keepAlive,
                            int* reserved) = 0;
    virtual int SetLumoPort(int com, std::uint32_t address, int devicePort, int notifyMode, int keepAlive,
                            int reserved0, int reserved1) = 0;
    virtual int DeleteLumoPort(int com) = 0;
    // The port service's link states (see lumo::ParseStatus); nothing when no service answers or
    // the library cannot tell.
    virtual std::optional<std::string> LinkStates() { return std::nullopt; }
    // The port's settings in force (GetLumoPortSettings's text); nothing when none answers.
    virtual std::optional<std::string> PortSettings(int /*com*/) { return std::nullopt; }
    // SetLumoPortSettings: LUMO_OK or an error (LastReason says why).
    virtual int SetPortSettings(int /*com*/, const std::string& /*text*/) { return LUMO_STORE_ERROR; }
    // Why the last call failed; empty when the library cannot say.
    virtual lumo::Reason LastReason() { return {}; }
};

// What a failed initialisation tells the user: the cause alone when it is known and
// reinstalling would not help, else the fixed advice to reinstall, followed by the cause.
std::string DriverInitFailureText(const lumo::Reason& reason);

// The driver library loaded at run time; null when it cannot be found or lacks a function,
// which counts as a failed initialisation.
std::unique_ptr<LumoDriver> LoadLumoLibrary(const std::string& fileName = LUMO_LIBRARY_NAME);

}  // namespace mavo
