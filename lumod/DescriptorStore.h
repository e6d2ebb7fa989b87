#pragma once
// Descriptors that outlive the service: each port's pseudo-terminal master kept by whoever
// supervises it (systemd's file descriptor store, reached through $NOTIFY_SOCKET), and what a
// supervisor or a predecessor hands a starting service (LISTEN_PID, LISTEN_FDS and
// LISTEN_FDNAMES, descriptors from 3 on). Where no one supervises, keeping does nothing and
// nothing is handed back: the service runs as it always did.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <sys/types.h>

namespace lumo {

// Names of what a service hands its successor beside its ports.
namespace handed {
inline constexpr char kStoreLock[] = "lumod.store-lock";
inline constexpr char kRunLock[] = "lumod.run-lock";
inline constexpr char kReport[] = "lumod.report";  // one status byte once the successor serves
// When the service before stopped reading its ports: what applications wrote since is that old.
inline constexpr char kStoppedAt[] = "lumod.stopped-at";
// Beside a port's name: its device link's socket, and where its conversation stood.
inline constexpr char kLink[] = ".link";
inline constexpr char kLinkState[] = ".link-state";
}  // namespace handed

// A time in a descriptor, for a successor: the read end of a pipe that holds it (-1 when none
// can be made), and the time read back from one (none when it holds none). The steady clock
// is the machine's monotonic clock, the same in every process.
int TimeInDescriptor(std::chrono::steady_clock::time_point time);
std::optional<std::chrono::steady_clock::time_point> TimeFromDescriptor(int fd);

// Text in a descriptor, for a successor: a sealed memory file that holds it (-1 when none can
// be made), and the text read back from one (none when it is no such file). Kept by a
// supervisor as any descriptor, it keeps its contents.
int TextInDescriptor(const std::string& text);
std::optional<std::string> TextFromDescriptor(int fd);

// What this process was handed when it started, each descriptor closed unless taken.
class HandedDescriptors {
public:
    HandedDescriptors() = default;
    ~HandedDescriptors();
    HandedDescriptors(HandedDescriptors&& other) noexcept : m_fds(std::move(other.m_fds)) { other.m_fds.clear(); }
    HandedDescriptors& operator=(HandedDescriptors&&) = delete;
    HandedDescriptors(const HandedDescriptors&) = delete;
    HandedDescriptors& operator=(const HandedDescriptors&) = delete;

    // Read as sd_listen_fds_with_names reads them, and unset so that no child takes them for
    // its own: nothing unless LISTEN_PID is this process. Descriptors get FD_CLOEXEC.
    static HandedDescriptors FromEnvironment();

    // Adds `fd` (owned from now on) under `name`.
    void Add(const std::string& name, int fd) { m_fds.emplace(name, fd); }
    // Every descriptor by name, still owned here.
    std::vector<std::pair<std::string, int>> List() const { return {m_fds.begin(), m_fds.end()}; }
    // The descriptor of that name, the caller's from now on; -1 when there is none.
    int Take(const std::string& name);
    // Everything not taken, by name, the caller's from now on.
    std::vector<std::pair<std::string, int>> TakeRest();

private:
    std::multimap<std::string, int> m_fds;
};

// The supervisor's file descriptor store. Not copied: one notification socket a service.
class DescriptorStore {
public:
    DescriptorStore() = default;
    ~DescriptorStore();
    DescriptorStore(const DescriptorStore&) = delete;
    DescriptorStore& operator=(const DescriptorStore&) = delete;

    // Through $NOTIFY_SOCKET (a path, or an abstract name after '@'), unset afterwards for the
    // same reason. False with the reason when it is set and cannot be used.
    bool Open(std::string& error);
    // Whether a supervisor listens.
    bool Active() const { return m_socket >= 0; }

    // FDSTORE=1 with FDNAME=`name` and `fd` passed along, never polled (FDPOLL=0): the
    // supervisor keeps a duplicate.
    bool Keep(const std::string& name, int fd, std::string& error);
    // FDSTOREREMOVE=1: the supervisor closes what it keeps under that name.
    bool Remove(const std::string& name, std::string& error);
    // READY=1: the service serves (again, after a reload).
    bool Ready(std::string& error);
    // RELOADING=1, with the monotonic clock's time (MONOTONIC_USEC): the service reads its
    // settings again, until the next Ready.
    bool Reloading(std::string& error);

private:
    bool Send(const std::string& message, int fd, std::string& error);

    int m_socket = -1;
    std::string m_address;
};

// Runs `program` with `arguments` in a child that has `fds` at 3 on, told of them by the
// LISTEN_* variables (LISTEN_PID the child's own), beside the rest of this process's
// environment. The child's id, or -1 with the reason.
pid_t RunWithDescriptors(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::pair<std::string, int>>& fds, std::string& error);

}  // namespace lumo
