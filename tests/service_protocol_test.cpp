// What the port service and its clients say: a status or a watch stream written by one side
// reads back the same on the other, whatever an error says or a chunk holds; and a request
// line, however its bytes arrive, is read as exactly what was asked or not at all.

#include "common/ComName.h"
#include "lumo/ServiceProtocol.h"
#include "lumod/RequestLine.h"
#include "res/Strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace lumo {
namespace {

TEST(ServiceProtocol, StatusRoundTrips)
{
    PortStatus busy;
    busy.state = LinkStateName(LinkState::Rfc2217);
    busy.device = "192.168.1.10:4002";
    busy.path = "/run/lumo/COM5";
    busy.kind = "device";
    busy.toDevice = 18446744073709551615ull;
    busy.fromDevice = 7;
    busy.droppedStale = 45;
    busy.droppedFull = 3;
    busy.droppedClosed = 9;
    busy.connects = 2;
    busy.disconnects = 1;
    busy.linkToDevice = 5;
    busy.linkFromDevice = 6;
    busy.linkSince = "2026-12-16T09:31:00";
    busy.lineState = "0x10";
    busy.modemState = "0xb0";
    busy.unconfirmed = "dtr,rts";
    busy.errorTime = "2026-12-16T09:30:00";
    busy.error = "connect to 192.168.1.10:4002: Connection refused";
    PortStatus quiet;
    quiet.state = LinkStateName(LinkState::NoApplication);

    const std::string text = FormatStatusLine(5, busy) + "\n" + FormatStatusLine(256, quiet) + "\n";
    const auto parsed = ParseStatus(text);
    ASSERT_EQ(parsed.size(), 2u) << text;
    EXPECT_EQ(parsed.at(5), busy) << text;
    EXPECT_EQ(parsed.at(256), quiet) << text;
}

// A certificate's subject is the device's text: spaces, '%', '=' and control bytes in it stay
// inside its own field.
TEST(ServiceProtocol, TlsStatusRoundTripsWhateverTheDeviceNamedItself)
{
    const char* const peers[] = {"/CN=device by CA/O=Plant 7", "/CN=100%25 x=1 error=none", "-", "/CN=a\tb\x01\nc"};
    for (const char* peer : peers) {
        PortStatus status;
        status.state = LinkStateName(LinkState::Raw);
        status.tls = TlsStatus{"TLSv1.3", "TLS_AES_256_GCM_SHA384", "pin", peer,
                               "sha256//B2A9QVl9ooEwpWVtOWeio1ffXzUHjuBEGRtDIIzao4c="};
        status.error = "an earlier failure";
        const std::string line = FormatStatusLine(4, status);
        const auto parsed = ParseStatus(line);
        ASSERT_EQ(parsed.size(), 1u) << line;
        EXPECT_EQ(parsed.at(4), status) << line;
    }
}

// A change's answer carries its reason's text and parts, so the caller words it in its own
// language; a break in a part cannot end the answer early.
TEST(ServiceProtocol, AChangeAnswersReasonArrivesWithItsParts)
{
    using Kind = ChangeAnswer::Kind;
    const struct {
        std::string line;
        ChangeAnswer answer;
    } cases[] = {
        {FormatChangeAnswer({Kind::Done, {}}), {Kind::Done, {}}},
        {FormatChangeAnswer({Kind::Refused, {mavo::text::kReasonMayNotChange, {"1002", "lumo"}}}),
         {Kind::Refused, {mavo::text::kReasonMayNotChange, {"1002", "lumo"}}}},
        {FormatChangeAnswer({Kind::Failed, {mavo::text::kReasonServiceStoreNotChanged, {"/var/a\nb"}}}),
         {Kind::Failed, {mavo::text::kReasonServiceStoreNotChanged, {"/var/a b"}}}},
        {FormatChangeAnswer({Kind::Refused, {mavo::text::kReasonNotMapped, {""}}}),
         {Kind::Refused, {mavo::text::kReasonNotMapped, {""}}}},
        // A service that words its reasons itself is shown as it words them.
        {"refused COM9 is not mapped\n", {Kind::Refused, {"COM9 is not mapped", {}}}},
        {"maybe later\n", {Kind::Failed, {mavo::text::kReasonOddAnswer, {"maybe later"}}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::count(c.line.begin(), c.line.end(), '\n'), 1) << c.line;
        EXPECT_EQ(ParseChangeAnswer(c.line), c.answer) << c.line;
    }
    EXPECT_EQ(English({mavo::text::kReasonMayNotChange, {"1002", "lumo"}}),
              "user 1002 is neither root nor in group lumo, which may change the machine's ports");
}

TEST(ServiceProtocol, ALineBreakInAnErrorStaysInItsLine)
{
    PortStatus status;
    status.state = LinkStateName(LinkState::Unreachable);
    status.error = "bad\nCOM9 state=raw";
    const auto parsed = ParseStatus(FormatStatusLine(1, status));
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed.at(1).error, "bad COM9 state=raw");
}

TEST(ServiceProtocol, UnreadableLinesAndUnknownKeysArePassedOver)
{
    const auto parsed = ParseStatus("COMx state=raw\nhello\nCOM3 state=raw colour=blue to_device=9\n\n");
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed.at(3).state, "raw");
    EXPECT_EQ(parsed.at(3).toDevice, 9u);
}

// The store, the settings file, the requests and the command line all read a port's name so.
TEST(ServiceProtocol, APortNameIsComOneTo256InPlainDecimal)
{
    const struct {
        std::string_view name;
        std::optional<int> com;
    } cases[] = {
        {"COM1", 1},       {"COM256", 256}, {"COM007", 7}, {"COM0", std::nullopt}, {"COM257", std::nullopt},
        {"COM", std::nullopt}, {"com5", std::nullopt}, {"COM5x", std::nullopt}, {"COM+5", std::nullopt},
        {"COM-1", std::nullopt}, {" COM5", std::nullopt}, {"COM 5", std::nullopt},
        {"COM99999999999999999999", std::nullopt},
    };
    for (const auto& [name, com] : cases)
        EXPECT_EQ(mavo::ParseComName(name), com) << name;
    EXPECT_EQ(mavo::ComName(42), "COM42");
}

TEST(ServiceProtocol, RequestsAreReadAsAskedOrNotAtAll)
{
    const Mapping toDevice{0x7F000001u, 2, 1, 30};
    const struct {
        std::string_view line;
        ControlRequest expected;
    } cases[] = {
        {"ping", {ControlRequest::Kind::Ping, {}, 0}},
        {"status", {ControlRequest::Kind::Status, {}, 0}},
        {"stop", {ControlRequest::Kind::Stop, {}, 0}},
        {"restart", {ControlRequest::Kind::Restart, {}, 0}},
        {"reload", {ControlRequest::Kind::Reload, {}, 0}},
        {"reload now", {}},
        {"set COM6 127.0.0.1 2 1 30", {ControlRequest::Kind::Change, {6, toDevice}, 0}},
        {"delete COM256", {ControlRequest::Kind::Change, {256, std::nullopt}, 0}},
        {"watch COM5", {ControlRequest::Kind::Watch, {}, 5}},
        {"follow COM256", {ControlRequest::Kind::Follow, {}, 256}},
        {"follow COM5 now", {}},
        {"settings COM5", {ControlRequest::Kind::Settings, {}, 5}},
        {"settings COM257", {}},
        {"settings", {}},
        {"change-settings 17", {ControlRequest::Kind::ChangeSettings, {}, 0}},
        {"change-settings 0", {ControlRequest::Kind::ChangeSettings, {}, 0}},
        {"change-settings 017", {}},
        {"change-settings -1", {}},
        {"change-settings", {}},
        {"change-settings 1 2", {}},
        {"follow", {}},
        {"status now", {}},
        {"delete COM257", {}},
        {"watch COM0", {}},
        {"set COM6 127.0.0.1 2 1", {}},
        // What is stored is what the service formats: an address cut short at a NUL is no address.
        {std::string_view("set COM6 127.0.0.1\0.9 2 1 30", 28), {}},
        {std::string_view("set COM6 127.0.0.1 2 1 30\0", 26), {}},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(ParseControlRequest(line), expected) << line;
}

// A read takes at most the limit, so a line may come in pieces, with more after it.
TEST(ServiceProtocol, ARequestLineIsTheSameInAnyPieces)
{
    const std::string longest(RequestLine::kMaxRequest, 's');
    const struct {
        std::string stream;
        RequestLine::State state;
        std::string line;
    } cases[] = {
        {"status\n", RequestLine::State::Complete, "status"},
        {"status\nstop\nset COM1 1.2.3.4 1 1 1\n", RequestLine::State::Complete, "status"},
        {std::string("sta\0tus\n", 8), RequestLine::State::Complete, std::string("sta\0tus", 7)},
        {"\n", RequestLine::State::Complete, ""},
        {"statu", RequestLine::State::Incomplete, ""},
        {longest + "\n", RequestLine::State::Complete, longest},
        {longest, RequestLine::State::Incomplete, ""},
        {longest + "s\n", RequestLine::State::TooLong, ""},
        {longest + longest + "\n", RequestLine::State::TooLong, ""},
    };
    for (const auto& [stream, state, line] : cases) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, RequestLine::kMaxRequest}) {
            RequestLine request;
            RequestLine::State got = RequestLine::State::Incomplete;
            for (std::size_t at = 0; at < stream.size(); at += piece)
                got = request.Take(std::string_view(stream).substr(at, piece));
            EXPECT_EQ(got, state) << stream.size() << " bytes in pieces of " << piece;
            if (state == RequestLine::State::Complete) {
                EXPECT_EQ(request.Line(), line) << stream.size() << " bytes in pieces of " << piece;
            }
        }
    }
}

// A request that announces a body is complete once that many bytes follow its line, and only
// then; more is ignored, and a body larger than the service takes is too long from its line on.
TEST(ServiceProtocol, ARequestsBodyIsTheSameInAnyPieces)
{
    const std::string lines = "COM5.hold = 1000\nCOM5.tls = on\n";
    const std::string largest(kMaxRequestBody, 'b');
    const struct {
        std::string stream;
        RequestLine::State state;
        std::string line;
        std::string body;
    } cases[] = {
        {FormatSettingsChange(lines), RequestLine::State::Complete, "change-settings 31", lines},
        {FormatSettingsChange(lines) + "status\n", RequestLine::State::Complete, "change-settings 31", lines},
        {FormatSettingsChange(""), RequestLine::State::Complete, "change-settings 0", ""},
        {FormatSettingsChange(lines).substr(0, 40), RequestLine::State::Incomplete, "", ""},
        {FormatSettingsChange(largest), RequestLine::State::Complete, "change-settings 262144", largest},
        {FormatSettingsChange(largest + "b"), RequestLine::State::TooLong, "", ""},
        // No number a body can have: no body, and an unknown request.
        {"change-settings 99999999999999999999999\nCOM5", RequestLine::State::Complete,
         "change-settings 99999999999999999999999", ""},
        {"status\n" + lines, RequestLine::State::Complete, "status", ""},
    };
    for (const auto& [stream, state, line, body] : cases) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            RequestLine request;
            RequestLine::State got = RequestLine::State::Incomplete;
            for (std::size_t at = 0; at < stream.size(); at += piece)
                got = request.Take(std::string_view(stream).substr(at, piece));
            EXPECT_EQ(got, state) << stream.substr(0, 40) << " in pieces of " << piece;
            if (state == RequestLine::State::Complete) {
                EXPECT_EQ(request.Line(), line) << piece;
                EXPECT_EQ(request.Body(), body) << piece;
            }
        }
    }
    EXPECT_EQ(FormatSettingsRequest(12), "settings COM12");
}

// A reason inside another (a bad line's, inside the refusal of the lines) is worded with it.
TEST(ServiceProtocol, AReasonInsideAnotherIsWordedWithIt)
{
    const Reason refused{mavo::text::kReasonSettingRefused,
                         {"2", "COM5.hold", AsArgument({mavo::text::kSettingHold, {"3600000"}})}};
    const std::string english = "line 2, COM5.hold: a hold is milliseconds from 0 to 3600000; nothing was changed";
    EXPECT_EQ(English(refused), english);
    const ChangeAnswer answer = ParseChangeAnswer(FormatChangeAnswer({ChangeAnswer::Kind::Refused, refused}));
    EXPECT_EQ(answer.reason, refused) << "it goes through the control socket whole";
    EXPECT_EQ(English(answer.reason), english);
    EXPECT_EQ(English({mavo::text::kReasonSettingRefused, {"1", "COM5.tls", AsArgument({mavo::text::kSettingTls, {}})}}),
              "line 1, COM5.tls: tls is on or off; nothing was changed");
}

// Chunks carry any bytes (line breaks, NULs, header look-alikes); read in pieces split at
// every place, the stream gives back the same events in order.
TEST(ServiceProtocol, WatchStreamRoundTripsInAnyPieces)
{
    using Kind = WatchEvent::Kind;
    const std::vector<WatchEvent> events = {
        {1734340000.5, Kind::Baud, {}, 9600},
        {1734340000.25, Kind::ToDevice, std::string("AT\r\n\0\xff", 6), 0},
        {1734340000.75, Kind::FromDevice, "1.0 lost 3\n", 0},
        {1734340001.0, Kind::ToDevice, {}, 0},
        {1734340001.5, Kind::Lost, {}, 12},
        {1734340002.0, Kind::Restarting, {}, 4242},
        {1734340002.0, Kind::Stopping, {}, 0},
    };
    std::string stream;
    for (const WatchEvent& event : events)
        FormatWatchEvent(event, stream);
    for (std::size_t split = 0; split <= stream.size(); ++split) {
        WatchStreamReader reader;
        std::vector<WatchEvent> read;
        for (const std::string_view piece : {std::string_view(stream).substr(0, split), std::string_view(stream).substr(split)}) {
            reader.Append(piece);
            while (auto event = reader.Next())
                read.push_back(*event);
        }
        EXPECT_FALSE(reader.Broken());
        EXPECT_EQ(read, events) << "split at " << split;
    }
}

TEST(ServiceProtocol, WhatIsNoWatchStreamIsSaidSo)
{
    struct Case {
        const char* bytes;
        bool broken;
    };
    const Case cases[] = {
        {"1.5 to-device 3\nab", false},  // the rest of the chunk is still to come
        {"1.5 to-device\n", true},
        {"1.5 sideways 3\nabc", true},
        {"soon baud 9600\n", true},
        {"1.5 baud -1\n", true},
        {"1.5 to-device 1048577\n", true},  // longer than any chunk
        {"1.5 baud 9600", false},             // a header not yet whole
    };
    for (const Case& c : cases) {
        WatchStreamReader reader;
        reader.Append(c.bytes);
        EXPECT_FALSE(reader.Next()) << c.bytes;
        EXPECT_EQ(reader.Broken(), c.broken) << c.bytes;
    }
    WatchStreamReader endless;
    endless.Append(std::string(200, '1'));
    EXPECT_FALSE(endless.Next());
    EXPECT_TRUE(endless.Broken()) << "a header with no end";
}

}  // namespace
}  // namespace lumo
