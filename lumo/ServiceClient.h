#pragma once
// Talking to the port service of this user's run directory: one request a connection on its
// control socket ("ping", "status", "stop"), and starting it when none runs.

#include "lumo/ServicePaths.h"
#include "lumo/ServiceProtocol.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumo {

// The service's whole answer to one request, or nothing when no service answers in time.
std::optional<std::string> AskService(const std::string& runDirectory, std::string_view request, int timeoutMs);

// Asks the service of `layout` to change ports' settings by `lines` (see
// request::kChangeSettings): its answer, or a failure that says no service answered.
ChangeAnswer ChangeSettings(const ServiceLayout& layout, std::string_view lines);
// Why the service of `layout` answered nothing, just after AskService found none: the
// machine's is stopped, or none runs in a user's run directory (errno says why).
Reason NoAnswerFrom(const ServiceLayout& layout);

// Whose ports a program acts on (see DecideScope; a bad LUMO_SCOPE is an error): the machine's
// where its service answers or is installed, else the user's own.
ServiceLayout ChosenLayout(Reason& error);

// Opens a watch of one port's bytes that follows it (see WatchEvent): the connection, whose
// lines follow, or -1 with the service's refusal or the failure in `error`. The caller reads
// and closes it. The stream's first event (the port's baud rate) is handed over in `first`.
int OpenWatch(const std::string& runDirectory, int com, WatchEvent& first, Reason& error);
// Whether OpenWatch failed because no service answered (none runs, or it ended before it
// answered), as while one restarts: a service may answer later.
bool NoServiceAnswered(const Reason& error);

// Starts `program` (the service) detached from the caller when no service of `storePath`
// answers, and waits until one does, at most `waitMs`. False with the reason when none does:
// the run directory is unsafe, or serves another store, or the service could not be started or
// did not come up.
bool EnsureServiceRunning(const std::string& program, const std::string& runDirectory, const std::string& storePath,
                          int waitMs, Reason& error);

// Leaves the caller's session: a session of its own, then a second fork so the process is
// nobody's child and never a controlling terminal's, and the standard streams on /dev/null
// (a service that kept a caller's output pipe open would hang whatever waits on it), and
// every other descriptor of the caller's closed. Only calls that are safe right after fork.
void StartOwnSession();

// Asks the service to stop and waits until it has, at most `waitMs`. True when none runs.
bool StopService(const std::string& runDirectory, int waitMs);

}  // namespace lumo
