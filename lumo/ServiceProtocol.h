#pragma once
// What the port service and its clients say on the control socket: one request line a
// connection, answered and closed. The status answer is one line a port:
//   COM5 state=rfc2217 device=192.168.1.10:4002 path=/run/lumo/COM5 kind=device to_device=N from_device=N
//        dropped_stale=N dropped_full=N dropped_closed=N connects=N disconnects=N link_to_device=N
//        link_from_device=N link_since=TIME line=0x00 modem=0x00 unconfirmed=dtr,rts
//        [error_time=... error=TEXT TO THE END OF THE LINE]
// Both sides use these words and this format from here alone.

#include "lumo/LumoStore.h"
#include "lumo/Reason.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lumo {

namespace request {
inline constexpr std::string_view kPing = "ping";
inline constexpr std::string_view kStatus = "status";
inline constexpr std::string_view kStop = "stop";
// The user's own service hands its ports to a new one of its program and ends.
inline constexpr std::string_view kRestart = "restart";
// The service reads its settings file again and applies it at once, or refuses it whole.
inline constexpr std::string_view kReload = "reload";
// "settings COM5": the port's settings in force, one "key<TAB>value<TAB>origin" line each
// (lumod/ConfigFile.h words them); answered to everyone, as the status is.
inline constexpr std::string_view kSettings = "settings";
// Changes some ports' settings, all or nothing, applied at once: "change-settings N" and a line
// break, then N bytes of lumod.conf's per-port lines ("COM5.hold = 1000"; an empty value gives
// the key back to lumod.conf or the default). Answered as a change of the mappings is.
inline constexpr std::string_view kChangeSettings = "change-settings";
}  // namespace request

// The most a request's lines may hold: every key of all 256 ports, with room to spare.
inline constexpr std::size_t kMaxRequestBody = 256 * 1024;
// The bytes that follow a request line that announces them; none for a line without.
std::optional<std::size_t> AnnouncedBody(std::string_view line);
// "settings COM5".
std::string FormatSettingsRequest(int com);
// The whole request that changes settings by `lines`, its body included.
std::string FormatSettingsChange(std::string_view lines);

namespace answer {
inline constexpr std::string_view kPong = "pong";  // followed by the service's store
inline constexpr std::string_view kStopping = "stopping";
inline constexpr std::string_view kRestarted = "restarted";  // followed by the new service's process id
// Followed by the settings file applied; a reload refused is answered as a change is.
inline constexpr std::string_view kReloaded = "reloaded";
inline constexpr std::string_view kUnknown = "unknown request";
inline constexpr std::string_view kTooLong = "request too long";
}  // namespace answer

// A change of the mappings asked of the service that keeps them (the machine's, whose store
// no one else writes): "set COM5 192.168.1.10 2 2 60" or "delete COM5".
struct ChangeRequest {
    int com = 0;
    std::optional<Mapping> mapping;  // none: delete
    bool operator==(const ChangeRequest&) const = default;
};
std::string FormatChangeRequest(const ChangeRequest& change);
std::optional<ChangeRequest> ParseChangeRequest(std::string_view line);

// A watch of one port: "watch COM5" is answered, while the connection lasts, with an event
// for each chunk that crosses the port and for each change of its baud rate, each a header
// line "SECONDS WORD NUMBER" (seconds since the epoch), a chunk's header followed by its bytes
// as they are:
//   1734340000.123456 to-device 5\nHello     (NUMBER: how many bytes follow the line break)
//   1734340000.123789 from-device 2\nOK
//   1734340000.124000 baud 9600\n
//   1734340000.125000 lost 12\n              (chunks this watcher was too slow to take, or was
//                                             not given: a watcher has a rate, see PortWatchers)
// The bytes go unencoded so that watching costs the port service a copy and no more, and the
// events are sent in batches, each at most kWatchLatency after it happened: a watcher is woken
// once for many chunks. A watch can be refused as a change is ("refused REASON").
// "follow COM5" asks for the same watch for a watcher that follows the port through restarts
// of the service: its stream ends with the service's word on why, when the service knows it:
//   1734340002.000000 restarting 4242\n     (the ports are handed to process 4242, which serves
//                                           them already; the time is when this one stopped
//                                           watching them)
//   1734340002.000000 stopping 0\n          (the ports end with the service)
// A service ended by a signal while its supervisor keeps the ports cannot tell a stop from a
// restart, and says neither. A "watch" stream never carries these words, so watchers older
// than them read on as before; a service older than them answers "follow" as an unknown request.
struct WatchEvent {
    enum class Kind { ToDevice, FromDevice, Baud, Lost, Restarting, Stopping };
    double time = 0;
    Kind kind = Kind::ToDevice;
    std::string data;          // ToDevice, FromDevice: the bytes themselves
    std::uint64_t number = 0;  // Baud, Lost
    bool operator==(const WatchEvent&) const = default;
};
inline constexpr std::chrono::milliseconds kWatchLatency{10};
// Seconds since the epoch, as a watch stream tells time.
double WatchTime();
// From now until a time of the stream, in whole milliseconds, 0 to a minute: a wait to poll.
int MillisecondsUntil(double streamTime);
// "watch COM5", or with `follow` "follow COM5".
std::string FormatWatchRequest(int com, bool follow);
// Appends an event's header line; a chunk's `number` is its length, and its bytes come next.
void FormatWatchHeader(double time, WatchEvent::Kind kind, std::uint64_t number, std::string& out);
bool IsChunk(WatchEvent::Kind kind);
// Appends the whole event.
inline void FormatWatchEvent(const WatchEvent& event, std::string& out)
{
    const bool chunk = IsChunk(event.kind);
    FormatWatchHeader(event.time, event.kind, chunk ? event.data.size() : event.number, out);
    if (chunk)
        out += event.data;
}
// A header line without its line break. For a chunk, `number` says how many bytes follow
// and `data` is empty.
std::optional<WatchEvent> ParseWatchHeader(std::string_view line);

// A watch stream's events from its bytes as they are read, in any pieces.
class WatchStreamReader {
public:
    // A chunk's bytes at most: more is no stream of a port service.
    static constexpr std::uint64_t kMaxChunk = 1 << 20;

    void Append(std::string_view bytes);
    // The next whole event, or none until more bytes come (or for good, once Broken()).
    std::optional<WatchEvent> Next();
    // What was read is no watch stream.
    bool Broken() const { return m_broken; }

private:
    std::string m_buffer;
    std::size_t m_at = 0;  // where the next event begins
    bool m_broken = false;
};

// A request line (without its line break) as the service reads it; anything else is Unknown.
// ChangeSettings's lines are the body that follows the line.
struct ControlRequest {
    enum class Kind {
        Ping, Status, Stop, Restart, Reload, Change, Watch, Follow, Settings, ChangeSettings, Unknown
    } kind = Kind::Unknown;
    ChangeRequest change;  // Change
    int com = 0;           // Watch, Follow, Settings
    bool operator==(const ControlRequest&) const = default;
};
ControlRequest ParseControlRequest(std::string_view line);

// The service's answer to a change: "ok", "refused REASON" (the caller may not) or "failed
// REASON" (the store could not be changed), the reason as lumo::Encode writes it.
struct ChangeAnswer {
    enum class Kind { Done, Refused, Failed } kind = Kind::Failed;
    Reason reason;
    bool operator==(const ChangeAnswer&) const = default;
};
std::string FormatChangeAnswer(const ChangeAnswer& answer);
// An answer that reads as none of them is a failure that says so.
ChangeAnswer ParseChangeAnswer(std::string_view text);

// A port's link as the service sees it, and the ways out of each state:
enum class LinkState {
    NoApplication,  // no program has the port open. Opened -> Connecting
    Connecting,     // the TCP connection (and the TLS handshake of a TLS port) is being made.
                    // Made -> Negotiating, Telnet or Raw (by the port's protocol); failed ->
                    // Unreachable; port closed -> NoApplication
    Negotiating,    // connected; the device's first bytes or silence decide. -> Telnet or Raw
    Rfc2217,        // Telnet with com-port control. Refused later -> Telnet
    Telnet,         // Telnet without it: bytes only. Agreed -> Rfc2217
    Raw,            // plain bytes both ways
    Unreachable,    // the last try failed; the next comes 1 s later, doubling to 30 s. -> Connecting
};
// From any connected state: the connection lost -> Unreachable, and the port closed ->
// NoApplication (after its last bytes went out).
std::string_view LinkStateName(LinkState state);

// What a TLS link agreed with its device and what made the device trusted.
struct TlsStatus {
    std::string version;     // "TLSv1.3"
    std::string cipher;
    std::string verifiedBy;  // "ca", "pin" or "system"
    std::string peer;        // the certificate's subject, as the device sent it
    std::string pin;         // "sha256//" and the base64 of its public key's SHA-256
    bool operator==(const TlsStatus&) const = default;
};

struct PortStatus {
    std::string state;  // a LinkStateName, or a word of a newer service
    std::string device; // address:TCP port, or "-" when the port reaches no TCP port
    std::string path;   // where applications open the port
    std::string kind;   // what they open there: "device" (a serial port in every respect) or "pty"
    std::uint64_t toDevice = 0;
    std::uint64_t fromDevice = 0;
    std::uint64_t droppedStale = 0;  // written while the device was away, and too old to send
    std::uint64_t droppedFull = 0;   // for a gone application, or past a full queue
    std::uint64_t droppedClosed = 0; // from the device while no application had the port open
    std::uint64_t connects = 0;
    std::uint64_t disconnects = 0;
    std::uint64_t linkToDevice = 0;    // the same two, since the link came up
    std::uint64_t linkFromDevice = 0;
    std::string linkSince;             // when the link came up; empty while there is none
    std::string lineState;
    std::string modemState;
    std::string unconfirmed;  // what the device has not confirmed ("dtr,rts"), empty when all is
    std::string errorTime;
    std::string error;  // the last failure, when there was one
    std::optional<TlsStatus> tls;  // while a TLS link is up

    bool operator==(const PortStatus&) const = default;
};

std::string FormatStatusLine(int com, const PortStatus& status);
// One `COMn key=value ...` line a port; lines that do not read so are passed over, and keys
// not known here are skipped.
std::map<int, PortStatus> ParseStatus(std::string_view text);

}  // namespace lumo
