#pragma once
// The client side of Telnet (RFC 854) with Com Port Control (RFC 2217), as a virtual serial
// port speaks it to a device server: what comes from the network is split into serial data
// and the server's answers; what goes to it is escaped, and line settings become commands.
// Bytes only: no sockets, no clocks.

#include <cstddef>
#include <cstdint>
#include "lumod/SavedFields.h"

#include <string>
#include <vector>

namespace lumo {

namespace telnet {
constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr std::uint8_t BINARY = 0, SGA = 3, COM_PORT_OPTION = 44;
}  // namespace telnet

// RFC 2217 commands, client to server; the server answers with the same number plus 100.
enum class ComPortCommand : std::uint8_t {
    Signature = 0,
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    NotifyLineState = 6,
    NotifyModemState = 7,
    FlowControlSuspend = 8,
    FlowControlResume = 9,
    SetLineStateMask = 10,
    SetModemStateMask = 11,
    PurgeData = 12,
};
constexpr std::uint8_t kServerReplyOffset = 100;

// SET-CONTROL values this client sends.
namespace control {
constexpr std::uint8_t kNoFlowControl = 1, kXonXoff = 2, kHardware = 3;
constexpr std::uint8_t kBreakOn = 5, kBreakOff = 6;
constexpr std::uint8_t kRequestDtr = 7, kDtrOn = 8, kDtrOff = 9, kRequestRts = 10, kRtsOn = 11, kRtsOff = 12;
constexpr std::uint8_t kInboundNone = 14, kInboundXonXoff = 15, kInboundHardware = 16;
}  // namespace control

enum class Parity : std::uint8_t { None = 1, Odd = 2, Even = 3, Mark = 4, Space = 5 };
enum class StopBits : std::uint8_t { One = 1, Two = 2, OneAndHalf = 3 };

// One subnegotiation of the server's, decoded: which command it answers and its value.
struct ServerNotice {
    std::uint8_t command = 0;  // 100 and up
    std::uint32_t value = 0;   // the baud rate's four bytes, or the one byte of the others
};

class TelnetClient {
public:
    // A subnegotiation longer than this is cut (its tail dropped): memory stays bounded
    // whatever a server sends.
    static constexpr std::size_t kMaxSubnegotiation = 64;

    // What the client asks for once connected: BINARY both ways, SUPPRESS-GO-AHEAD and
    // COM-PORT-OPTION.
    std::string Greeting();

    // Takes bytes from the network: serial data is appended to `data`, Telnet answers owed
    // to the server to `reply`, and the server's com-port notices to `notices`.
    void Receive(const std::uint8_t* bytes, std::size_t length, std::string& data, std::string& reply,
                 std::vector<ServerNotice>& notices);

    // Serial data for the wire: every 0xFF doubled.
    static void Escape(const std::uint8_t* bytes, std::size_t length, std::string& out);
    // How many of `bytes` lie whole in the first `written` bytes of what Escape made of them:
    // a 0xFF whose double did not follow never reached the server as data.
    static std::size_t WholeIn(const std::uint8_t* bytes, std::size_t length, std::size_t written);

    static std::string Command(ComPortCommand command, std::uint8_t value);
    static std::string SetBaudRate(std::uint32_t baud);

    bool SawTelnet() const { return m_bSawTelnet; }
    // The server agreed to COM-PORT-OPTION; or it refused it.
    bool ComPortAgreed() const { return m_us[kComPort]; }
    bool ComPortRefused() const { return m_bComPortRefused; }
    std::uint8_t LineState() const { return m_lineState; }
    std::uint8_t ModemState() const { return m_modemState; }

    // Where the conversation stands, a command half read among it, for a successor.
    void Save(SavedFields& fields) const;
    bool Restore(const SavedFields& fields);

private:
    enum class State { Data, Iac, Option, Subnegotiation, SubnegotiationIac };
    enum Known { kBinary, kSga, kComPort, kKnownCount };
    static int KnownIndex(std::uint8_t option);
    void Negotiate(std::uint8_t verb, std::uint8_t option, std::string& reply);
    void EndSubnegotiation(std::vector<ServerNotice>& notices);

    State m_state = State::Data;
    std::uint8_t m_verb = 0;
    std::string m_sub;  // option byte first, cut at kMaxSubnegotiation
    // Per known option: enabled on our side (WILL) and the server's (DO), and whether we asked.
    bool m_us[kKnownCount] = {};
    bool m_him[kKnownCount] = {};
    bool m_askedWill[kKnownCount] = {};
    bool m_askedDo[kKnownCount] = {};
    bool m_bSawTelnet = false;
    bool m_bComPortRefused = false;
    std::uint8_t m_lineState = 0;
    std::uint8_t m_modemState = 0;
};

}  // namespace lumo
