/*
 * Plays the TCP side of serial port servers whose lines are looped back, so what a client writes
 * returns to it. The constructor opens a listening socket for each simulated port, and Run does
 * the rest in a single poll loop: it accepts clients, lets Serve read them and sends what has
 * gathered in Connection::out. Serve takes the Telnet stream apart byte by byte and passes
 * complete com-port commands to AnswerComPort. These methods only append to `out` or `delayed`;
 * the sending itself is left to Run. A connection that ended is marked by fd -1 and removed at the
 * end of the same turn.
 */
#include "tools/devsim/SerialPortServer.h"

#include "lumod/TelnetCodec.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mavo::devsim {

using namespace lumo::telnet;
using Clock = std::chrono::steady_clock;

// Owns its listening socket until the destructor closes it. The behaviour is copied to each
// connection accepted here.
struct SerialPortServer::Listener {
    int fd;
    SerialBehaviour behaviour;
    std::string name;  // address:port, for the log
};

// One client with its parser state and its simulated line. All of it starts afresh with each
// connection, so line settings do not outlive the client.
struct SerialPortServer::Connection {
    int fd;
    SerialBehaviour behaviour;
    std::string name;
    // Where the parser stands between two bytes. It is kept here because TCP may cut the stream
    // anywhere, even between IAC and its command.
    enum class State { Data, Iac, Option, Sub, SubIac } state = State::Data;
    std::uint8_t verb = 0;
    // Option byte, command byte, then the value, with doubled IACs already made single.
    std::string sub;
    std::string out;  // bytes for the client, in order
    // Every entry of a connection waits equally long, so the front one is always due first and Run
    // need look no further.
    std::deque<std::pair<Clock::time_point, std::string>> delayed;  // loopback waiting its turn
    // The line as a loopback plug wires it: DTR to DSR and DCD, RTS to CTS.
    bool dtr = false, rts = false, breakOn = false;
    std::uint8_t dataSize = 8, parity = 1, stopSize = 1;  // as RFC 2217 numbers them
    std::uint8_t modemMask = 0xFF;
};

namespace {

// Sent unasked at the start. The com-port option gets DO and not WILL, since the client is the one
// to offer it; a port without it says DONT in the same place.
std::string Negotiation(bool refuseComPort)
{
    const std::uint8_t bytes[] = {IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, DO, SGA, IAC,
                                  static_cast<std::uint8_t>(refuseComPort ? DONT : DO), COM_PORT_OPTION};
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

}  // namespace

// A port that cannot be opened does not stop the others: it is listed in `skipped` with the
// system's reason.
SerialPortServer::SerialPortServer(const std::vector<SimulatedDevice>& devices, int tcpPortBase, bool verbose,
                                   std::vector<std::string>& skipped)
    : m_verbose(verbose)
{
    for (const SimulatedDevice& device : devices) {
        // Ports count from 1, so a base of 4000 and two ports give 4001 and 4002. Devices can
        // share these numbers because each listens on its own address.
        for (int port = 1; port <= device.portCount; ++port) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            // device.ip is in host byte order; the socket wants network order.
            local.sin_addr.s_addr = htonl(device.ip);
            local.sin_port = htons(static_cast<std::uint16_t>(tcpPortBase + port));
            char address[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &local.sin_addr, address, sizeof address);
            const std::string name = std::string(address) + ":" + std::to_string(tcpPortBase + port);
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            const int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
                ::listen(fd, 4) != 0) {
                skipped.push_back(name + ": " + std::strerror(errno));
                if (fd >= 0)
                    ::close(fd);
                break;  // the device's other ports fail alike
            }
            m_listeners.push_back(std::make_unique<Listener>(Listener{fd, device.serial, name}));
        }
    }
}

// Run must have returned by now, as it uses the same lists without a lock. It drops closed
// connections itself, so those left here still hold an open fd.
SerialPortServer::~SerialPortServer()
{
    for (const auto& listener : m_listeners)
        ::close(listener->fd);
    for (const auto& connection : m_connections)
        ::close(connection->fd);
}

void SerialPortServer::Accept(const Listener& listener)
{
    // The listener does not block, so a client gone again between poll and here gives an error and
    // not a stalled loop.
    const int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    // Without this, small answers and single looped bytes could be held back to be sent together.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->behaviour = listener.behaviour;
    connection->name = listener.name;
    // A raw port speaks no Telnet; the client would take these bytes for serial data.
    if (!listener.behaviour.raw)
        connection->out = Negotiation(listener.behaviour.refuseComPort);
    if (m_verbose)
        std::fprintf(stderr, "serial port %s: connected\n", listener.name.c_str());
    m_connections.push_back(std::move(connection));
}

namespace {

// Each delta bit is its state bit shifted down by four: 0x80 for DCD gives 0x08.
constexpr std::uint8_t kCts = 0x10, kDsr = 0x20, kDcd = 0x80, kDeltaCts = 0x01, kDeltaDsr = 0x02, kDeltaDcd = 0x08;

// DTR alone gives 0xA0, RTS alone 0x10, both 0xB0.
std::uint8_t ModemState(bool dtr, bool rts)
{
    return static_cast<std::uint8_t>((rts ? kCts : 0) | (dtr ? kDsr | kDcd : 0));
}

// A subnegotiation of the com-port option for the client: `command` already the answer's number.
std::string ComPortMessage(std::uint8_t command, std::string_view value)
{
    std::string message{static_cast<char>(IAC), static_cast<char>(SB), static_cast<char>(COM_PORT_OPTION),
                        static_cast<char>(command)};
    // Only the value is escaped; the IACs that frame the message must stay single to be read as
    // commands.
    lumo::TelnetClient::Escape(reinterpret_cast<const std::uint8_t*>(value.data()), value.size(), message);
    message += static_cast<char>(IAC);
    message += static_cast<char>(SE);
    return message;
}

}  // namespace

// A command of the client's: settings taken and answered with what the line has now (a value
// of 0 asks for it), DTR and RTS wired back as a loopback plug does, each change of DSR, DCD or
// CTS told as RFC 2217's modem state.
void SerialPortServer::AnswerComPort(Connection& c)
{
    using lumo::ComPortCommand;
    namespace control = lumo::control;
    // Serve calls this only with at least two bytes in `sub`, so the command is there and
    // substr(2) cannot throw, though the value may be empty. The inner cast keeps a byte above 127
    // from turning negative.
    const auto command = static_cast<ComPortCommand>(static_cast<std::uint8_t>(c.sub[1]));
    const std::string value = c.sub.substr(2);
    const std::uint8_t first = value.empty() ? 0 : static_cast<std::uint8_t>(value[0]);
    // Commands without a case of their own are answered with the value they brought: a baud rate
    // of 00 01 C2 00 returns as the same four bytes and is not stored.
    std::string answer = value;
    // Taken before the switch changes DTR or RTS, to be compared with the state after it.
    const std::uint8_t modemBefore = ModemState(c.dtr, c.rts);
    // Data size 7 is kept and answered with 7; a later 0 leaves it alone and is answered with 7
    // again.
    const auto setting = [&](std::uint8_t& kept) {
        if (first != 0)
            kept = first;
        answer = std::string(1, static_cast<char>(kept));
    };
    switch (command) {
    case ComPortCommand::SetDataSize:
        setting(c.dataSize);
        break;
    case ComPortCommand::SetParity:
        setting(c.parity);
        break;
    case ComPortCommand::SetStopSize:
        setting(c.stopSize);
        break;
    case ComPortCommand::SetModemStateMask:
        // Here 0 is a value like others, not a question: it masks out every bit.
        c.modemMask = first;
        break;
    case ComPortCommand::SetControl:
        switch (first) {
        case control::kBreakOn:
        case control::kBreakOff:
            // The break is only remembered for the answer to value 4 and the log; looped data is
            // not touched by it.
            c.breakOn = first == control::kBreakOn;
            break;
        case control::kDtrOn:
        case control::kDtrOff:
            c.dtr = first == control::kDtrOn;
            break;
        case control::kRtsOn:
        case control::kRtsOff:
            c.rts = first == control::kRtsOn;
            break;
        case 4:  // the break state asked
            answer = std::string(1, static_cast<char>(c.breakOn ? control::kBreakOn : control::kBreakOff));
            break;
        case control::kRequestDtr:
            answer = std::string(1, static_cast<char>(c.dtr ? control::kDtrOn : control::kDtrOff));
            break;
        case control::kRequestRts:
            answer = std::string(1, static_cast<char>(c.rts ? control::kRtsOn : control::kRtsOff));
            break;
        // Other control values change nothing and are echoed.
        default:
            break;
        }
        break;
    default:
        break;
    }
    c.out += ComPortMessage(static_cast<std::uint8_t>(c.sub[1]) + lumo::kServerReplyOffset, answer);
    if (m_verbose)
        std::fprintf(stderr, "serial port %s: command %d value %d; line %d%c%d, DTR %s, RTS %s, break %s\n",
                     c.name.c_str(), c.sub[1], first, c.dataSize, "?NOEMS"[c.parity < 6 ? c.parity : 0], c.stopSize,
                     c.dtr ? "on" : "off", c.rts ? "on" : "off", c.breakOn ? "on" : "off");
    // With DTR switched on while RTS is off, the state goes from 0x00 to 0xA0. `changed` is 0xA0,
    // the deltas 0x0A, and the client is told 0xAA under the full mask. Setting DTR to what it
    // already is changes nothing and sends nothing.
    const std::uint8_t modem = ModemState(c.dtr, c.rts);
    const std::uint8_t changed = modem ^ modemBefore;
    if (!changed)
        return;
    const auto delta = static_cast<std::uint8_t>(((changed & kCts) ? kDeltaCts : 0) | ((changed & kDsr) ? kDeltaDsr : 0) |
                                                 ((changed & kDcd) ? kDeltaDcd : 0));
    const auto told = static_cast<char>((modem | delta) & c.modemMask);
    c.out += ComPortMessage(static_cast<std::uint8_t>(ComPortCommand::NotifyModemState) + lumo::kServerReplyOffset,
                            std::string(1, told));
}

// Reads what the client sent: com-port commands answered (AnswerComPort), data
// goes round the loop back to the client (unless the line drops it).
void SerialPortServer::Serve(Connection& c)
{
    std::uint8_t buffer[16384];
    // One read each turn, so a busy client cannot keep the others waiting. What is left in the
    // socket makes the next poll return at once.
    const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
    // 0 means that the client closed its side; EAGAIN only that nothing is there yet. Setting fd
    // to -1 leaves the removal to Run, which is still walking the list.
    if (got <= 0) {
        if (got == 0 || errno != EAGAIN) {
            ::close(c.fd);
            c.fd = -1;
        }
        return;
    }
    std::string loop;
    for (ssize_t i = 0; i < got; ++i) {
        const std::uint8_t byte = buffer[i];
        if (c.behaviour.raw) {
            loop += static_cast<char>(byte);
            continue;
        }
        switch (c.state) {
        case Connection::State::Data:
            if (byte == IAC)
                c.state = Connection::State::Iac;
            else
                loop += static_cast<char>(byte);
            break;
        case Connection::State::Iac:
            // Two-byte commands such as NOP end here; the branches below choose another state only
            // where more bytes belong to the command.
            c.state = Connection::State::Data;
            if (byte == IAC) {
                loop += static_cast<char>(IAC);
            } else if (byte >= WILL && byte <= DONT) {
                // WILL, WONT, DO and DONT have consecutive codes, hence the range test. The verb
                // is kept because the option byte may come with a later read.
                c.verb = byte;
                c.state = Connection::State::Option;
            } else if (byte == SB) {
                c.sub.clear();
                c.state = Connection::State::Sub;
            }
            break;
        case Connection::State::Option: {
            c.state = Connection::State::Data;
            // Known options get no reply, as Negotiation has already stated this side's position.
            // WONT and DONT get none either, and an unknown option is refused with the opposite
            // verb: WILL by DONT, DO by WONT.
            const bool known = byte == BINARY || byte == SGA || (byte == COM_PORT_OPTION && !c.behaviour.refuseComPort);
            if (!known && (c.verb == WILL || c.verb == DO)) {
                c.out += static_cast<char>(IAC);
                c.out += static_cast<char>(c.verb == WILL ? DONT : WONT);
                c.out += static_cast<char>(byte);
            }
            break;
        }
        case Connection::State::Sub:
            // An IAC here may be half of a doubled data byte or the start of the end; the next
            // byte decides.
            if (byte == IAC)
                c.state = Connection::State::SubIac;
            else if (c.sub.size() < 64)
                c.sub += static_cast<char>(byte);
            break;
        case Connection::State::SubIac:
            if (byte == IAC) {
                c.sub += static_cast<char>(IAC);
                c.state = Connection::State::Sub;
                break;
            }
            // Anything but a second IAC ends the subnegotiation. It is answered only if SE closed
            // it and both option and command are there; otherwise it is dropped.
            c.state = Connection::State::Data;
            if (byte == SE && c.sub.size() >= 2 && static_cast<std::uint8_t>(c.sub[0]) == COM_PORT_OPTION &&
                !c.behaviour.refuseComPort)
                AnswerComPort(c);
            break;
        }
    }
    // Comes after the parsing, so a line that drops its data still answers com-port commands.
    if (c.behaviour.drop || loop.empty())
        return;
    // The doubled IACs were made single while reading, so they are doubled again for the way back.
    std::string wire;
    if (c.behaviour.raw)
        wire = std::move(loop);
    else
        lumo::TelnetClient::Escape(reinterpret_cast<const std::uint8_t*>(loop.data()), loop.size(), wire);
    // Only data waits, already in its wire form; answers to commands went to `out` without delay.
    if (c.behaviour.delayMs > 0)
        c.delayed.emplace_back(Clock::now() + std::chrono::milliseconds(c.behaviour.delayMs), std::move(wire));
    else
        c.out += wire;
}

// `stop` is looked at once a turn, and poll waits 200 ms at most, so that is about how long an
// idle server takes to end.
void SerialPortServer::Run(const std::atomic<bool>& stop)
{
    while (!stop) {
        // Rebuilt each turn with the listeners first, then the connections in list order:
        // connection i is entry m_listeners.size() + i.
        std::vector<pollfd> watch;
        for (const auto& listener : m_listeners)
            watch.push_back({listener->fd, POLLIN, 0});
        int timeoutMs = 200;
        const Clock::time_point now = Clock::now();
        for (const auto& connection : m_connections) {
            while (!connection->delayed.empty() && connection->delayed.front().first <= now) {
                connection->out += connection->delayed.front().second;
                connection->delayed.pop_front();
            }
            // The cast cuts off the fraction, so 1 is added: 2.6 ms left becomes 3. Rounded down,
            // poll would wake too early and spin until the data is due.
            if (!connection->delayed.empty())
                timeoutMs = std::min<int>(timeoutMs, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                          connection->delayed.front().first - now)
                                                                          .count()) + 1);
            // A client that does not read holds up its own loop, not the others.
            const short events = static_cast<short>((connection->out.size() < (1 << 20) ? POLLIN : 0) |
                                                    (connection->out.empty() ? 0 : POLLOUT));
            // POLLOUT is asked for only with something to send, since an idle socket is nearly
            // always writable and poll would never wait.
            watch.push_back({connection->fd, events, 0});
        }
        if (::poll(watch.data(), watch.size(), timeoutMs) < 0)
            continue;
        for (std::size_t i = 0; i < m_listeners.size(); ++i)
            if (watch[i].revents & POLLIN)
                Accept(*m_listeners[i]);
        // Accept may have added connections that this poll did not watch. They stand at the end,
        // so the earlier indices still match, and the bound leaves the new ones to the next turn.
        for (std::size_t i = 0; i < m_connections.size() && m_listeners.size() + i < watch.size(); ++i) {
            Connection& connection = *m_connections[i];
            const short revents = watch[m_listeners.size() + i].revents;
            // A hang-up or error goes to Serve as well, where recv reports it and the connection
            // is closed.
            if (revents & (POLLIN | POLLHUP | POLLERR))
                Serve(connection);
            // Tried without waiting for POLLOUT, so an answer made by Serve just now leaves in the
            // same turn. The fd is tested because Serve may have closed it.
            if (connection.fd >= 0 && !connection.out.empty()) {
                // MSG_NOSIGNAL makes a vanished client an error to handle here, not a SIGPIPE that
                // ends the process. A partial send removes only what went out; after EAGAIN all of
                // it stays for later.
                const ssize_t sent = ::send(connection.fd, connection.out.data(), connection.out.size(), MSG_NOSIGNAL);
                if (sent > 0)
                    connection.out.erase(0, static_cast<std::size_t>(sent));
                else if (sent < 0 && errno != EAGAIN) {
                    ::close(connection.fd);
                    connection.fd = -1;
                }
            }
        }
        // Only after the loop: removing one earlier would shift the indices against `watch`.
        std::erase_if(m_connections, [](const auto& connection) { return connection->fd < 0; });
    }
}

}  // namespace mavo::devsim
