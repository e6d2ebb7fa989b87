// The driver library's entry points: the four calls of the driver table, the link states and
// the reason for a failure, each answering from the store (through its cache) or the port
// service.
#include "lumo/lumo.h"

#include "lumo/LumoStore.h"
#include "lumo/ServiceClient.h"
#include "lumo/ServicePaths.h"
#include "lumo/ServiceProtocol.h"
#include "lumo/StoreFile.h"
#include "lumo/SystemPorts.h"
#include "res/Strings.h"

#include <algorithm>
#include <arpa/inet.h>
#include <dlfcn.h>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>

namespace lumo {
namespace {

// How long InitLumoDriver waits for a port service it started to answer.
constexpr int kServiceStartMs = 2000;

// The port service: beside this library in a build tree, in the install's libexec otherwise.
std::string ServiceProgram()
{
    Dl_info self{};
    if (!::dladdr(reinterpret_cast<void*>(&InitLumoDriver), &self) || !self.dli_fname)
        return {};
    const std::string directory = DirectoryOf(self.dli_fname);
    for (const std::string& candidate : {directory + "/lumod", directory + "/" + LUMOD_LIBEXEC_RELATIVE})
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    return {};
}

namespace text = mavo::text;

// The reason for the last failure of this thread's calls.
thread_local Reason t_lastReason;

int Failed(int result, Reason reason)
{
    t_lastReason = std::move(reason);
    return result;
}

// Whose mappings this process acts on (see ChosenLayout), decided again by each InitLumoDriver.
std::optional<Scope> g_scope;

ServiceLayout Layout()
{
    if (!g_scope) {
        Reason error;
        g_scope = ChosenLayout(error).scope;
    }
    return *g_scope == Scope::System ? SystemLayout() : UserLayout();
}

// The store of this process's scope as it is now, read through its cache. The machine's is
// read by everyone and written by its service alone.
StoreFile& Store()
{
    static StoreFile store(Layout().store);
    if (const std::string path = Layout().store; store.Path() != path)
        store = StoreFile(path);
    return store;
}

int StartService()
{
    Reason error;
    ScopeFromEnvironment(error);
    if (!error.Empty())
        return Failed(0, error);
    g_scope.reset();
    const ServiceLayout layout = Layout();
    // The machine's service is the system's to start: while it is stopped its ports are still
    // read, and a change is refused with the reason.
    if (layout.scope == Scope::User && !Store().CreateIfMissing())
        return Failed(0, {text::kReasonStoreNotCreated, {Store().Path()}});
    if (!Store().Current())
        return Failed(0, {text::kReasonStoreUnreadable, {Store().Path()}});
    if (layout.scope == Scope::System)
        return 1;
    // The mappings are only real once the port service runs.
    const std::string program = ServiceProgram();
    if (program.empty())
        return Failed(0, {text::kReasonServiceNotInstalled, {}});
    if (!EnsureServiceRunning(program, layout.runDirectory, layout.store, kServiceStartMs, error))
        return Failed(0, error);
    return 1;
}

bool ValidCom(int com)
{
    return com >= kFirstCom && com <= kLastCom;
}

int ComOutOfRange(int com)
{
    return Failed(LUMO_BAD_ARGUMENT, {text::kReasonComOutOfRange, {std::to_string(com)}});
}

int SystemPort(int com)
{
    return Failed(LUMO_SYSTEM_PORT, {text::kReasonSystemPort, {std::to_string(com)}});
}

// LUMO_OK for a COM number that may be mapped; else the error, its reason kept.
int MappableCom(int com)
{
    if (!ValidCom(com))
        return ComOutOfRange(com);
    return TakenBySystem(com) ? SystemPort(com) : LUMO_OK;
}

int OutOfMemory(int result)
{
    return Failed(result, {text::kReasonOutOfMemory, {}});
}

// Maps or unmaps one COM number: in the user's store itself, or by asking the machine's service.
int ChangeMapping(int com, const std::optional<Mapping>& mapping)
{
    const ServiceLayout layout = Layout();
    if (layout.scope == Scope::User) {
        if (Store().Change([&](Mappings& mappings) { return ApplyMapping(mappings, com, mapping); }))
            return LUMO_OK;
        return Failed(LUMO_STORE_ERROR, {text::kReasonStoreNotChanged, {Store().Path()}});
    }
    const auto answerText = AskService(layout.runDirectory, FormatChangeRequest({com, mapping}), 5000);
    if (!answerText)
        return Failed(LUMO_STORE_ERROR, NoAnswerFrom(layout));
    const ChangeAnswer answer = ParseChangeAnswer(*answerText);
    switch (answer.kind) {
    case ChangeAnswer::Kind::Done:
        return LUMO_OK;
    case ChangeAnswer::Kind::Refused:
        return Failed(LUMO_ACCESS_DENIED, answer.reason);
    case ChangeAnswer::Kind::Failed:
        break;
    }
    return Failed(LUMO_STORE_ERROR, answer.reason);
}

// A port's settings in force as the service answers them: "key<TAB>value<TAB>origin" lines.
bool ArePortSettings(std::string_view answer)
{
    for (std::size_t at = 0; at < answer.size();) {
        const std::size_t end = answer.find('\n', at);
        if (end == std::string_view::npos)
            return false;
        const std::string_view line = answer.substr(at, end - at);
        if (std::count(line.begin(), line.end(), '\t') != 2)
            return false;
        at = end + 1;
    }
    return true;
}

// Hands `text` out as the C calls do: with its NUL, its length answered; when `size` is too
// small, nothing is written and the size needed is answered.
int CopyOut(const std::string& text, char* out, int size)
{
    const int length = static_cast<int>(text.size());
    if (!out || size <= length)
        return length + 1;
    text.copy(out, text.size());
    out[length] = '\0';
    return length;
}

}  // namespace
}  // namespace lumo

using namespace lumo;

extern "C" {

LUMO_API int InitLumoDriver(uintptr_t)
try {
    t_lastReason = {};
    return StartService();
} catch (...) {
    return OutOfMemory(0);
}

LUMO_API int GetLumoPort(int com, uint32_t* address, int* devicePort, int* notifyMode, int* keepAlive, int* reserved)
try {
    t_lastReason = {};
    if (const int refused = MappableCom(com); refused != LUMO_OK)
        return refused;
    const Mappings* mappings = Store().Current();
    if (!mappings)
        return Failed(LUMO_STORE_ERROR, {text::kReasonStoreUnreadable, {Store().Path()}});
    const auto found = mappings->find(com);
    if (found == mappings->end())
        return LUMO_NOT_MAPPED;
    *address = htonl(found->second.address);
    *devicePort = found->second.devicePort;
    *notifyMode = found->second.notifyMode;
    *keepAlive = found->second.keepAlive;
    *reserved = 0;
    return LUMO_OK;
} catch (...) {
    return OutOfMemory(LUMO_STORE_ERROR);
}

LUMO_API int SetLumoPort(int com, uint32_t address, int devicePort, int notifyMode, int keepAlive, int, int)
try {
    t_lastReason = {};
    if (const int refused = MappableCom(com); refused != LUMO_OK)
        return refused;
    return ChangeMapping(com, Mapping{ntohl(address), devicePort, notifyMode, keepAlive});
} catch (...) {
    return OutOfMemory(LUMO_STORE_ERROR);
}

LUMO_API int DeleteLumoPort(int com)
try {
    t_lastReason = {};
    if (!ValidCom(com))
        return ComOutOfRange(com);
    return ChangeMapping(com, std::nullopt);
} catch (...) {
    return OutOfMemory(LUMO_STORE_ERROR);
}

LUMO_API int GetLumoLinkStates(char* text, int size)
try {
    const std::optional<std::string> states = AskService(Layout().runDirectory, request::kStatus, 1000);
    return states ? CopyOut(*states, text, size) : -1;
} catch (...) {
    return -1;
}

LUMO_API int GetLumoPortSettings(int com, char* text, int size)
try {
    t_lastReason = {};
    if (!ValidCom(com))
        return ComOutOfRange(com);
    const ServiceLayout layout = Layout();
    const std::optional<std::string> answer = AskService(layout.runDirectory, FormatSettingsRequest(com), 2000);
    if (!answer)
        return Failed(-1, NoAnswerFrom(layout));
    // A service older than this library's call answers it as an unknown request.
    if (!ArePortSettings(*answer))
        return Failed(-1, {text::kReasonOddAnswer, {answer->substr(0, 80)}});
    return CopyOut(*answer, text, size);
} catch (...) {
    return OutOfMemory(-1);
}

LUMO_API int SetLumoPortSettings(int com, const char* lines)
try {
    t_lastReason = {};
    if (const int refused = MappableCom(com); refused != LUMO_OK)
        return refused;
    // The service takes whole keys: each line that gives one gets the port's name before it,
    // and the lines keep their numbers, by which a refusal names them.
    std::string asked;
    for (std::string_view rest = lines ? lines : ""; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string_view::npos && line[first] != '#')
            asked += "COM" + std::to_string(com) + "." + std::string(line.substr(first));
        asked += '\n';
    }
    const ChangeAnswer answer = ChangeSettings(Layout(), asked);
    switch (answer.kind) {
    case ChangeAnswer::Kind::Done:
        return LUMO_OK;
    case ChangeAnswer::Kind::Refused:
        return Failed(answer.reason.pattern == text::kReasonMayNotChange ? LUMO_ACCESS_DENIED : LUMO_BAD_ARGUMENT,
                      answer.reason);
    case ChangeAnswer::Kind::Failed:
        break;
    }
    return Failed(LUMO_STORE_ERROR, answer.reason);
} catch (...) {
    return OutOfMemory(LUMO_STORE_ERROR);
}

LUMO_API int GetLumoLastError(char* text, int size)
try {
    return CopyOut(English(t_lastReason), text, size);
} catch (...) {
    return -1;
}

LUMO_API int GetLumoLastReason(char* text, int size)
try {
    return CopyOut(Encode(t_lastReason), text, size);
} catch (...) {
    return -1;
}

}  // extern "C"
