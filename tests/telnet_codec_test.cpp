// The Telnet/RFC 2217 client codec: byte streams from a server, each fed whole and split at
// every position, must give the same serial data, answers and notices.

#include "lumod/TelnetCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumo {
namespace {

using namespace telnet;

// Takes ints so that one list can mix characters with codes above 127, which a list of signed char
// would refuse as narrowing. A 0 in the list stays in the string as a byte, since it is added by
// value and not read as an end.
std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (const int value : values)
        out += static_cast<char>(value);
    return out;
}

struct Decoded {
    std::string data;
    std::string reply;
    std::vector<std::pair<int, std::uint32_t>> notices;
    bool operator==(const Decoded&) const = default;
};

// Hands over the first `split` bytes, then the rest, so only the client's own state links the two
// calls. Both write to the same strings, which therefore hold the sum. `split` may be 0 or the
// whole length, which makes one call empty, but not more: the length of the rest would wrap.
Decoded Feed(TelnetClient& client, const std::string& stream, std::size_t split)
{
    Decoded out;
    std::vector<ServerNotice> notices;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
    client.Receive(bytes, split, out.data, out.reply, notices);
    client.Receive(bytes + split, stream.size() - split, out.data, out.reply, notices);
    // Pairs already compare and keep their order, so a whole result is checked by one ==.
    for (const ServerNotice& notice : notices)
        out.notices.emplace_back(notice.command, notice.value);
    return out;
}

struct Case {
    const char* what;
    std::string stream;
    std::string data;
    std::string reply;
    std::vector<std::pair<int, std::uint32_t>> notices;
};

TEST(TelnetCodec, StreamsSplitAtEveryPositionDecodeAlike)
{
    // Notice values are big-endian: 0, 1, 0xC2, 0 is 0x0001C200 = 115200. In the doubled case 0,
    // 0, FF FF, 1 shrinks to 0, 0, FF, 1 = 0xFF01. The server's number is the client's command
    // plus 100, so 101 answers command 1.
    const Case cases[] = {
        {"plain data", "hello\r\n\r", "hello\r\n\r", "", {}},
        {"doubled IAC is one data byte", Bytes({'a', IAC, IAC, 'b', IAC, IAC}), Bytes({'a', IAC, 'b', IAC}), "", {}},
        {"CR NUL passes as it is in binary mode", Bytes({'\r', 0, '\r', '\n'}), Bytes({'\r', 0, '\r', '\n'}), "", {}},
        {"agreement to what was asked needs no answer",
         Bytes({IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, SGA, IAC, WILL, SGA, IAC, DO, COM_PORT_OPTION}), "", "", {}},
        {"an unknown option offered and asked is refused",
         Bytes({IAC, WILL, 1, IAC, DO, 24, 'x'}), "x", Bytes({IAC, DONT, 1, IAC, WONT, 24}), {}},
        {"the server offering to be the com-port client is refused", Bytes({IAC, WILL, COM_PORT_OPTION}), "",
         Bytes({IAC, DONT, COM_PORT_OPTION}), {}},
        {"baud rate answer", Bytes({IAC, SB, COM_PORT_OPTION, 101, 0, 1, 0xC2, 0, IAC, SE, 'z'}), "z", "",
         {{101, 115200}}},
        {"IAC doubled inside a subnegotiation", Bytes({IAC, SB, COM_PORT_OPTION, 101, 0, 0, IAC, IAC, 1, IAC, SE}), "", "",
         {{101, 0xFF01}}},
        {"line and modem state", Bytes({IAC, SB, COM_PORT_OPTION, 106, 0x10, IAC, SE, IAC, SB, COM_PORT_OPTION, 107, 0xB0, IAC, SE}),
         "", "", {{106, 0x10}, {107, 0xB0}}},
        {"unknown subnegotiation is skipped", Bytes({'a', IAC, SB, 24, 1, 2, 3, IAC, SE, 'b'}), "ab", "", {}},
        {"a command cutting a subnegotiation short still counts",
         Bytes({IAC, SB, COM_PORT_OPTION, 101, 0, IAC, WILL, 1, 'c'}), "c", Bytes({IAC, DONT, 1}), {}},
        {"NOP and go-ahead carry nothing", Bytes({'a', IAC, 241, 'b', IAC, 249, 'c'}), "abc", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded expected{c.data, c.reply, c.notices};
        for (std::size_t split = 0; split <= c.stream.size(); ++split) {
            // A fresh client for each split, or a half-read command would leak into the next. The
            // greeting comes first because the expected silence on DO BINARY rests on BINARY
            // having been offered.
            TelnetClient client;
            client.Greeting();
            ASSERT_EQ(Feed(client, c.stream, split), expected) << "split at " << split;
        }
    }
}

TEST(TelnetCodec, NegotiationStateAndRefusal)
{
    TelnetClient client;
    const std::string greeting = client.Greeting();
    EXPECT_EQ(greeting, Bytes({IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, DO, SGA, IAC, WILL,
                               COM_PORT_OPTION}));
    // Only what the server sends counts as Telnet seen; the client's own greeting does not.
    EXPECT_FALSE(client.SawTelnet());
    Decoded first = Feed(client, Bytes({IAC, DO, COM_PORT_OPTION}), 0);
    EXPECT_TRUE(client.SawTelnet());
    EXPECT_TRUE(client.ComPortAgreed());
    EXPECT_TRUE(first.reply.empty());
    // Turned off later: acknowledged once, not again.
    EXPECT_EQ(Feed(client, Bytes({IAC, DONT, COM_PORT_OPTION}), 0).reply, Bytes({IAC, WONT, COM_PORT_OPTION}));
    EXPECT_TRUE(client.ComPortRefused());
    // Only a change of state is answered; otherwise two ends could acknowledge each other for
    // ever.
    EXPECT_EQ(Feed(client, Bytes({IAC, DONT, COM_PORT_OPTION}), 0).reply, "");

    // Here the option was never agreed, so DONT is itself the answer to the greeting's WILL,
    // unlike the later switching off above, which wants a WONT.
    TelnetClient refused;
    refused.Greeting();
    EXPECT_EQ(Feed(refused, Bytes({IAC, DONT, COM_PORT_OPTION}), 0).reply, "") << "a refusal of our request needs no answer";
    EXPECT_TRUE(refused.ComPortRefused());
    EXPECT_FALSE(refused.ComPortAgreed());
}

TEST(TelnetCodec, EndlessSubnegotiationStaysBounded)
{
    TelnetClient client;
    client.Greeting();
    std::string data, reply;
    std::vector<ServerNotice> notices;
    const std::string open = Bytes({IAC, SB, COM_PORT_OPTION, 106});
    client.Receive(reinterpret_cast<const std::uint8_t*>(open.data()), open.size(), data, reply, notices);
    // Sent 16 times, this is 16 MiB without one IAC, so the subnegotiation stays open throughout.
    const std::string flood(1 << 20, 'x');
    for (int i = 0; i < 16; ++i)
        client.Receive(reinterpret_cast<const std::uint8_t*>(flood.data()), flood.size(), data, reply, notices);
    EXPECT_TRUE(data.empty()) << "inside a subnegotiation nothing is data";
    // The 'd' after SE shows that the parser is back to plain data.
    const std::string close = Bytes({IAC, SE, 'd'});
    client.Receive(reinterpret_cast<const std::uint8_t*>(close.data()), close.size(), data, reply, notices);
    EXPECT_EQ(data, "d");
    ASSERT_EQ(notices.size(), 1u);
    // The value comes from the first byte after the command; the rest of the flood changes
    // nothing.
    EXPECT_EQ(notices[0].value, static_cast<std::uint32_t>('x'));
}

TEST(TelnetCodec, OutgoingEscapesAndCommands)
{
    std::string out;
    const std::uint8_t data[] = {1, IAC, 2, IAC, IAC};
    TelnetClient::Escape(data, sizeof data, out);
    EXPECT_EQ(out, Bytes({1, IAC, IAC, 2, IAC, IAC, IAC, IAC}));
    EXPECT_EQ(TelnetClient::SetBaudRate(115200), Bytes({IAC, SB, COM_PORT_OPTION, 1, 0, 1, 0xC2, 0, IAC, SE}));
    // The value is 00 FF 00 FF, so both FF bytes double while the IACs that frame the message stay
    // single.
    EXPECT_EQ(TelnetClient::SetBaudRate(0xFF00FF), Bytes({IAC, SB, COM_PORT_OPTION, 1, 0, IAC, IAC, 0, IAC, IAC, IAC, SE}));
    EXPECT_EQ(TelnetClient::Command(ComPortCommand::SetStopSize, 2), Bytes({IAC, SB, COM_PORT_OPTION, 4, 2, IAC, SE}));
}

// Of serial data escaped for the wire, the bytes wholly in a part of it that went out: a
// doubled 0xFF cut in two reached the server as no data.
TEST(TelnetCodec, TheDataWhollyInAPartOfTheWire)
{
    const std::uint8_t data[] = {1, IAC, 2, IAC, IAC};  // on the wire: 1 FF FF 2 FF FF FF FF
    const struct {
        std::size_t written;
        std::size_t whole;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 3}, {5, 3}, {6, 4}, {7, 4}, {8, 5}, {20, 5}};
    // The five data bytes end at wire offsets 1, 3, 4, 6 and 8. With 2 written, the first FF pair
    // is cut and only one byte is whole; 20 is past the end and still gives 5.
    for (const auto& [written, whole] : cases)
        EXPECT_EQ(TelnetClient::WholeIn(data, sizeof data, written), whole) << written << " bytes of the wire";
}

}  // namespace
}  // namespace lumo
