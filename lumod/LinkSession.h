#pragma once
// One connection's conversation with a device server, as pure logic: whether the device
// speaks Telnet with RFC 2217 or raw bytes, which line settings it has been sent, and the
// notifications it is asked for. Device bytes and the time go in; serial data for the
// application, bytes for the wire and events come out. No descriptors and no clock. The
// port's settings are read where the port keeps them.

#include "lumod/Clock.h"
#include "lumod/PortSettings.h"
#include "lumod/TelnetCodec.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumo {

// Something worth a line in the log.
struct SessionEvent {
    enum class Kind { Raw, Telnet, Rfc2217, ComPortRefused, SettingsSent, Notice };
    Kind kind;
    std::string text;
};

class LinkSession {
public:
    // The phases of one connection, and the ways out of each:
    enum class Phase {
        // auto only, just connected: the device may speak Telnet first.
        //   device bytes starting with IAC -> Telnet (greeting sent); other bytes -> Raw;
        //   kTelnetDecision elapsed -> Greeted (greeting sent)
        Listening,
        // auto only: our greeting is out and nothing is decided; application data waits.
        //   Telnet from the device -> Telnet; the greeting returned byte for byte (a line that
        //   loops back) -> Raw; no Telnet within kTelnetAnswer -> Raw
        Greeted,
        // Telnet without com-port control yet: data flows escaped, settings wait.
        //   COM-PORT-OPTION agreed -> Rfc2217
        Telnet,
        // Telnet with com-port control: settings, purges and notifications reach the device.
        //   COM-PORT-OPTION refused -> Telnet
        Rfc2217,
        // plain bytes both ways. Only where silence decided it: the device's first bytes may
        //   still be a late answer to the greeting -> Telnet, or the greeting itself (dropped).
        Raw,
    };

    static constexpr auto kTelnetDecision = std::chrono::milliseconds(300);
    static constexpr auto kTelnetAnswer = std::chrono::seconds(1);

    // `settings` outlives the session.
    LinkSession(const PortSettings& settings, Clock::time_point now);

    Phase CurrentPhase() const { return m_phase; }
    // Whether the application's bytes may go on the wire: once the protocol is decided.
    bool CarriesData() const { return m_phase == Phase::Telnet || m_phase == Phase::Rfc2217 || m_phase == Phase::Raw; }

    // Bytes from the device: its serial data is appended to `data`.
    void FromDevice(const std::uint8_t* bytes, std::size_t length, Clock::time_point now, std::string& data);
    // The application's bytes, encoded for the wire (escaped for Telnet, or as they are). Only
    // while CarriesData().
    void ToDevice(const char* bytes, std::size_t length);
    bool EscapesData() const { return m_phase != Phase::Raw; }
    // The application set its line: what changed goes to the device once it may.
    void LineChanged();
    // The application set its modem lines or break.
    void ModemChanged();
    // The application threw away what it had written (`output`) or not yet read.
    void Purge(bool output);
    // The notify mode or the keep-alive changed.
    void NotifyChanged(Clock::time_point now);

    std::optional<Clock::time_point> Deadline() const;
    void OnTime(Clock::time_point now);

    // Moves what is due on the wire to the end of `wire`, and the events so far to `events`.
    void TakeWire(std::string& wire);
    void TakeEvents(std::vector<SessionEvent>& events);
    std::size_t PendingWire() const { return m_out.size(); }

    std::uint8_t LineState() const { return m_telnet.LineState(); }
    std::uint8_t ModemState() const { return m_telnet.ModemState(); }
    // What the device has not confirmed of what it was last sent, as words ("dtr,rts"): a
    // device that ignores a control (ser2net answers no DTR or RTS on) is not asked again,
    // and the program's call does not wait for it. Empty when all is confirmed.
    std::string Unconfirmed() const;

    // Where a decided connection stands (its protocol, what the device agreed and was sent,
    // a Telnet command half read), for a successor that goes on with it: none while the
    // protocol is still being decided or wire bytes wait to be taken.
    std::optional<SavedFields> Save() const;
    // Goes on from what a predecessor saved; false when it is no decided session's.
    bool Restore(const SavedFields& saved, Clock::time_point now);

private:
    void Greet(Clock::time_point now);
    void BecomeRaw(const char* why);
    void BecomeTelnet();
    void AnswerToGreeting(const std::uint8_t* bytes, std::size_t length, Clock::time_point now, std::string& data);
    void Decode(const std::uint8_t* bytes, std::size_t length, Clock::time_point now, std::string& data);
    // What changed since it was last sent, or (`all`) everything.
    void SendLine(bool all);
    void SendFormat(bool all, std::string& changes);
    void SendOutputs(bool all, std::string& changes);
    void SendMasks(Clock::time_point now);

    const PortSettings& m_settings;
    Phase m_phase = Phase::Listening;
    TelnetClient m_telnet;
    std::string m_greeting;
    std::string m_returned;  // what came back while it could still be the greeting itself
    // Taken for raw by its silence after the greeting: its first bytes may still answer it.
    bool m_greetingUnanswered = false;
    std::string m_out;
    std::vector<SessionEvent> m_events;
    std::optional<LineSettings> m_sentLine;  // its baud rate the last one sent, never 0
    bool m_dtrDropped = false;                // hung up by speed 0
    // Settings whose answer is awaited, by their bit, with the value the device should answer.
    enum Setting : unsigned { kDtrSetting, kRtsSetting, kBreakSetting, kDataSizeSetting, kParitySetting };
    void Await(unsigned setting, std::uint8_t value);
    void Confirm(const ServerNotice& notice);
    unsigned m_unconfirmed = 0;
    std::uint8_t m_awaited[5] = {};
    std::optional<LineFormat> m_sentFormat;
    std::optional<ModemOutputs> m_sentOutputs;
    std::optional<Clock::time_point> m_decideAt;
    std::optional<Clock::time_point> m_askAt;
};

}  // namespace lumo
