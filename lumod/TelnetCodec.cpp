/*
 * Splits what a Telnet server sends into serial data, answers owed and com-port notices, and
 * builds the escaped data and commands that go the other way. Receive is a state machine fed one
 * byte at a time; its state lives in members, so a command may be cut between calls at any byte.
 * Finished option commands go to Negotiate, which weighs them against the requests Greeting noted,
 * and finished subnegotiations to EndSubnegotiation. Save and Restore move that whole state to
 * another instance.
 */
#include "lumod/TelnetCodec.h"

namespace lumo {

using namespace telnet;

namespace {

void Put(std::string& out, std::uint8_t verb, std::uint8_t option)
{
    out += static_cast<char>(IAC);
    out += static_cast<char>(verb);
    out += static_cast<char>(option);
}

std::string Subnegotiation(ComPortCommand command, const std::uint8_t* value, std::size_t length)
{
    std::string out{static_cast<char>(IAC), static_cast<char>(SB), static_cast<char>(COM_PORT_OPTION),
                     static_cast<char>(command)};
    // Only the value is escaped, not the frame: a bare 0xFF in it would read as a command. Baud
    // 65280 is 00 00 FF 00 and goes out as 00 00 FF FF 00.
    TelnetClient::Escape(value, length, out);
    out += static_cast<char>(IAC);
    out += static_cast<char>(SE);
    return out;
}

}  // namespace

// The index into the per-option flag arrays, or -1 for an unknown option, which must be ruled out
// before indexing.
int TelnetClient::KnownIndex(std::uint8_t option)
{
    switch (option) {
    case BINARY:
        return kBinary;
    case SGA:
        return kSga;
    case COM_PORT_OPTION:
        return kComPort;
    default:
        return -1;
    }
}

std::string TelnetClient::Greeting()
{
    std::string out;
    for (const Known option : {kBinary, kSga}) {
        const std::uint8_t code = option == kBinary ? BINARY : SGA;
        // Noted as asked so that Negotiate takes the server's DO or WILL as the answer and does
        // not reply to it again.
        m_askedWill[option] = true;
        Put(out, WILL, code);
        m_askedDo[option] = true;
        Put(out, DO, code);
    }
    // Only WILL for this one: the server is never asked to be the com-port client, and Negotiate
    // refuses if it offers.
    m_askedWill[kComPort] = true;
    Put(out, WILL, COM_PORT_OPTION);
    return out;
}

void TelnetClient::Escape(const std::uint8_t* bytes, std::size_t length, std::string& out)
{
    out.reserve(out.size() + length);
    for (std::size_t i = 0; i < length; ++i) {
        out += static_cast<char>(bytes[i]);
        if (bytes[i] == IAC)
            out += static_cast<char>(IAC);
    }
}

// Adds up the escaped size byte by byte until it passes `written`. For 41 FF 42 the ends are 1, 3
// and 4, so `written` 2 gives 1 whole byte and `written` 3 gives 2.
std::size_t TelnetClient::WholeIn(const std::uint8_t* bytes, std::size_t length, std::size_t written)
{
    std::size_t whole = 0;
    for (std::size_t end = 0; whole < length; ++whole) {
        end += bytes[whole] == IAC ? 2 : 1;
        if (end > written)
            break;
    }
    return whole;
}

std::string TelnetClient::Command(ComPortCommand command, std::uint8_t value)
{
    return Subnegotiation(command, &value, 1);
}

std::string TelnetClient::SetBaudRate(std::uint32_t baud)
{
    // High byte first, whatever the machine's own order: 115200 becomes 00 01 C2 00.
    const std::uint8_t value[4] = {static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
                                   static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)};
    return Subnegotiation(ComPortCommand::SetBaudRate, value, sizeof value);
}

void TelnetClient::Receive(const std::uint8_t* bytes, std::size_t length, std::string& data, std::string& reply,
                           std::vector<ServerNotice>& notices)
{
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t byte = bytes[i];
        switch (m_state) {
        case State::Data:
            if (byte == IAC)
                m_state = State::Iac;
            else
                data += static_cast<char>(byte);
            break;
        case State::Iac:
            // Set first, so that a command handled by no branch below simply returns to data.
            m_state = State::Data;
            if (byte == IAC) {
                data += static_cast<char>(IAC);
            } else if (byte >= WILL && byte <= DONT) {
                // The range tested, 251 to 254, holds just WILL, WONT, DO and DONT; the option
                // byte is still to come, perhaps in a later call.
                m_verb = byte;
                m_state = State::Option;
            } else if (byte == SB) {
                m_sub.clear();
                m_state = State::Subnegotiation;
            }
            // Any other command (NOP, GA, a stray SE...) carries nothing for a serial line.
            break;
        case State::Option:
            // Set only by a finished option command or subnegotiation; a doubled 0xFF in the data
            // does not count.
            m_bSawTelnet = true;
            Negotiate(m_verb, byte, reply);
            m_state = State::Data;
            break;
        case State::Subnegotiation:
            // IAC is looked for even when m_sub is full, so an overlong subnegotiation still ends
            // at its IAC SE and the data after it is not lost.
            if (byte == IAC)
                m_state = State::SubnegotiationIac;
            else if (m_sub.size() < kMaxSubnegotiation)
                m_sub += static_cast<char>(byte);
            break;
        case State::SubnegotiationIac:
            if (byte == IAC) {
                if (m_sub.size() < kMaxSubnegotiation)
                    m_sub += static_cast<char>(IAC);
                m_state = State::Subnegotiation;
            } else if (byte == SE) {
                m_bSawTelnet = true;
                EndSubnegotiation(notices);
                m_state = State::Data;
            } else {
                // A command inside a subnegotiation ends it unfinished; the command still counts.
                m_state = State::Iac;
                // Has the loop read this byte again in the Iac state. At i = 0, when the IAC came
                // with the previous call, the unsigned index wraps and the loop's ++i brings it
                // back to 0.
                --i;
            }
            break;
        }
    }
}

// Loop-free negotiation: an answer only when the option's state changes, and every option
// this client does not know is refused.
void TelnetClient::Negotiate(std::uint8_t verb, std::uint8_t option, std::string& reply)
{
    const int known = KnownIndex(option);
    // The server acting as the com-port client is not something this side supports.
    const bool theirsKnown = known == kBinary || known == kSga;
    switch (verb) {
    case WILL:
        if (!theirsKnown) {
            Put(reply, DONT, option);
        } else if (!m_him[known]) {
            // A WILL that answers our DO settles the matter; only an unprompted one is owed a DO.
            m_him[known] = true;
            if (!m_askedDo[known])
                Put(reply, DO, option);
        }
        // The request is answered either way, so a later WILL, after a WONT, counts as the
        // server's own and gets its DO.
        if (theirsKnown)
            m_askedDo[known] = false;
        break;
    case WONT:
        if (theirsKnown) {
            if (m_him[known]) {
                m_him[known] = false;
                Put(reply, DONT, option);
            }
            m_askedDo[known] = false;
        }
        break;
    case DO:
        if (known < 0) {
            Put(reply, WONT, option);
        } else {
            // Mirrors the WILL case for our side: silent when the DO answers our WILL, and when
            // the option is already on.
            if (!m_us[known]) {
                m_us[known] = true;
                if (!m_askedWill[known])
                    Put(reply, WILL, option);
            }
            m_askedWill[known] = false;
            if (known == kComPort)
                m_bComPortRefused = false;
        }
        break;
    case DONT:
        // An unknown option is never on here, so a DONT for it changes nothing and gets no answer.
        if (known >= 0) {
            if (m_us[known]) {
                m_us[known] = false;
                Put(reply, WONT, option);
            }
            m_askedWill[known] = false;
            // Tells a refusal from an answer that has not come yet, as m_us is false in both
            // cases; a later DO takes it back.
            if (known == kComPort)
                m_bComPortRefused = true;
        }
        break;
    default:
        break;
    }
}

void TelnetClient::EndSubnegotiation(std::vector<ServerNotice>& notices)
{
    // m_sub holds the option, the command, then the value, with framing and doubling already
    // removed. Anything too short to name a command is dropped.
    if (m_sub.size() < 2 || static_cast<std::uint8_t>(m_sub[0]) != COM_PORT_OPTION)
        return;
    ServerNotice notice;
    notice.command = static_cast<std::uint8_t>(m_sub[1]);
    const auto byteAt = [this](std::size_t at) { return static_cast<std::uint8_t>(m_sub[at]); };
    const std::uint8_t baudReply = kServerReplyOffset + static_cast<std::uint8_t>(ComPortCommand::SetBaudRate);
    // Six bytes are the option, the command and four of value: 2C 65 00 00 25 80 is command 101
    // with 9600 baud. With no value byte at all, the value stays 0.
    if (notice.command == baudReply && m_sub.size() >= 6)
        notice.value = (std::uint32_t{byteAt(2)} << 24) | (std::uint32_t{byteAt(3)} << 16) |
                       (std::uint32_t{byteAt(4)} << 8) | byteAt(5);
    else if (m_sub.size() >= 3)
        notice.value = byteAt(2);
    // The latest line state, and the modem state below, is also kept for the getters, besides the
    // notice.
    if (notice.command == kServerReplyOffset + static_cast<std::uint8_t>(ComPortCommand::NotifyLineState))
        m_lineState = static_cast<std::uint8_t>(notice.value);
    if (notice.command == kServerReplyOffset + static_cast<std::uint8_t>(ComPortCommand::NotifyModemState))
        m_modemState = static_cast<std::uint8_t>(notice.value);
    notices.push_back(notice);
}

namespace {

// Bit n is the flag at index n of Known, so {true, false, true} gives 5. The order of Known is
// thereby part of what is saved.
std::uint64_t Bits(const bool (&flags)[3])
{
    return (flags[0] ? 1u : 0u) | (flags[1] ? 2u : 0u) | (flags[2] ? 4u : 0u);
}

void SetBits(bool (&flags)[3], std::uint64_t bits)
{
    for (int each = 0; each < 3; ++each)
        flags[each] = bits & (1u << each);
}

}  // namespace

void TelnetClient::Save(SavedFields& fields) const
{
    // Bits, SetBits and the limit of 7 in Restore are all made for three options; a fourth must
    // change them together.
    static_assert(kKnownCount == 3);
    // Saved as the enumerator's number, so reordering State would change what a successor reads.
    fields.Put("telnet.state", static_cast<std::uint64_t>(m_state));
    fields.Put("telnet.verb", m_verb);
    fields.PutBytes("telnet.sub", m_sub);
    fields.Put("telnet.us", Bits(m_us));
    fields.Put("telnet.him", Bits(m_him));
    fields.Put("telnet.asked_will", Bits(m_askedWill));
    fields.Put("telnet.asked_do", Bits(m_askedDo));
    fields.Put("telnet.saw", m_bSawTelnet);
    fields.Put("telnet.com_port_refused", m_bComPortRefused);
    fields.Put("telnet.line", m_lineState);
    fields.Put("telnet.modem", m_modemState);
}

// Reads and checks every field before it changes a member, so that false leaves the client as it
// was.
bool TelnetClient::Restore(const SavedFields& fields)
{
    // The limit is State's last enumerator; one added after it must take its place here.
    const auto state = fields.Number("telnet.state", static_cast<std::uint64_t>(State::SubnegotiationIac));
    const auto verb = fields.Number("telnet.verb", 255);
    const auto sub = fields.Bytes("telnet.sub");
    const auto us = fields.Number("telnet.us", 7), him = fields.Number("telnet.him", 7);
    const auto askedWill = fields.Number("telnet.asked_will", 7), askedDo = fields.Number("telnet.asked_do", 7);
    const auto saw = fields.Number("telnet.saw", 1), refused = fields.Number("telnet.com_port_refused", 1);
    const auto line = fields.Number("telnet.line", 255), modem = fields.Number("telnet.modem", 255);
    if (!state || !verb || !sub || sub->size() > kMaxSubnegotiation || !us || !him || !askedWill || !askedDo || !saw ||
        !refused || !line || !modem)
        return false;
    m_state = static_cast<State>(*state);
    m_verb = static_cast<std::uint8_t>(*verb);
    m_sub = *sub;
    SetBits(m_us, *us);
    SetBits(m_him, *him);
    SetBits(m_askedWill, *askedWill);
    SetBits(m_askedDo, *askedDo);
    m_bSawTelnet = *saw;
    m_bComPortRefused = *refused;
    m_lineState = static_cast<std::uint8_t>(*line);
    m_modemState = static_cast<std::uint8_t>(*modem);
    return true;
}

}  // namespace lumo
