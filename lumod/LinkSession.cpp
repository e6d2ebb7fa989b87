#include "lumod/LinkSession.h"

#include <algorithm>

namespace lumo {
namespace {

// Line and modem events asked for when notifications are on: errors and break, and every modem
// line's state (a change of one is a change of the masked state, so the delta bits add
// nothing). Never 0xFF: some servers (sredird) misread the doubled IAC inside a
// subnegotiation and put a stray byte on the serial line.
constexpr std::uint8_t kLineStateMask = 0x1E;
constexpr std::uint8_t kModemStateMask = 0xF0;

std::chrono::seconds AskInterval(int keepAlive)
{
    return std::chrono::seconds(std::max(1, keepAlive));
}

}  // namespace

LinkSession::LinkSession(const PortSettings& settings, Clock::time_point now) : m_settings(settings)
{
    switch (settings.options.protocol) {
    case LinkProtocol::Raw:
        m_phase = Phase::Raw;
        break;
    case LinkProtocol::Rfc2217:
        Greet(now);
        BecomeTelnet();
        break;
    case LinkProtocol::Auto:
        m_phase = Phase::Listening;
        m_decideAt = now + kTelnetDecision;
        break;
    }
}

void LinkSession::Greet(Clock::time_point now)
{
    m_greeting = m_telnet.Greeting();
    m_out += m_greeting;
    m_phase = Phase::Greeted;
    m_decideAt = now + kTelnetAnswer;
}

void LinkSession::BecomeRaw(const char* why)
{
    m_phase = Phase::Raw;
    m_decideAt.reset();
    m_askAt.reset();
    m_events.push_back({SessionEvent::Kind::Raw, std::string(why) + ": raw bytes"});
}

void LinkSession::BecomeTelnet()
{
    m_phase = Phase::Telnet;
    m_decideAt.reset();
    m_events.push_back({SessionEvent::Kind::Telnet, "Telnet"});
}

void LinkSession::FromDevice(const std::uint8_t* bytes, std::size_t length, Clock::time_point now,
                             std::string& data)
{
    if (length == 0)
        return;
    switch (m_phase) {
    case Phase::Listening:
        if (bytes[0] == telnet::IAC) {
            Greet(now);
            BecomeTelnet();
            Decode(bytes, length, now, data);
        } else {
            BecomeRaw("the device does not speak Telnet");
            data.append(reinterpret_cast<const char*>(bytes), length);
        }
        return;
    case Phase::Greeted:
        AnswerToGreeting(bytes, length, now, data);
        return;
    case Phase::Telnet:
    case Phase::Rfc2217:
        Decode(bytes, length, now, data);
        return;
    case Phase::Raw:
        if (m_greetingUnanswered)
            AnswerToGreeting(bytes, length, now, data);
        else
            data.append(reinterpret_cast<const char*>(bytes), length);
        return;
    }
}

// The device's first bytes after our greeting. Also after it was taken for a raw device for its
// silence: a busy device server or a slow loop may answer late, and its Telnet or our own
// greeting coming back is then no data for the application.
void LinkSession::AnswerToGreeting(const std::uint8_t* bytes, std::size_t length, Clock::time_point now,
                                   std::string& data)
{
    // A server answers a request with its own verb; only a line that loops back returns
    // the request itself, byte for byte (and, once raw, the program's bytes after it).
    const std::string_view incoming(reinterpret_cast<const char*>(bytes), length);
    const std::size_t wanted = std::min(m_greeting.size() - m_returned.size(), length);
    if (incoming.substr(0, wanted) == std::string_view(m_greeting).substr(m_returned.size(), wanted)) {
        m_returned += incoming.substr(0, wanted);
        if (m_returned.size() < m_greeting.size())
            return;
        m_returned.clear();
        m_greetingUnanswered = false;
        if (m_phase != Phase::Raw)
            BecomeRaw("the device sends back what it is sent");
        data += incoming.substr(wanted);
        return;
    }
    std::string all = std::move(m_returned);
    m_returned.clear();
    all += incoming;
    m_greetingUnanswered = false;
    // Once raw, the device may be answering the program's bytes: only a negotiation is Telnet
    // (a Modbus answer from unit 255 starts with 0xFF too).
    const auto second = all.size() > 1 ? static_cast<std::uint8_t>(all[1]) : 0;
    const bool negotiation = second == telnet::SB || (second >= telnet::WILL && second <= telnet::DONT);
    if (static_cast<std::uint8_t>(all[0]) != telnet::IAC || (m_phase == Phase::Raw && !negotiation)) {
        if (m_phase != Phase::Raw)
            BecomeRaw("the device does not answer in Telnet");
        data += all;
        return;
    }
    BecomeTelnet();
    Decode(reinterpret_cast<const std::uint8_t*>(all.data()), all.size(), now, data);
}

void LinkSession::Decode(const std::uint8_t* bytes, std::size_t length, Clock::time_point now, std::string& data)
{
    std::string reply;
    std::vector<ServerNotice> notices;
    m_telnet.Receive(bytes, length, data, reply, notices);
    m_out += reply;
    for (const ServerNotice& notice : notices) {
        Confirm(notice);
        m_events.push_back({SessionEvent::Kind::Notice, "the device answered command " +
                                                            std::to_string(notice.command) + " with " +
                                                            std::to_string(notice.value)});
    }
    if (m_phase == Phase::Telnet && m_telnet.ComPortAgreed()) {
        m_phase = Phase::Rfc2217;
        m_events.push_back({SessionEvent::Kind::Rfc2217, "RFC 2217 agreed"});
        SendMasks(now);
        SendLine(true);
    } else if (m_phase == Phase::Rfc2217 && m_telnet.ComPortRefused()) {
        m_phase = Phase::Telnet;
        m_askAt.reset();
        m_events.push_back({SessionEvent::Kind::ComPortRefused, "the device refused com-port control"});
    }
}

void LinkSession::ToDevice(const char* bytes, std::size_t length)
{
    if (EscapesData())
        TelnetClient::Escape(reinterpret_cast<const std::uint8_t*>(bytes), length, m_out);
    else
        m_out.append(bytes, length);
}

void LinkSession::LineChanged()
{
    if (m_phase == Phase::Rfc2217)
        SendLine(false);
}

void LinkSession::ModemChanged()
{
    if (m_phase == Phase::Rfc2217) {
        std::string changes;
        SendOutputs(false, changes);
        if (!changes.empty())
            m_events.push_back({SessionEvent::Kind::SettingsSent, "sent" + changes});
    }
}

void LinkSession::SendLine(bool all)
{
    std::string changes;
    SendFormat(all, changes);
    if (m_settings.line) {
        const LineSettings& wanted = *m_settings.line;
        const bool known = !all && m_sentLine.has_value();
        // Speed 0 hangs up, as on a real serial port: DTR drops and the rate stays as it was
        // (SET-BAUDRATE 0 would only ask the device for its rate). The next real rate raises DTR.
        const bool hangUp = wanted.baud == 0;
        const std::uint32_t sentBaud = m_sentLine ? m_sentLine->baud : 0;
        LineSettings sending = wanted;
        if (hangUp)
            sending.baud = sentBaud;
        if (!m_settings.outputs && hangUp != m_dtrDropped) {
            m_out += TelnetClient::Command(ComPortCommand::SetControl, hangUp ? control::kDtrOff : control::kDtrOn);
            changes += hangUp ? " hang-up (DTR off)" : " DTR on";
            m_dtrDropped = hangUp;
        }
        if (!hangUp && (!known || sentBaud != wanted.baud)) {
            m_out += TelnetClient::SetBaudRate(wanted.baud);
            changes += " baud " + std::to_string(wanted.baud);
        }
        if (!known || m_sentLine->stopBits != wanted.stopBits) {
            m_out += TelnetClient::Command(ComPortCommand::SetStopSize, wanted.stopBits);
            changes += " stop bits " + std::to_string(wanted.stopBits);
        }
        if (!known || m_sentLine->outboundFlow != wanted.outboundFlow ||
            m_sentLine->inboundFlow != wanted.inboundFlow) {
            m_out += TelnetClient::Command(ComPortCommand::SetControl, wanted.outboundFlow);
            m_out += TelnetClient::Command(ComPortCommand::SetControl, wanted.inboundFlow);
            changes += " flow control " + std::to_string(wanted.outboundFlow) + "/" +
                       std::to_string(wanted.inboundFlow);
        }
        m_sentLine = sending;
    }
    SendOutputs(all, changes);
    if (!changes.empty())
        m_events.push_back({SessionEvent::Kind::SettingsSent, "sent" + changes});
}

// What the application set, else the port's configured format: a default for programs that set
// nothing, and all there is behind a pseudo-terminal.
void LinkSession::SendFormat(bool all, std::string& changes)
{
    const std::optional<LineFormat>& own = m_settings.line ? m_settings.line->format : std::nullopt;
    const std::optional<LineFormat>& wanted = own ? own : m_settings.options.format;
    if (!wanted || (!all && m_sentFormat == wanted))
        return;
    if (all || !m_sentFormat || m_sentFormat->dataBits != wanted->dataBits) {
        m_out += TelnetClient::Command(ComPortCommand::SetDataSize, wanted->dataBits);
        Await(kDataSizeSetting, wanted->dataBits);
        changes += " data bits " + std::to_string(wanted->dataBits);
    }
    if (all || !m_sentFormat || m_sentFormat->parity != wanted->parity) {
        m_out += TelnetClient::Command(ComPortCommand::SetParity, wanted->parity);
        Await(kParitySetting, wanted->parity);
        changes += " parity " + std::to_string(wanted->parity);
    }
    m_sentFormat = wanted;
}

// The application's own DTR, RTS and break, where its end has them. Speed 0 still hangs up:
// DTR is off while it holds, whatever the application set.
void LinkSession::SendOutputs(bool all, std::string& changes)
{
    if (!m_settings.outputs)
        return;
    ModemOutputs wanted = *m_settings.outputs;
    wanted.dtr = wanted.dtr && !(m_settings.line && m_settings.line->baud == 0);
    const bool known = !all && m_sentOutputs.has_value();
    if (!known || m_sentOutputs->dtr != wanted.dtr) {
        m_out += TelnetClient::Command(ComPortCommand::SetControl, wanted.dtr ? control::kDtrOn : control::kDtrOff);
        Await(kDtrSetting, wanted.dtr ? control::kDtrOn : control::kDtrOff);
        changes += wanted.dtr ? " DTR on" : " DTR off";
    }
    if (!known || m_sentOutputs->rts != wanted.rts) {
        m_out += TelnetClient::Command(ComPortCommand::SetControl, wanted.rts ? control::kRtsOn : control::kRtsOff);
        Await(kRtsSetting, wanted.rts ? control::kRtsOn : control::kRtsOff);
        changes += wanted.rts ? " RTS on" : " RTS off";
    }
    // A break is sent only as the application makes one: a fresh link has none to end.
    if ((known && m_sentOutputs->breakOn != wanted.breakOn) || (!known && wanted.breakOn)) {
        m_out += TelnetClient::Command(ComPortCommand::SetControl,
                                       wanted.breakOn ? control::kBreakOn : control::kBreakOff);
        Await(kBreakSetting, wanted.breakOn ? control::kBreakOn : control::kBreakOff);
        changes += wanted.breakOn ? " break on" : " break off";
    }
    m_sentOutputs = wanted;
}

void LinkSession::Await(unsigned setting, std::uint8_t value)
{
    m_unconfirmed |= 1u << setting;
    m_awaited[setting] = value;
}

// A server answers each com-port command with its own number plus 100 and the value it took.
void LinkSession::Confirm(const ServerNotice& notice)
{
    const auto answers = [&notice](ComPortCommand command) {
        return notice.command == kServerReplyOffset + static_cast<std::uint8_t>(command);
    };
    for (unsigned setting = 0; setting < std::size(m_awaited); ++setting) {
        const bool control = setting == kDtrSetting || setting == kRtsSetting || setting == kBreakSetting;
        const ComPortCommand command = control                        ? ComPortCommand::SetControl
                                       : setting == kDataSizeSetting ? ComPortCommand::SetDataSize
                                                                     : ComPortCommand::SetParity;
        if (answers(command) && (m_unconfirmed & (1u << setting)) && notice.value == m_awaited[setting])
            m_unconfirmed &= ~(1u << setting);
    }
}

std::string LinkSession::Unconfirmed() const
{
    static constexpr const char* kNames[] = {"dtr", "rts", "break", "data-size", "parity"};
    std::string words;
    for (unsigned setting = 0; setting < std::size(kNames); ++setting)
        if (m_unconfirmed & (1u << setting))
            words += (words.empty() ? "" : ",") + std::string(kNames[setting]);
    return words;
}

void LinkSession::Purge(bool output)
{
    // 1: the server's buffer towards us; 2: its buffer towards the serial line.
    if (m_phase == Phase::Rfc2217)
        m_out += TelnetClient::Command(ComPortCommand::PurgeData, output ? 2 : 1);
}

void LinkSession::NotifyChanged(Clock::time_point now)
{
    if (m_phase == Phase::Rfc2217)
        SendMasks(now);
}

void LinkSession::SendMasks(Clock::time_point now)
{
    const int notifyMode = m_settings.mapping.notifyMode;
    const bool notify = notifyMode != 0;
    m_out += TelnetClient::Command(ComPortCommand::SetLineStateMask, notify ? kLineStateMask : 0);
    m_out += TelnetClient::Command(ComPortCommand::SetModemStateMask, notify ? kModemStateMask : 0);
    if (notifyMode == 2)
        m_askAt = now + AskInterval(m_settings.mapping.keepAlive);
    else
        m_askAt.reset();
}

std::optional<Clock::time_point> LinkSession::Deadline() const
{
    return Earliest(m_decideAt, m_askAt);
}

void LinkSession::OnTime(Clock::time_point now)
{
    if (m_decideAt && *m_decideAt <= now) {
        m_decideAt.reset();
        if (m_phase == Phase::Listening) {
            Greet(now);
        } else if (m_phase == Phase::Greeted && !m_returned.empty()) {
            // Part of the greeting came back and then nothing: a Telnet peer after all.
            std::string returned = std::move(m_returned);
            m_returned.clear();
            std::string data;
            BecomeTelnet();
            Decode(reinterpret_cast<const std::uint8_t*>(returned.data()), returned.size(), now, data);
        } else if (m_phase == Phase::Greeted) {
            BecomeRaw("the device does not answer in Telnet");
            m_greetingUnanswered = true;
        }
    }
    if (m_askAt && *m_askAt <= now) {
        m_askAt = now + AskInterval(m_settings.mapping.keepAlive);
        if (m_phase == Phase::Rfc2217) {
            m_out += TelnetClient::Command(ComPortCommand::SetControl, control::kRequestDtr);
            m_out += TelnetClient::Command(ComPortCommand::SetControl, control::kRequestRts);
            m_out += TelnetClient::Command(ComPortCommand::SetModemStateMask, kModemStateMask);
        }
    }
}

void LinkSession::TakeWire(std::string& wire)
{
    wire += m_out;
    m_out.clear();
}

void LinkSession::TakeEvents(std::vector<SessionEvent>& events)
{
    for (SessionEvent& event : m_events)
        events.push_back(std::move(event));
    m_events.clear();
}

namespace {

void PutLine(SavedFields& fields, const std::string& name, const LineSettings& line)
{
    fields.Put(name + ".baud", line.baud);
    fields.Put(name + ".stop", line.stopBits);
    fields.Put(name + ".out_flow", line.outboundFlow);
    fields.Put(name + ".in_flow", line.inboundFlow);
}

std::optional<LineSettings> LineFrom(const SavedFields& fields, const std::string& name)
{
    const auto baud = fields.Number(name + ".baud", 0xFFFFFFFF), stop = fields.Number(name + ".stop", 3);
    const auto out = fields.Number(name + ".out_flow", 255), in = fields.Number(name + ".in_flow", 255);
    if (!baud || !stop || !out || !in)
        return std::nullopt;
    LineSettings line;
    line.baud = static_cast<std::uint32_t>(*baud);
    line.stopBits = static_cast<std::uint8_t>(*stop);
    line.outboundFlow = static_cast<std::uint8_t>(*out);
    line.inboundFlow = static_cast<std::uint8_t>(*in);
    return line;
}

}  // namespace

std::optional<SavedFields> LinkSession::Save() const
{
    if (!CarriesData() || !m_out.empty())
        return std::nullopt;
    SavedFields fields;
    fields.Put("phase", static_cast<std::uint64_t>(m_phase));
    // Taken for raw by its silence, a device may still answer the greeting late.
    fields.Put("greeting_unanswered", m_greetingUnanswered);
    fields.PutBytes("greeting", m_greeting);
    fields.PutBytes("returned", m_returned);
    m_telnet.Save(fields);
    if (m_sentLine)
        PutLine(fields, "sent_line", *m_sentLine);
    fields.Put("dtr_dropped", m_dtrDropped);
    if (m_sentFormat) {
        fields.Put("sent_format.data_bits", m_sentFormat->dataBits);
        fields.Put("sent_format.parity", m_sentFormat->parity);
    }
    if (m_sentOutputs)
        fields.Put("sent_outputs", (m_sentOutputs->dtr ? 1u : 0u) | (m_sentOutputs->rts ? 2u : 0u) |
                                       (m_sentOutputs->breakOn ? 4u : 0u));
    return fields;
}

bool LinkSession::Restore(const SavedFields& saved, Clock::time_point now)
{
    const auto phase = saved.Number("phase", static_cast<std::uint64_t>(Phase::Raw));
    const auto dtrDropped = saved.Number("dtr_dropped", 1);
    const auto unanswered = saved.Number("greeting_unanswered", 1);
    const auto greeting = saved.Bytes("greeting"), returned = saved.Bytes("returned");
    if (!phase || !dtrDropped || !unanswered || !greeting || !returned || returned->size() > greeting->size() ||
        !m_telnet.Restore(saved))
        return false;
    m_phase = static_cast<Phase>(*phase);
    // Only what the port's protocol, as it is now, would have made.
    const LinkProtocol protocol = m_settings.options.protocol;
    if (!CarriesData() || (protocol == LinkProtocol::Raw && m_phase != Phase::Raw) ||
        (protocol == LinkProtocol::Rfc2217 && m_phase == Phase::Raw))
        return false;
    m_greeting = *greeting;
    m_returned = *returned;
    m_greetingUnanswered = *unanswered;
    m_decideAt.reset();
    m_out.clear();
    m_sentLine = LineFrom(saved, "sent_line");
    m_dtrDropped = *dtrDropped;
    const auto dataBits = saved.Number("sent_format.data_bits", 8), parity = saved.Number("sent_format.parity", 5);
    m_sentFormat.reset();
    if (dataBits && parity)
        m_sentFormat = LineFormat{static_cast<std::uint8_t>(*dataBits), static_cast<std::uint8_t>(*parity)};
    m_sentOutputs.reset();
    if (const auto outputs = saved.Number("sent_outputs", 7))
        m_sentOutputs = ModemOutputs{(*outputs & 1) != 0, (*outputs & 2) != 0, (*outputs & 4) != 0};
    // The periodic ask starts over; what the application changed meanwhile goes out now.
    if (m_phase == Phase::Rfc2217) {
        if (m_settings.mapping.notifyMode == 2)
            m_askAt = now + AskInterval(m_settings.mapping.keepAlive);
        SendLine(false);
    }
    return true;
}

}  // namespace lumo
