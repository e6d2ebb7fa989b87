// What the port service answers on its control socket: status, changes to the mappings and to
// the ports' settings, watching a port, stopping, reading its settings again, and handing its
// ports to a new service of its program.

#include "lumod/PortService.h"

#include "common/ComName.h"
#include "lumo/LumoStore.h"
#include "lumo/SmallFiles.h"
#include "lumo/ServiceProtocol.h"
#include "lumo/SystemPorts.h"
#include "res/Strings.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumo {
namespace {

namespace text = mavo::text;

// One byte from `fd` within `wait`: -1 when none came.
int ReadStatus(int fd, std::chrono::milliseconds wait)
{
    // A fixed end keeps interrupted waits from adding up: a signal after 4 of 10 seconds leaves 6
    // to wait.
    const auto deadline = Clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        unsigned char status = 0;
        // A read of 0 bytes means that no write end is open any more, as when the successor ended
        // without a report; that gives -1 at once instead of after the whole wait.
        if (ready <= 0 || ::read(fd, &status, 1) != 1)
            return -1;
        return status;
    }
}

}  // namespace

ControlServer::Reply PortService::Answer(int client, std::string_view line, std::string_view body,
                                         const PeerCredentials& peer)
{
    const ControlRequest request = ParseControlRequest(line);
    switch (request.kind) {
    case ControlRequest::Kind::Ping:
        return {std::string(answer::kPong) + " " + m_storePath + "\n"};
    case ControlRequest::Kind::Status:
        return {Status()};
    case ControlRequest::Kind::Stop:
        if (!MayChange(peer))
            return {FormatChangeAnswer({ChangeAnswer::Kind::Refused, {text::kReasonMayNotStop, {m_config.adminGroup}}})};
        m_stopAsked = true;
        m_loop.Stop();
        return {std::string(answer::kStopping) + "\n"};
    case ControlRequest::Kind::Restart:
        return Restart(peer);
    case ControlRequest::Kind::Reload: {
        // Who may change the mappings may change what the settings make of them.
        if (!MayChange(peer))
            return {FormatChangeAnswer(
                {ChangeAnswer::Kind::Refused, {text::kReasonMayNotReload, {std::to_string(peer.uid), m_config.adminGroup}}})};
        const ChangeAnswer reloaded = Reload();
        if (reloaded.kind != ChangeAnswer::Kind::Done)
            return {FormatChangeAnswer(reloaded)};
        return {std::string(answer::kReloaded) + " " + m_configPath + "\n"};
    }
    case ControlRequest::Kind::Change:
        return {FormatChangeAnswer(Change(request.change, peer))};
    case ControlRequest::Kind::Watch:
    case ControlRequest::Kind::Follow:
        return Watch(client, request.com, request.kind == ControlRequest::Kind::Follow, peer);
    case ControlRequest::Kind::Settings:
        return {PortSettingsText(PortSettingsInForce(m_settings, request.com))};
    case ControlRequest::Kind::ChangeSettings:
        return {FormatChangeAnswer(ChangeSettings(body, peer))};
    case ControlRequest::Kind::Unknown:
        break;
    }
    return {std::string(answer::kUnknown) + "\n"};
}

// Hands every port to a new service of this program, which takes over the locks as they are
// held, and each port's device link with it where it can go (not TLS): nothing either side had
// on its way is lost. What applications write meanwhile waits in their pseudo-terminals.
ControlServer::Reply PortService::Restart(const PeerCredentials& peer)
{
    const auto refused = [](Reason reason) {
        return ControlServer::Reply{FormatChangeAnswer({ChangeAnswer::Kind::Refused, std::move(reason)})};
    };
    if (!MayChange(peer))
        return refused({text::kReasonMayNotRestart, {std::to_string(peer.uid)}});
    if (m_scope == Scope::System || m_kept.Active())
        return refused({text::kReasonRestartsWithUnit,
                        {std::string("systemctl ") + (m_scope == Scope::System ? "" : "--user ") + "restart lumod"}});
    const auto failed = [](const std::string& why) {
        return ControlServer::Reply{FormatChangeAnswer({ChangeAnswer::Kind::Failed, {text::kReasonRestartFailed, {why}}})};
    };
    HandedDescriptors ports;
    for (const auto& [com, bridge] : m_bridges) {
        const int copy = ::fcntl(bridge->MasterFd(), F_DUPFD_CLOEXEC, 3);
        if (copy < 0)
            return failed(std::string("descriptors: ") + std::strerror(errno));
        ports.Add(mavo::ComName(com), copy);
    }
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return failed(std::string("pipe: ") + std::strerror(errno));
    for (const auto& [name, fd] : HandOverLinks())
        ports.Add(name, fd);
    m_bridges.clear();  // the copies keep the applications' ports and links
    const Clock::time_point stopped = Clock::now();
    const double unwatched = WatchTime();
    auto fds = ports.List();
    const auto locks = m_locks.ForSuccessor();
    fds.insert(fds.end(), locks.begin(), locks.end());
    fds.emplace_back(handed::kReport, report[1]);
    const int stoppedAt = TimeInDescriptor(stopped);
    if (stoppedAt >= 0)
        fds.emplace_back(handed::kStoppedAt, stoppedAt);
    std::string error;
    const pid_t successor = RunWithDescriptors(m_program, {"--foreground"}, fds, error);
    ::close(report[1]);
    if (stoppedAt >= 0)
        ::close(stoppedAt);
    const int status = successor > 0 ? ReadStatus(report[0], kSuccessorWait) : -1;
    ::close(report[0]);
    if (status == 0) {
        Log("ports handed to process " + std::to_string(successor) + " of " + m_program);
        m_successor = successor;
        m_handedAt = unwatched;
        m_loop.Stop();
        return {std::string(answer::kRestarted) + " " + std::to_string(successor) + "\n"};
    }
    if (successor > 0) {
        ::kill(successor, SIGKILL);
        ::waitpid(successor, nullptr, 0);
        error = m_program + " did not start serving";
    }
    // The ports come back here as they were.
    for (const auto& [name, fd] : ports.TakeRest())
        m_handed.Add(name, fd);
    m_unreadSince = stopped;
    FollowStore();
    CloseUnclaimed();
    Log("restart failed: " + error);
    return failed(error);
}

// Who may watch a port's bytes: whoever may change it.
ControlServer::Reply PortService::Watch(int client, int com, bool follows, const PeerCredentials& peer)
{
    const auto bridge = m_bridges.find(com);
    if (!MayChange(peer))
        return {FormatChangeAnswer(
            {ChangeAnswer::Kind::Refused, {text::kReasonMayNotWatch, {std::to_string(peer.uid), m_config.adminGroup}}})};
    if (bridge == m_bridges.end())
        return {FormatChangeAnswer({ChangeAnswer::Kind::Refused, {text::kReasonNotMapped, {std::to_string(com)}}})};
    m_watchers.Add(client, com, follows);
    Tap(com);
    std::string first;
    FormatWatchEvent({WatchTime(), WatchEvent::Kind::Baud, {}, bridge->second->Baud()}, first);
    return {first, true};
}

// A port's bytes are copied only while someone watches it.
void PortService::Tap(int com)
{
    const auto bridge = m_bridges.find(com);
    if (bridge == m_bridges.end())
        return;
    if (m_watchers.Watched(com))
        bridge->second->SetTap([this, com](WatchEvent::Kind kind, std::string_view bytes, std::uint32_t baud) {
            m_watchers.Forward(com, kind, bytes, baud);
        });
    else
        bridge->second->SetTap(nullptr);
}

// Under a supervisor that keeps the ports, a signal may mean a stop or a restart (systemd
// says neither): the watchers are told nothing, and wait for the service to come back.
void PortService::TellWatchersTheEnd()
{
    if (m_successor > 0)
        m_watchers.TellEnd(WatchEvent::Kind::Restarting, static_cast<std::uint64_t>(m_successor), m_handedAt);
    else if (m_stopAsked || !m_kept.Active())
        m_watchers.TellEnd(WatchEvent::Kind::Stopping, 0, WatchTime());
    m_control.SendStreamsNow();
}

void PortService::StopWatching(int client)
{
    // With two clients on port 4, the first to leave changes nothing, as Tap still finds it
    // watched; the second to leave takes the tap away.
    if (const auto com = m_watchers.Remove(client))
        Tap(*com);
}

bool PortService::MayChange(const PeerCredentials& peer) const
{
    if (peer.uid == 0 || peer.uid == ::getuid())
        return true;
    // m_adminGroup stays empty in a user's service and where the group does not exist, which
    // leaves root and the service's own user. A peer's primary group is apart from its list of
    // others, so both are searched.
    return m_adminGroup && (peer.gid == *m_adminGroup ||
                            std::find(peer.groups.begin(), peer.groups.end(), *m_adminGroup) != peer.groups.end());
}

ChangeAnswer PortService::Change(const ChangeRequest& change, const PeerCredentials& peer)
{
    if (!MayChange(peer))
        return {ChangeAnswer::Kind::Refused,
                {text::kReasonMayNotChange, {std::to_string(peer.uid), m_config.adminGroup}}};
    // Only setting a mapping is refused: one already stored for such a port can still be deleted.
    if (change.mapping && TakenBySystem(change.com))
        return {ChangeAnswer::Kind::Refused, {text::kReasonSystemPort, {std::to_string(change.com)}}};
    const bool changed =
        m_store.Change([&change](Mappings& mappings) { return ApplyMapping(mappings, change.com, change.mapping); });
    if (!changed)
        return {ChangeAnswer::Kind::Failed, {text::kReasonServiceStoreNotChanged, {m_storePath}}};
    Log("user " + std::to_string(peer.uid) + ": " + FormatChangeRequest(change));
    // Run now so that the change is acted on before Done is answered; the folder event that
    // follows finds the bridge and only updates it.
    FollowStore();
    return {ChangeAnswer::Kind::Done, {}};
}

// Who may change the mappings may change what the service makes of them; the values are
// lumod.conf's, checked by its parser, and the key files are judged when a link uses them.
ChangeAnswer PortService::ChangeSettings(std::string_view lines, const PeerCredentials& peer)
{
    if (!MayChange(peer))
        return {ChangeAnswer::Kind::Refused,
                {text::kReasonMayNotChange, {std::to_string(peer.uid), m_config.adminGroup}}};
    std::vector<ConfigProblem> problems;
    const SettingChanges asked = ParseSettingChanges(lines, problems);
    if (!problems.empty()) {
        const ConfigProblem& first = problems.front();
        return {ChangeAnswer::Kind::Refused,
                {text::kReasonSettingRefused,
                 {std::to_string(first.line), KeyOfLine(lines, first.line), AsArgument(first.reason)}}};
    }
    SettingChanges changes = m_settings.changes;
    MergeChanges(changes, asked);
    if (changes == m_settings.changes)
        return {ChangeAnswer::Kind::Done, {}};
    if (!ReplaceFile(m_changesPath, SettingChangesText(changes), m_scope == Scope::System ? 0644 : 0600))
        return {ChangeAnswer::Kind::Failed,
                {text::kReasonSettingChangesNotWritten, {m_changesPath, std::strerror(errno)}}};
    for (const auto& [key, value] : asked)
        Log("user " + std::to_string(peer.uid) + ": " + mavo::ComName(key.first) + "." + key.second +
            (value.empty() ? " given back" : " = " + value));
    m_settings.changes = std::move(changes);
    ApplyConfig(m_settings.Config());
    return {ChangeAnswer::Kind::Done, {}};
}

// One line for each bridge in rising order of COM number, and an empty text when there is none.
std::string PortService::Status() const
{
    std::string status;
    for (const auto& [com, bridge] : m_bridges)
        status += FormatStatusLine(com, bridge->Status()) + '\n';
    return status;
}

}  // namespace lumo
