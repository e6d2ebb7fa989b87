// One connection's conversation, as pure logic: which protocol a device gets, from what it
// sends first and how long it stays silent, and exactly which bytes go on the wire.

#include "lumod/LinkSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumo {
namespace {

using namespace telnet;
using std::chrono::milliseconds;
using Phase = LinkSession::Phase;

// Each value is narrowed to one char, so 255 becomes the byte 0xFF whether or not char is signed.
// Appending char by char also keeps zero bytes, such as the 0x00 in the Modbus answer below, which
// a C string would cut at.
std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (const int value : values)
        out += static_cast<char>(value);
    return out;
}

// Five commands of three bytes each, 15 in all, compared byte for byte, so their order counts. The
// com-port option is offered with WILL alone, so the device agrees with DO, and a WILL for it from
// the device is an offer of its own.
const std::string kGreeting =
    Bytes({IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, DO, SGA, IAC, WILL, COM_PORT_OPTION});
// What follows the agreement with notifications off and no line settings yet.
const std::string kMasksOff = TelnetClient::Command(ComPortCommand::SetLineStateMask, 0) +
                              TelnetClient::Command(ComPortCommand::SetModemStateMask, 0);
// The device's answer to the WILL that ends the greeting. Feeding it to a greeted session moves it
// to Phase::Rfc2217 and releases the settings held back until then.
const std::string kAgree = Bytes({IAC, DO, COM_PORT_OPTION});

// The defaults describe a port with notifications off, no configured format and no line set by an
// application. A LinkSession goes on reading the object it was built with: tests change a field
// and then call LineChanged() or NotifyChanged() without passing the new value. The object must
// therefore be a named variable that outlives the session, not a temporary.
PortSettings Settings(LinkProtocol protocol, std::optional<LineFormat> format = std::nullopt, int notifyMode = 0,
                      int keepAlive = 0, std::optional<LineSettings> line = std::nullopt)
{
    PortSettings settings;
    settings.mapping.notifyMode = notifyMode;
    settings.mapping.keepAlive = keepAlive;
    settings.options.protocol = protocol;
    settings.options.format = format;
    settings.line = line;
    return settings;
}

// One row per conversation: the silence passes first, then the device's bytes arrive in a single
// piece, and the three results are read once at the end.
struct Case {
    const char* what;
    LinkProtocol protocol;
    milliseconds silence;  // before the device says anything
    std::string device;    // its first bytes (none: it stays silent)
    Phase phase;
    // Everything sent since the session was built, greeting included, in the order it was queued.
    std::string wire;
    std::string data;      // serial data handed to the application
};

TEST(LinkSession, ProtocolFirstBytesAndSilenceDecideTheLink)
{
    // The Auto rows pin the time limits from both sides: at 299 ms the session still listens, at
    // 300 ms it has greeted, and at 1300 ms it has given up and is raw. The rows at 2000 ms
    // therefore start from a raw link whose greeting is already on the wire.
    const Case cases[] = {
        {"raw: nothing but data", LinkProtocol::Raw, milliseconds(0), "", Phase::Raw, "", ""},
        {"raw: Telnet bytes are data", LinkProtocol::Raw, milliseconds(0), kAgree, Phase::Raw, "", kAgree},
        {"rfc2217: greets at once", LinkProtocol::Rfc2217, milliseconds(0), "", Phase::Telnet, kGreeting, ""},
        {"rfc2217: a silent device stays Telnet", LinkProtocol::Rfc2217, milliseconds(5000), "", Phase::Telnet,
         kGreeting, ""},
        {"rfc2217: agreed", LinkProtocol::Rfc2217, milliseconds(0), kAgree, Phase::Rfc2217, kGreeting + kMasksOff, ""},
        {"rfc2217: a server offering the option itself is negotiating, not echoing", LinkProtocol::Rfc2217,
         milliseconds(0), kAgree + Bytes({IAC, WILL, COM_PORT_OPTION}), Phase::Rfc2217,
         kGreeting + Bytes({IAC, DONT, COM_PORT_OPTION}) + kMasksOff, ""},
        {"rfc2217: even one that returns the greeting itself", LinkProtocol::Rfc2217, milliseconds(0), kGreeting,
         Phase::Telnet, kGreeting + Bytes({IAC, DONT, COM_PORT_OPTION}), ""},
        {"auto: waits for the device to speak first", LinkProtocol::Auto, milliseconds(299), "", Phase::Listening, "",
         ""},
        {"auto: then greets", LinkProtocol::Auto, milliseconds(300), "", Phase::Greeted, kGreeting, ""},
        {"auto: a device silent after the greeting is raw", LinkProtocol::Auto, milliseconds(1300), "", Phase::Raw,
         kGreeting, ""},
        {"auto: a device that speaks data first is raw", LinkProtocol::Auto, milliseconds(0), "hello", Phase::Raw, "",
         "hello"},
        {"auto: a device that speaks Telnet first is answered", LinkProtocol::Auto, milliseconds(0), kAgree,
         Phase::Rfc2217, kGreeting + kMasksOff, ""},
        {"auto: the greeting returned byte for byte is a loop", LinkProtocol::Auto, milliseconds(300), kGreeting,
         Phase::Raw, kGreeting, ""},
        {"auto: a server's own offers are no loop", LinkProtocol::Auto, milliseconds(300),
         kAgree + Bytes({IAC, WILL, COM_PORT_OPTION}), Phase::Rfc2217,
         kGreeting + Bytes({IAC, DONT, COM_PORT_OPTION}) + kMasksOff, ""},
        {"auto: data after the greeting is a raw device", LinkProtocol::Auto, milliseconds(300), "ok\r\n", Phase::Raw,
         kGreeting, "ok\r\n"},
        // A busy server or a slow loop answers after the silence made the link raw.
        {"auto: a late Telnet answer is Telnet still", LinkProtocol::Auto, milliseconds(2000), kAgree,
         Phase::Rfc2217, kGreeting + kMasksOff, ""},
        {"auto: a greeting returned late is no data", LinkProtocol::Auto, milliseconds(2000), kGreeting + "ok",
         Phase::Raw, kGreeting, "ok"},
        {"auto: a raw device's first data after the silence", LinkProtocol::Auto, milliseconds(2000), "ok",
         Phase::Raw, kGreeting, "ok"},
        {"auto: an answer from Modbus unit 255 after the silence is data", LinkProtocol::Auto, milliseconds(2000),
         Bytes({0xFF, 0x03, 0x02, 0x00, 0x01}), Phase::Raw, kGreeting, Bytes({0xFF, 0x03, 0x02, 0x00, 0x01})},
    };
    for (const Case& c : cases) {
        const Clock::time_point t0{};
        const PortSettings settings = Settings(c.protocol);
        LinkSession session(settings, t0);
        const Clock::time_point heard = t0 + c.silence;
        // Plays the timers due by then, each at its own deadline, as an event loop would. At 2000
        // ms an Auto session first greets and then turns raw; one jump straight to the end would
        // not show those steps. The comparison includes equality, so a deadline at exactly 300 ms
        // fires in the 300 ms rows. The loop ends only because OnTime() moves or clears the
        // deadline it was called for.
        while (session.Deadline() && *session.Deadline() <= heard)
            session.OnTime(*session.Deadline());
        std::string data;
        // This is called for silent devices too, with a length of zero. Such a call must not count
        // as the device speaking: the 299 ms row expects the session to be listening still.
        session.FromDevice(reinterpret_cast<const std::uint8_t*>(c.device.data()), c.device.size(), heard, data);
        std::string wire;
        session.TakeWire(wire);
        EXPECT_EQ(session.CurrentPhase(), c.phase) << c.what;
        EXPECT_EQ(wire, c.wire) << c.what;
        EXPECT_EQ(data, c.data) << c.what;
    }
}

// The two Telnet rows show that carrying data needs the protocol decided, not the com-port option
// agreed: an Rfc2217 session takes application bytes while the device has yet to answer.
TEST(LinkSession, ApplicationBytesWaitUntilTheProtocolIsDecidedAndAreEncodedForIt)
{
    const Clock::time_point t0{};
    // The 0xFF in the middle tells the encodings apart: a raw link sends these three bytes as they
    // are, while Telnet doubles the 0xFF and sends four.
    const std::string payload = Bytes({'a', 0xFF, 'b'});
    struct Case {
        LinkProtocol protocol;
        std::string device;
        // False only for the Auto session that has heard nothing, since it can't yet know whether
        // 0xFF needs doubling.
        bool carries;
        std::string encoded;
    };
    const Case cases[] = {
        {LinkProtocol::Auto, "", false, ""},
        {LinkProtocol::Auto, "plain", true, payload},
        {LinkProtocol::Auto, kAgree, true, Bytes({'a', 0xFF, 0xFF, 'b'})},
        {LinkProtocol::Raw, "", true, payload},
        {LinkProtocol::Rfc2217, "", true, Bytes({'a', 0xFF, 0xFF, 'b'})},
    };
    for (const Case& c : cases) {
        const PortSettings settings = Settings(c.protocol);
        LinkSession session(settings, t0);
        std::string data, wire;
        session.FromDevice(reinterpret_cast<const std::uint8_t*>(c.device.data()), c.device.size(), t0, data);
        session.TakeWire(wire);
        EXPECT_EQ(session.CarriesData(), c.carries) << c.device;
        // While the protocol is open the caller keeps its bytes, so ToDevice() is not called here
        // and there is no encoding to compare.
        if (!session.CarriesData())
            continue;
        // Drops the greeting and any answers taken above, leaving only the encoded payload to
        // compare.
        wire.clear();
        session.ToDevice(payload.data(), payload.size());
        session.TakeWire(wire);
        EXPECT_EQ(wire, c.encoded) << c.device;
    }
}

TEST(LinkSession, LineSettingsGoOutOnceAgreedThenOnlyWhatChanged)
{
    const Clock::time_point t0{};
    LineSettings line;
    line.baud = 9600;
    // Format 7,3 should appear as SetDataSize 7 and SetParity 3, and the rate as 9600. The object
    // is not const because the rate is changed in place further down.
    PortSettings settings = Settings(LinkProtocol::Rfc2217, LineFormat{7, 3}, 0, 0, line);
    LinkSession session(settings, t0);
    std::string data, wire;
    session.TakeWire(wire);
    // The greeting is queued when the session is built. It is taken and dropped here so that the
    // next check sees only what LineChanged() adds.
    wire.clear();
    session.LineChanged();
    session.TakeWire(wire);
    EXPECT_EQ(wire, "") << "nothing is sent before the device agrees";

    session.FromDevice(reinterpret_cast<const std::uint8_t*>(kAgree.data()), kAgree.size(), t0, data);
    session.TakeWire(wire);
    // The full set goes out in this order: masks, data size, parity, rate, stop size, then flow
    // control for each direction. The early LineChanged() has neither used up nor doubled any of
    // it.
    EXPECT_EQ(wire, kMasksOff + TelnetClient::Command(ComPortCommand::SetDataSize, 7) +
                        TelnetClient::Command(ComPortCommand::SetParity, 3) + TelnetClient::SetBaudRate(9600) +
                        TelnetClient::Command(ComPortCommand::SetStopSize, 1) +
                        TelnetClient::Command(ComPortCommand::SetControl, control::kNoFlowControl) +
                        TelnetClient::Command(ComPortCommand::SetControl, control::kInboundNone));

    // Three calls follow but only two commands are expected. The first LineChanged() finds nothing
    // new, the second sends the rate alone because the format still matches what was sent, and the
    // purge comes after it in call order.
    wire.clear();
    session.LineChanged();
    settings.line->baud = 115200;
    session.LineChanged();
    session.Purge(true);
    session.TakeWire(wire);
    EXPECT_EQ(wire, TelnetClient::SetBaudRate(115200) + TelnetClient::Command(ComPortCommand::PurgeData, 2));
}

TEST(LinkSession, NotifyModeTwoAsksForTheLinesEveryKeepAlive)
{
    const Clock::time_point t0{};
    // Notify mode 2 with a keep-alive of 5, which the deadline below shows to be in seconds.
    PortSettings settings = Settings(LinkProtocol::Rfc2217, std::nullopt, 2, 5);
    LinkSession session(settings, t0);
    std::string data, wire;
    session.FromDevice(reinterpret_cast<const std::uint8_t*>(kAgree.data()), kAgree.size(), t0, data);
    session.TakeWire(wire);
    // The first request is due 5 seconds after the agreement, which arrived at t0. This is an
    // ASSERT because the steps below rest on that timer being set.
    ASSERT_EQ(session.Deadline(), t0 + std::chrono::seconds(5));
    wire.clear();
    // The time passed is the deadline itself, so being exactly on time is enough for the requests
    // to go out.
    session.OnTime(t0 + std::chrono::seconds(5));
    session.TakeWire(wire);
    EXPECT_EQ(wire, TelnetClient::Command(ComPortCommand::SetControl, control::kRequestDtr) +
                        TelnetClient::Command(ComPortCommand::SetControl, control::kRequestRts) +
                        TelnetClient::Command(ComPortCommand::SetModemStateMask, 0xF0));
    settings.mapping.notifyMode = 0;
    // The mode is changed in the settings first, because NotifyChanged() is given only the time
    // and reads the mode from there. An empty deadline means the session no longer needs waking.
    session.NotifyChanged(t0 + std::chrono::seconds(6));
    EXPECT_FALSE(session.Deadline()) << "off: no more asking";
}

// sredird reads a doubled IAC inside a subnegotiation as the subnegotiation's end and puts a
// stray byte on its serial line: no value of ours is 255 where another one serves.
TEST(LinkSession, NotificationsAskWithoutADoubledIac)
{
    // Both modes are covered, since they needn't ask in the same way. The keep-alive of 1 makes
    // the first periodic request due at the OnTime() call below.
    for (const int notifyMode : {1, 2}) {
        const Clock::time_point t0{};
        LineSettings line;
        // As four bytes this rate is 00 01 C2 00. None is 255, so a doubled IAC found in the wire
        // could not come from the rate.
        line.baud = 115200;
        const PortSettings settings = Settings(LinkProtocol::Rfc2217, std::nullopt, notifyMode, 1, line);
        LinkSession session(settings, t0);
        std::string data, wire;
        session.FromDevice(reinterpret_cast<const std::uint8_t*>(kAgree.data()), kAgree.size(), t0, data);
        session.OnTime(t0 + std::chrono::seconds(1));
        // Taken once, so the search covers the greeting, the agreed settings and the first
        // periodic request together. Neighbouring commands can't form a false match: a
        // subnegotiation ends in IAC SE, so SE stands between its IAC and the next one.
        session.TakeWire(wire);
        EXPECT_EQ(wire.find(Bytes({IAC, IAC})), std::string::npos) << "notify mode " << notifyMode;
        // Guards the check above, which an empty wire would also pass: the mask must really have
        // been sent. Its value 0xF0 needs no doubling, as 0xFF would.
        EXPECT_NE(wire.find(TelnetClient::Command(ComPortCommand::SetModemStateMask, 0xF0)), std::string::npos);
    }
}

// Speed 0 hangs a serial line up: DTR drops, and the device keeps its rate (SET-BAUDRATE 0
// would ask it for its rate instead). The next real rate raises DTR again.
TEST(LinkSession, SpeedZeroDropsDtrAndKeepsTheRate)
{
    // Wraps any SetControl value, not only the DTR ones; the last check also uses it for flow
    // control.
    const auto dtr = [](std::uint8_t value) { return TelnetClient::Command(ComPortCommand::SetControl, value); };
    struct Step {
        std::uint32_t baud;
        std::string wire;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;  // after agreement at 9600
    };
    // The rows show that the session remembers the last rate sent through a hang-up. After 9600,
    // 0, 9600 only DTR goes on again, since the device still has 9600; after 9600, 0, 19200 DTR
    // comes first and the new rate follows. A second 0 sends nothing because DTR is already down.
    const Case cases[] = {
        {"hang up, then the same rate", {{0, dtr(control::kDtrOff)}, {9600, dtr(control::kDtrOn)}}},
        {"hang up, then another rate",
         {{0, dtr(control::kDtrOff)}, {19200, dtr(control::kDtrOn) + TelnetClient::SetBaudRate(19200)}}},
        {"hang up twice", {{0, dtr(control::kDtrOff)}, {0, ""}}},
        {"no hang-up: only the rate", {{38400, TelnetClient::SetBaudRate(38400)}}},
    };
    for (const Case& c : cases) {
        const Clock::time_point t0{};
        LineSettings line;
        line.baud = 9600;
        PortSettings settings = Settings(LinkProtocol::Rfc2217, std::nullopt, 0, 0, line);
        LinkSession session(settings, t0);
        std::string data, wire;
        session.FromDevice(reinterpret_cast<const std::uint8_t*>(kAgree.data()), kAgree.size(), t0, data);
        session.TakeWire(wire);
        // The steps of a row share one session, so each expected wire is the difference from the
        // step before, not from the agreement.
        for (const Step& step : c.steps) {
            settings.line->baud = step.baud;
            session.LineChanged();
            wire.clear();
            session.TakeWire(wire);
            EXPECT_EQ(wire, step.wire) << c.what << ", at " << step.baud;
        }
    }

    // Hung up before the device agreed: the agreement sends DTR off and no rate at all.
    LineSettings hungUp;
    hungUp.baud = 0;
    const PortSettings settings = Settings(LinkProtocol::Rfc2217, std::nullopt, 0, 0, hungUp);
    LinkSession session(settings, Clock::time_point{});
    std::string data, wire;
    session.TakeWire(wire);
    wire.clear();
    session.FromDevice(reinterpret_cast<const std::uint8_t*>(kAgree.data()), kAgree.size(), Clock::time_point{}, data);
    session.TakeWire(wire);
    // DTR off stands where the rate would be. There is no data size or parity because neither the
    // port nor the application gave a format.
    EXPECT_EQ(wire, kMasksOff + dtr(control::kDtrOff) + TelnetClient::Command(ComPortCommand::SetStopSize, 1) +
                        dtr(control::kNoFlowControl) + dtr(control::kInboundNone));
}

}  // namespace
// A device port's application sets its data bits, parity, modem lines and break itself: they
// reach the device once agreed, then as they change; the configured format is the default
// for an application that set none.
TEST(LinkSession, TheApplicationsFormatModemLinesAndBreakReachTheDevice)
{
    const auto command = [](ComPortCommand which, std::uint8_t value) { return TelnetClient::Command(which, value); };
    const auto set = [&](std::uint8_t value) { return command(ComPortCommand::SetControl, value); };
    // The part of the agreed sequence between the format and the modem lines, kept apart so the
    // check below shows the whole order.
    const std::string line9600 = TelnetClient::SetBaudRate(9600) + command(ComPortCommand::SetStopSize, 1) +
                                 set(control::kNoFlowControl) + set(control::kInboundNone);
    // Each step states the complete format and outputs the application now wants, while its wire
    // holds only what differs from the previous step.
    struct Step {
        const char* what;
        std::optional<LineFormat> format;  // the application's
        // In the order DTR, RTS, break, as the steps below show. The default value has both lines
        // raised and no break, so the first two steps send no modem commands.
        ModemOutputs outputs;
        std::string wire;
    };
    // The first step changes 8,1 to 8,3, so only the parity goes out; the second goes to 7,2 and
    // sends both parts. The last one clears the application's format, and the session falls back
    // to the configured 8,1 and sends both again.
    const std::vector<Step> steps = {
        {"even parity from the program", LineFormat{8, 3}, {}, command(ComPortCommand::SetParity, 3)},
        {"7O", LineFormat{7, 2}, {}, command(ComPortCommand::SetDataSize, 7) + command(ComPortCommand::SetParity, 2)},
        {"DTR dropped", LineFormat{7, 2}, {false, true, false}, set(control::kDtrOff)},
        {"RTS dropped, DTR raised", LineFormat{7, 2}, {true, false, false}, set(control::kDtrOn) + set(control::kRtsOff)},
        {"break on", LineFormat{7, 2}, {true, false, true}, set(control::kBreakOn)},
        {"break off", LineFormat{7, 2}, {true, false, false}, set(control::kBreakOff)},
        {"nothing changed", LineFormat{7, 2}, {true, false, false}, ""},
        {"format set back to none: the configured one", std::nullopt, {true, false, false},
         command(ComPortCommand::SetDataSize, 8) + command(ComPortCommand::SetParity, 1)},
    };
    const Clock::time_point t0{};
    LineSettings line;
    line.baud = 9600;
    PortSettings settings = Settings(LinkProtocol::Rfc2217, LineFormat{8, 1}, 0, 0, line);
    // Having outputs set is what makes DTR and RTS part of the agreement; the tests above leave
    // them unset and expect no such commands. Break is off at this point and is not mentioned on
    // the wire.
    settings.outputs = ModemOutputs{};
    LinkSession session(settings, t0);
    std::string data, wire;
    session.TakeWire(wire);
    wire.clear();
    session.FromDevice(reinterpret_cast<const std::uint8_t*>(kAgree.data()), kAgree.size(), t0, data);
    session.TakeWire(wire);
    EXPECT_EQ(wire, kMasksOff + command(ComPortCommand::SetDataSize, 8) + command(ComPortCommand::SetParity, 1) +
                        line9600 + set(control::kDtrOn) + set(control::kRtsOn))
        << "agreed: everything, the lines raised as at open";
    for (const Step& step : steps) {
        settings.line->format = step.format;
        settings.outputs = step.outputs;
        // Both notices are given at every step, whichever part changed. The session compares with
        // what it last sent, so the needless one adds nothing.
        session.LineChanged();
        session.ModemChanged();
        wire.clear();
        session.TakeWire(wire);
        EXPECT_EQ(wire, step.wire) << step.what;
    }

    // Answered as the server answers (command + 100, the value taken): confirmed; what a
    // device leaves unanswered stays said.
    EXPECT_EQ(session.Unconfirmed(), "dtr,rts,break,data-size,parity");
    // 105, 102 and 103 answer SetControl, SetDataSize and SetParity. DTR on, break off and size 8
    // match what was last sent and are confirmed. Parity 2 is an answer, but 1 was sent, so parity
    // stays on the list along with RTS, which got no answer at all.
    const std::string answers = Bytes({IAC, SB, COM_PORT_OPTION, 105, control::kDtrOn, IAC, SE}) +
                                Bytes({IAC, SB, COM_PORT_OPTION, 105, control::kBreakOff, IAC, SE}) +
                                Bytes({IAC, SB, COM_PORT_OPTION, 102, 8, IAC, SE}) +
                                Bytes({IAC, SB, COM_PORT_OPTION, 103, 2, IAC, SE});  // not the parity sent
    session.FromDevice(reinterpret_cast<const std::uint8_t*>(answers.data()), answers.size(), t0, data);
    EXPECT_EQ(session.Unconfirmed(), "rts,parity");

    // Speed 0 hangs up whatever the application set, and the next rate raises DTR again.
    settings.line->baud = 0;
    // The application's own outputs still have DTR raised here, and the hang-up overrides them
    // without altering them.
    session.LineChanged();
    wire.clear();
    session.TakeWire(wire);
    EXPECT_EQ(wire, set(control::kDtrOff));
    settings.line->baud = 9600;
    // Only DTR is sent: the rate is the 9600 the device already has, and RTS stays down as the
    // application left it in the last step.
    session.LineChanged();
    wire.clear();
    session.TakeWire(wire);
    EXPECT_EQ(wire, set(control::kDtrOn));
}

// A successor goes on with a connection from where its predecessor saved it, whatever the
// predecessor had half read: the same bytes from the device then give the same data, the
// same answers and the same settings sent, as if no one had changed hands.
TEST(LinkSession, ASavedSessionGoesOnAsTheOneItWasSavedFrom)
{
    // A complete modem state notice from the device, seven bytes long. Cut after four, it breaks
    // off between the command 107 and its value 0x30, which is how the subnegotiation row splits
    // it.
    const std::string modem = Bytes({IAC, SB, COM_PORT_OPTION, 107, 0x30, IAC, SE});
    struct Case {
        const char* what;
        LinkProtocol protocol;
        std::string before;  // from the device, before the handover
        std::string after;   // after it
    };
    // The bytes are split where a parser holds something back: after a lone IAC, or inside a
    // subnegotiation. In the IAC row the two 0xFF halves must join into one data byte. Its literal
    // is written in two pieces because c and d are hex digits and would otherwise be read as part
    // of the \xff escape.
    const Case cases[] = {
        {"raw", LinkProtocol::Raw, "abc", "def\xff"},
        {"agreed, between commands", LinkProtocol::Rfc2217, kAgree + "ab", "c\xff\xff" + modem + "d"},
        {"in the middle of an IAC", LinkProtocol::Rfc2217, kAgree + "ab\xff", "\xff" "cd"},
        {"in a subnegotiation", LinkProtocol::Rfc2217, kAgree + modem.substr(0, 4), modem.substr(4) + "z"},
        {"telnet without com-port control", LinkProtocol::Rfc2217, Bytes({IAC, DONT, COM_PORT_OPTION}) + "q",
         "r" + modem},
        // Taken for raw by its silence (below), then the late answer to the greeting: Telnet,
        // not data for the program.
        {"raw by silence, answered late", LinkProtocol::Auto, "", kAgree + modem},
    };
    for (const Case& c : cases) {
        const Clock::time_point t0{};
        LineSettings line;
        line.baud = 19200;
        PortSettings settings = Settings(c.protocol, LineFormat{7, 3}, 1, 5, line);
        LinkSession original(settings, t0);
        std::string data, wire;
        if (c.protocol == LinkProtocol::Auto) {  // greeted, and silent long after
            // The first call makes the session greet and the second, one answer time later, makes
            // it give up and turn raw. They must come in this order, since the answer time runs
            // from the greeting.
            original.OnTime(t0 + LinkSession::kTelnetDecision);
            original.OnTime(t0 + LinkSession::kTelnetDecision + LinkSession::kTelnetAnswer);
            ASSERT_EQ(original.CurrentPhase(), Phase::Raw) << c.what;
        }
        original.FromDevice(reinterpret_cast<const std::uint8_t*>(c.before.data()), c.before.size(), t0, data);
        // Empties the original's queue before saving. Otherwise its greeting would still be in
        // wireA later, and the two wires could not match.
        original.TakeWire(wire);
        const auto saved = original.Save();
        ASSERT_TRUE(saved) << c.what;
        // The state goes through its text form and back, so a field lost or garbled in either
        // direction shows up as a difference below.
        const auto read = SavedFields::Parse(saved->Text());
        ASSERT_TRUE(read) << c.what;
        // Building an Rfc2217 session queues a greeting at once. Restore() has to do away with it,
        // because the device was greeted on this same connection before; the empty wire below
        // checks that.
        LinkSession restored(settings, t0);
        ASSERT_TRUE(restored.Restore(*read, t0)) << c.what;
        std::string restoredWire;
        restored.TakeWire(restoredWire);
        EXPECT_EQ(restoredWire, "") << c.what << ": nothing sent again";

        // Both sessions read this one object, so both see the change. The restored one must know
        // that 19200 was the last rate sent, or it would send more or less than the original does.
        settings.line->baud = 38400;  // the application's change comes after the handover
        std::string dataA, dataB, wireA, wireB;
        // The original carries on as the reference, so no expected bytes are written out: both get
        // the same input, and each one's data and wire are collected apart.
        for (LinkSession* session : {&original, &restored}) {
            std::string& out = session == &original ? dataA : dataB;
            std::string& to = session == &original ? wireA : wireB;
            session->FromDevice(reinterpret_cast<const std::uint8_t*>(c.after.data()), c.after.size(), t0, out);
            // In the late-answer row the agreement arrives in the bytes just fed, when the rate is
            // already 38400. The settings go out with it, and this call then finds nothing left to
            // send.
            session->LineChanged();
            session->TakeWire(to);
        }
        EXPECT_EQ(dataB, dataA) << c.what;
        EXPECT_EQ(wireB, wireA) << c.what;
        EXPECT_EQ(restored.CurrentPhase(), original.CurrentPhase()) << c.what;
        // Shows that the modem notice was understood even when its first four bytes were read
        // before the handover and the rest after it.
        EXPECT_EQ(restored.ModemState(), original.ModemState()) << c.what;
    }

    // A port whose protocol changed meanwhile does not go on with a link it would not make.
    {
        // Shares no settings with the raw port below, so the refusal comes from comparing the
        // saved state with the new port's protocol.
        PortSettings telnet = Settings(LinkProtocol::Rfc2217);
        LinkSession agreed(telnet, Clock::time_point{});
        std::string data;
        agreed.FromDevice(reinterpret_cast<const std::uint8_t*>(kAgree.data()), kAgree.size(), Clock::time_point{}, data);
        std::string wire;
        agreed.TakeWire(wire);
        const auto saved = agreed.Save();
        ASSERT_TRUE(saved);
        PortSettings raw = Settings(LinkProtocol::Raw);
        LinkSession now(raw, Clock::time_point{});
        EXPECT_FALSE(now.Restore(*saved, Clock::time_point{})) << "saved as RFC 2217, the port now raw";
    }

    // Still deciding its protocol: nothing to go on from.
    PortSettings settings = Settings(LinkProtocol::Auto);
    // An Auto session that has heard nothing and seen no time pass is still listening, and Save()
    // then returns no value. A caller must check for that before using the result.
    LinkSession deciding(settings, Clock::time_point{});
    EXPECT_FALSE(deciding.Save());
    // One malformed line makes the whole text invalid: the well-formed first line is not returned
    // on its own.
    EXPECT_FALSE(SavedFields::Parse("phase=4\nno equals sign"));
}

}  // namespace lumo
