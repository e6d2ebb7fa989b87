/*
 * Writes and reads the texts that pass over the service's control socket: requests, status lines,
 * answers to changes and the watch stream. Writers and readers share the tables of field names and
 * the request prefixes, so a word changed there changes on both sides. ParseControlRequest sorts a
 * request line into its kind by trying the parsers in turn. WatchStreamReader takes the stream in
 * pieces of whatever size: its owner hands bytes to Append, then calls Next until it returns
 * nothing.
 */
#include "lumo/ServiceProtocol.h"

#include "common/ComName.h"
#include "common/SecondsText.h"
#include "res/Strings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <time.h>
#include <utility>

namespace lumo {
namespace {

// Reads leading digits and ignores what follows. Text without digits, or a number too large for 64
// bits, leaves 0, so a bad counter does not cost the rest of the status line.
std::uint64_t Number(std::string_view text)
{
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The numeric fields in the order they are written.
constexpr std::pair<std::string_view, std::uint64_t PortStatus::*> kCounters[] = {
    {"to_device", &PortStatus::toDevice},          {"from_device", &PortStatus::fromDevice},
    {"dropped_stale", &PortStatus::droppedStale},  {"dropped_full", &PortStatus::droppedFull},
    {"dropped_closed", &PortStatus::droppedClosed},
    {"connects", &PortStatus::connects},           {"disconnects", &PortStatus::disconnects},
    {"link_to_device", &PortStatus::linkToDevice}, {"link_from_device", &PortStatus::linkFromDevice},
};
// The one-word fields; `error` comes last and takes the rest of the line.
constexpr std::pair<std::string_view, std::string PortStatus::*> kWords[] = {
    {"state", &PortStatus::state},          {"device", &PortStatus::device},
    {"path", &PortStatus::path},            {"kind", &PortStatus::kind},
    {"line", &PortStatus::lineState},
    {"modem", &PortStatus::modemState},     {"error_time", &PortStatus::errorTime},
    {"link_since", &PortStatus::linkSince}, {"unconfirmed", &PortStatus::unconfirmed},
};

// These values are written with Escaped and read with Unescaped, unlike the words above, which go
// on the line as they are.
constexpr std::pair<std::string_view, std::string TlsStatus::*> kTlsWords[] = {
    {"tls_version", &TlsStatus::version},  {"tls_cipher", &TlsStatus::cipher},
    {"tls_verified_by", &TlsStatus::verifiedBy}, {"tls_peer", &TlsStatus::peer},
    {"tls_pin", &TlsStatus::pin},
};

// A value that is one word on the line whatever the device put in it: '%', spaces and
// control characters as %XX.
std::string Escaped(std::string_view text)
{
    // "-" stands for an empty value, so "a b" becomes "a%20b", an empty text "-" and a real "-"
    // becomes "%2D".
    if (text.empty())
        return "-";
    std::string out;
    for (const char c : text) {
        // Unsigned, because a plain char may be negative above 0x7f and would then pass the test
        // for control characters. Such bytes, as in UTF-8 text, stay as they are.
        const auto byte = static_cast<unsigned char>(c);
        // A lone "-" would read as no value.
        if (byte <= ' ' || byte == '%' || byte == 0x7f || text == "-") {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", byte);
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

std::string Unescaped(std::string_view text)
{
    if (text == "-")
        return {};
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned value = 0;
        // Both digits must be there and be hexadecimal: "%20" gives a space, while "%2" at the end
        // or "%2G" is kept literally.
        if (text[i] == '%' && i + 2 < text.size() &&
            std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr == text.data() + i + 3) {
            out += static_cast<char>(value);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Adds one port's status line to `ports`. A line that doesn't begin with a COM name and a space is
// skipped, and a second line for the same port replaces the first.
void ParseLine(std::string_view line, std::map<int, PortStatus>& ports)
{
    const std::size_t space = line.find(' ');
    const std::optional<int> com =
        space == std::string_view::npos ? std::nullopt : mavo::ParseComName(line.substr(0, space));
    if (!com)
        return;
    PortStatus status;
    std::string_view rest = line.substr(space + 1);
    while (!rest.empty()) {
        const std::size_t equals = rest.find('=');
        if (equals == std::string_view::npos)
            break;
        const std::string_view key = rest.substr(0, equals);
        // An error holds spaces, so it can't be cut at the next one like the other values; it must
        // stay the last field.
        if (key == "error") {
            status.error = std::string(rest.substr(equals + 1));
            break;
        }
        const std::size_t next = rest.find(' ', equals);
        // In "state=raw kind=x" the equals sign is at 5 and the space at 9, so the value is 9 - 5
        // - 1 = 3 characters long.
        const std::string_view value = rest.substr(equals + 1, next == std::string_view::npos ? next : next - equals - 1);
        // A key found in none of the three tables is passed over, so an unknown field does no harm
        // to those around it.
        for (const auto& [name, field] : kCounters)
            if (key == name)
                status.*field = Number(value);
        for (const auto& [name, field] : kWords)
            if (key == name)
                status.*field = value == "-" ? std::string() : std::string(value);
        for (const auto& [name, field] : kTlsWords)
            if (key == name) {
                // The first TLS field creates the TLS part, even if its value is "-". A line with
                // no such field leaves it unset, which matches FormatStatusLine, where the fields
                // are written only for a port that has one.
                if (!status.tls)
                    status.tls.emplace();
                status.tls.value().*field = Unescaped(value);
            }
        rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
    }
    ports[*com] = std::move(status);
}

// An empty value must still leave something after the equals sign. The text is not escaped, so it
// has to be a single word: ParseLine ends the value at the first space.
std::string Word(std::string_view text)
{
    return text.empty() ? std::string("-") : std::string(text);
}

}  // namespace

std::string_view LinkStateName(LinkState state)
{
    // The state's number is the index, so the names must stand in the order of LinkState, and a
    // state added there needs a name here.
    static constexpr std::string_view kNames[] = {"no-application", "connecting", "negotiating", "rfc2217",
                                                  "telnet",         "raw",        "unreachable"};
    return kNames[static_cast<int>(state)];
}

// The line comes back without a line break; whoever joins several ports' lines must put one
// between them, as ParseStatus splits there.
std::string FormatStatusLine(int com, const PortStatus& status)
{
    std::string line = mavo::ComName(com);
    line += " state=" + Word(status.state) + " device=" + Word(status.device) + " path=" + Word(status.path) +
            " kind=" + Word(status.kind);
    for (const auto& [name, field] : kCounters)
        line += " " + std::string(name) + "=" + std::to_string(status.*field);
    line += " link_since=" + Word(status.linkSince) + " line=" + Word(status.lineState) +
            " modem=" + Word(status.modemState) + " unconfirmed=" + Word(status.unconfirmed);
    if (status.tls)
        for (const auto& [name, field] : kTlsWords)
            line += " " + std::string(name) + "=" + Escaped(status.tls.value().*field);
    // The time of an error is written only together with an error, and before it, because the
    // error takes the rest of the line.
    if (!status.error.empty()) {
        // A line break in an error would start a line of its own.
        std::string error = status.error;
        for (char& c : error)
            if (c == '\n' || c == '\r')
                c = ' ';
        line += " error_time=" + Word(status.errorTime) + " error=" + error;
    }
    return line;
}

namespace {

constexpr std::string_view kSet = "set ";
// Includes "COM", so the bare number follows: "delete COM7". The prefixes for watching and
// settings are built alike.
constexpr std::string_view kDelete = "delete COM";
constexpr std::string_view kDone = "ok";
constexpr std::string_view kRefused = "refused ";
constexpr std::string_view kFailed = "failed ";

}  // namespace

std::string FormatChangeRequest(const ChangeRequest& change)
{
    // A change with a mapping sets the port; one without deletes it.
    if (change.mapping)
        return std::string(kSet) + FormatMapping(change.com, *change.mapping);
    return std::string(kDelete) + std::to_string(change.com);
}

std::optional<ChangeRequest> ParseChangeRequest(std::string_view line)
{
    if (line.substr(0, kSet.size()) == kSet) {
        Mappings mappings;
        // ParseStore reads the text of a whole store, which may hold several mappings. Refusing
        // line breaks and asking for exactly one mapping keeps a request to one port.
        if (line.find('\n') != std::string_view::npos || !ParseStore(line.substr(kSet.size()), mappings) ||
            mappings.size() != 1)
            return std::nullopt;
        return ChangeRequest{mappings.begin()->first, mappings.begin()->second};
    }
    if (line.substr(0, kDelete.size()) == kDelete) {
        const std::optional<int> com = mavo::ParseComNumber(line.substr(kDelete.size()));
        if (!com)
            return std::nullopt;
        return ChangeRequest{*com, std::nullopt};
    }
    return std::nullopt;
}

std::string FormatChangeAnswer(const ChangeAnswer& answer)
{
    const std::string reason = Encode(answer.reason);
    switch (answer.kind) {
    case ChangeAnswer::Kind::Done:
        return std::string(kDone) + "\n";
    case ChangeAnswer::Kind::Refused:
        return std::string(kRefused) + reason + "\n";
    case ChangeAnswer::Kind::Failed:
        // Failed leaves the switch for the return below, which also gives a value outside the
        // enumeration an answer.
        break;
    }
    return std::string(kFailed) + reason + "\n";
}

ChangeAnswer ParseChangeAnswer(std::string_view text)
{
    // The line break is optional, since AskService returns an answer with it while AskForWatch
    // stops reading at it.
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    if (text == kDone)
        return {ChangeAnswer::Kind::Done, {}};
    if (text.substr(0, kRefused.size()) == kRefused)
        return {ChangeAnswer::Kind::Refused, Decode(text.substr(kRefused.size()))};
    if (text.substr(0, kFailed.size()) == kFailed)
        return {ChangeAnswer::Kind::Failed, Decode(text.substr(kFailed.size()))};
    // An answer of no known form counts as a failure. Only its first 80 characters are quoted, so
    // a long one can't swamp the reason.
    return {ChangeAnswer::Kind::Failed, {mavo::text::kReasonOddAnswer, {std::string(text.substr(0, 80))}}};
}

namespace {

constexpr std::string_view kWatch = "watch COM";
constexpr std::string_view kSettingsOf = "settings COM";
constexpr std::string_view kFollow = "follow COM";
constexpr std::pair<WatchEvent::Kind, std::string_view> kWatchWords[] = {
    {WatchEvent::Kind::ToDevice, "to-device"},
    {WatchEvent::Kind::FromDevice, "from-device"},
    {WatchEvent::Kind::Baud, "baud"},
    {WatchEvent::Kind::Lost, "lost"},
    {WatchEvent::Kind::Restarting, "restarting"},
    {WatchEvent::Kind::Stopping, "stopping"},
};

// The port a request that begins with `start` names, such as "watch COM5".
std::optional<int> ComAfter(std::string_view start, std::string_view line)
{
    // Once the prefix matches, the line is at least that long, so the substr below can't throw.
    if (line.substr(0, start.size()) != start)
        return std::nullopt;
    return mavo::ParseComNumber(line.substr(start.size()));
}

}  // namespace

// Seconds since the epoch on the wall clock, which other processes share. It jumps when the
// system's time is set, so it is no steady measure of elapsed time.
double WatchTime()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int MillisecondsUntil(double streamTime)
{
    // Rounded up so that a wait doesn't end just short of the time: 1.2 ms left gives 2. A time
    // already past gives 0, and one further off than a minute gives 60000, after which the caller
    // has to ask again.
    return static_cast<int>(std::clamp(std::ceil((streamTime - WatchTime()) * 1000), 0.0, 60000.0));
}

std::string FormatWatchRequest(int com, bool follow)
{
    return std::string(follow ? kFollow : kWatch) + std::to_string(com);
}

bool IsChunk(WatchEvent::Kind kind)
{
    // Only these kinds have bytes after their header line, and for them the header's number is the
    // count of those bytes. WatchStreamReader::Next depends on this to find where the next event
    // starts.
    return kind == WatchEvent::Kind::ToDevice || kind == WatchEvent::Kind::FromDevice;
}

// Appends to `out` and keeps what it holds. For a chunk, `number` must be the size of the data the
// caller appends next.
void FormatWatchHeader(double time, WatchEvent::Kind kind, std::uint64_t number, std::string& out)
{
    std::string_view word;
    for (const auto& [known, name] : kWatchWords)
        if (known == kind)
            word = name;
    // The time is rounded to whole microseconds, so 1.5 seconds is passed on as 1500000.
    mavo::AppendSeconds(out, std::llround(time * 1e6));
    // The longest header here takes 34 bytes: a space, the 11 of "from-device", a space, 20 digits
    // for the largest 64-bit number and the line break. The copy has no bounds check, so a new
    // word may have at most 25 characters.
    char header[48];
    char* end = header;
    *end++ = ' ';
    end = std::copy(word.begin(), word.end(), end);
    *end++ = ' ';
    end = std::to_chars(end, header + sizeof header, number).ptr;
    *end++ = '\n';
    out.append(header, static_cast<std::size_t>(end - header));
}

std::optional<WatchEvent> ParseWatchHeader(std::string_view line)
{
    // "12.5 baud 9600" has its spaces at 4 and 9, which gives the time "12.5", the word "baud" and
    // the value "9600".
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    WatchEvent event;
    // strtod needs a terminated string, which a view doesn't promise, hence the copy.
    const std::string time(line.substr(0, first));
    char* end = nullptr;
    event.time = std::strtod(time.c_str(), &end);
    if (time.empty() || end != time.c_str() + time.size())
        return std::nullopt;
    const std::string_view word = line.substr(first + 1, second - first - 1);
    const auto known = std::find_if(std::begin(kWatchWords), std::end(kWatchWords),
                                    [word](const auto& entry) { return entry.second == word; });
    if (known == std::end(kWatchWords))
        return std::nullopt;
    event.kind = known->first;
    const std::string_view value = line.substr(second + 1);
    const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), event.number);
    // The number must fill the rest of the line, so a fourth field or a trailing space makes the
    // header invalid.
    if (value.empty() || error != std::errc{} || stop != value.data() + value.size())
        return std::nullopt;
    return event;
}

void WatchStreamReader::Append(std::string_view bytes)
{
    // A broken stream stays broken: after a bad header nobody can tell where the next event
    // begins, so later bytes are dropped.
    if (m_broken)
        return;
    // What was taken goes before the buffer grows, so it holds one event's worth at most.
    if (m_at > 0) {
        m_buffer.erase(0, m_at);
        m_at = 0;
    }
    m_buffer += bytes;
}

// Nothing means either that an event is still incomplete or that the stream is broken; m_broken
// tells the two apart.
std::optional<WatchEvent> WatchStreamReader::Next()
{
    if (m_broken)
        return std::nullopt;
    const std::string_view rest = std::string_view(m_buffer).substr(m_at);
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) {
        // Without this limit, a stream that never sends a line break would grow the buffer without
        // end.
        m_broken = rest.size() > 128;  // no header is that long
        return std::nullopt;
    }
    std::optional<WatchEvent> event = ParseWatchHeader(rest.substr(0, end));
    if (!event) {
        m_broken = true;
        return std::nullopt;
    }
    std::size_t size = end + 1;
    if (IsChunk(event->kind)) {
        // Checked before waiting for the data, or a huge number in a header would keep the reader
        // collecting bytes.
        if (event->number > kMaxChunk) {
            m_broken = true;
            return std::nullopt;
        }
        // m_at hasn't moved yet, so the next call reads this header again, by then perhaps with
        // the whole chunk behind it.
        if (rest.size() - size < event->number)
            return std::nullopt;
        // The data is copied, so the event outlives the erase in Append. For "12.5 to-device 3"
        // with its line break and "abc", the header takes 17 bytes and the whole event 20. From
        // here the size is data.size(), and `number` goes back to 0.
        event->data.assign(rest.substr(size, event->number));
        size += event->number;
        event->number = 0;
    }
    m_at += size;
    return event;
}

// The size of the body that follows a settings change, or nothing when the line is no such
// request. It takes the first line without its break: "0" and "12" are accepted as sizes, "012",
// "12 " and a missing number are not.
std::optional<std::size_t> AnnouncedBody(std::string_view line)
{
    const std::string_view start = request::kChangeSettings;
    if (line.size() <= start.size() + 1 || line.substr(0, start.size()) != start || line[start.size()] != ' ')
        return std::nullopt;
    const std::string_view digits = line.substr(start.size() + 1);
    std::size_t size = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    // In plain decimal, as FormatSettingsChange writes it.
    if (error != std::errc{} || end != digits.data() + digits.size() || (digits.size() > 1 && digits.front() == '0'))
        return std::nullopt;
    return size;
}

std::string FormatSettingsRequest(int com)
{
    return std::string(kSettingsOf) + std::to_string(com);
}

std::string FormatSettingsChange(std::string_view lines)
{
    // The size counts the bytes after the first line break, so `lines` may hold breaks of its own
    // and needs none at its end.
    return std::string(request::kChangeSettings) + " " + std::to_string(lines.size()) + "\n" + std::string(lines);
}

// Expects the line without its line break, since the plain words must match exactly. A line no
// parser takes, such as "set" with a bad mapping, ends as the default request.
ControlRequest ParseControlRequest(std::string_view line)
{
    if (line == request::kPing)
        return {ControlRequest::Kind::Ping, {}, 0};
    if (line == request::kStatus)
        return {ControlRequest::Kind::Status, {}, 0};
    if (line == request::kStop)
        return {ControlRequest::Kind::Stop, {}, 0};
    if (line == request::kRestart)
        return {ControlRequest::Kind::Restart, {}, 0};
    if (line == request::kReload)
        return {ControlRequest::Kind::Reload, {}, 0};
    if (const auto change = ParseChangeRequest(line))
        return {ControlRequest::Kind::Change, *change, 0};
    if (const auto com = ComAfter(kWatch, line))
        return {ControlRequest::Kind::Watch, {}, *com};
    if (const auto com = ComAfter(kFollow, line))
        return {ControlRequest::Kind::Follow, {}, *com};
    if (const auto com = ComAfter(kSettingsOf, line))
        return {ControlRequest::Kind::Settings, {}, *com};
    // The size is not kept in the result; the caller gets it by calling AnnouncedBody on the same
    // line.
    if (AnnouncedBody(line))
        return {ControlRequest::Kind::ChangeSettings, {}, 0};
    return {};
}

std::map<int, PortStatus> ParseStatus(std::string_view text)
{
    std::map<int, PortStatus> ports;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        ParseLine(text.substr(0, end), ports);
        // The last line counts even without a line break, and an empty line adds no port.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return ports;
}

}  // namespace lumo
