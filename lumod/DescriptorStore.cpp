/*
 * Carries open descriptors and small pieces of state from one process of the service to the next.
 * Descriptors arrive from number 3 on, named by the LISTEN_ variables, and go out to systemd's
 * store as datagrams on the NOTIFY_SOCKET address. A time or a text is put into a pipe or a sealed
 * memory file, so that it can be kept and handed on like any descriptor. RunWithDescriptors starts
 * a program with the same variables that FromEnvironment reads. FromEnvironment and Open remove
 * what they read from the environment, so a later call finds nothing.
 */
#include "lumod/DescriptorStore.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

extern char** environ;

namespace lumo {
namespace {

constexpr int kFirstHanded = 3;  // SD_LISTEN_FDS_START
// More than any store keeps (FileDescriptorStoreMax= of the units): a larger count is garbage.
constexpr long kMostHanded = 4096;

// Reads errno, so it has to be called before anything else can change it.
std::string Reason(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Empty names keep their place: "a::b" gives "a", "" and "b", and an empty text gives one empty
// name. Dropping them would shift later names to the wrong descriptors. Null gives no names at
// all.
std::vector<std::string> SplitNames(const char* text)
{
    std::vector<std::string> names;
    if (!text)
        return names;
    std::string all = text;
    for (std::size_t from = 0;;) {
        const std::size_t colon = all.find(':', from);
        names.push_back(all.substr(from, colon - from));
        if (colon == std::string::npos)
            return names;
        from = colon + 1;
    }
}

}  // namespace

// Closes what nobody took. Take and TakeRest remove entries from m_fds, which makes the caller
// their owner.
HandedDescriptors::~HandedDescriptors()
{
    for (const auto& [name, fd] : m_fds)
        ::close(fd);
}

HandedDescriptors HandedDescriptors::FromEnvironment()
{
    HandedDescriptors handed;
    const char* pid = std::getenv("LISTEN_PID");
    const char* count = std::getenv("LISTEN_FDS");
    char* end = nullptr;
    const long forPid = pid ? std::strtol(pid, &end, 10) : 0;
    // Variables meant for another process, such as a parent that passed its environment on, are
    // ignored. Digits followed by anything else, as in "123x", do not count as a number.
    const bool forThis = pid && *end == '\0' && forPid == ::getpid();
    // `end` was set by the parse above whenever forThis holds, so the test below can read it even
    // without a count; fds is 0 then and nothing is taken.
    const long fds = count && forThis ? std::strtol(count, &end, 10) : 0;
    if (forThis && *end == '\0' && fds > 0 && fds <= kMostHanded) {
        std::vector<std::string> names = SplitNames(std::getenv("LISTEN_FDNAMES"));
        // As sd_listen_fds_with_names: names that do not match the count name nothing.
        if (names.size() != static_cast<std::size_t>(fds))
            names.assign(static_cast<std::size_t>(fds), "unknown");
        for (long i = 0; i < fds; ++i) {
            const int fd = kFirstHanded + static_cast<int>(i);
            // Setting the flag also tests the number: fcntl fails on one that isn't open, and that
            // one is left out. Those that pass are not inherited by programs started later.
            if (::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0)
                handed.m_fds.emplace(names[static_cast<std::size_t>(i)], fd);
        }
    }
    for (const char* variable : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"})
        ::unsetenv(variable);
    return handed;
}

int HandedDescriptors::Take(const std::string& name)
{
    const auto found = m_fds.find(name);
    if (found == m_fds.end())
        return -1;
    const int fd = found->second;
    m_fds.erase(found);
    return fd;
}

std::vector<std::pair<std::string, int>> HandedDescriptors::TakeRest()
{
    std::vector<std::pair<std::string, int>> rest(m_fds.begin(), m_fds.end());
    m_fds.clear();
    return rest;
}

DescriptorStore::~DescriptorStore()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

// Without the variable this succeeds and leaves no socket, and Send then reports success without
// sending, so callers need no case of their own for running outside systemd.
bool DescriptorStore::Open(std::string& error)
{
    const char* address = std::getenv("NOTIFY_SOCKET");
    // Copied before unsetenv, since getenv's pointer leads into the environment itself.
    m_address = address ? address : "";
    ::unsetenv("NOTIFY_SOCKET");
    if (m_address.empty())
        return true;
    sockaddr_un target{};
    // The length has to stay below sun_path's size, 108 on Linux, so at most 107 bytes: Send
    // copies the address without its terminating zero and relies on one being left after it.
    if ((m_address[0] != '/' && m_address[0] != '@') || m_address.size() >= sizeof target.sun_path) {
        error = "NOTIFY_SOCKET " + m_address + ": neither a path nor an abstract name";
        return false;
    }
    m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        error = Reason("NOTIFY_SOCKET");
        return false;
    }
    return true;
}

// True means that the datagram went out, not that the descriptor was kept. The receiver gets a
// duplicate, so `fd` stays the caller's to close. The message is made of lines, so a name must not
// contain a line break.
bool DescriptorStore::Keep(const std::string& name, int fd, std::string& error)
{
    // Unpolled: systemd drops a kept descriptor that reports a hang-up, as a master does while
    // no application has its port open, and a pipe whose writer is gone.
    return Send("FDSTORE=1\nFDNAME=" + name + "\nFDPOLL=0", fd, error);
}

bool DescriptorStore::Remove(const std::string& name, std::string& error)
{
    return Send("FDSTOREREMOVE=1\nFDNAME=" + name, -1, error);
}

bool DescriptorStore::Ready(std::string& error)
{
    return Send("READY=1", -1, error);
}

bool DescriptorStore::Reloading(std::string& error)
{
    // The time says which reload this is (systemd from 253 on wants it; older ones pass it over).
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before multiplying, so that a 32-bit time_t can't overflow. 12 s and 345678901 ns
    // give 12345678.
    const std::int64_t microseconds = std::int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
    return Send("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(microseconds), -1, error);
}

// Sends one message as one datagram, with `fd` attached unless it is negative.
bool DescriptorStore::Send(const std::string& message, int fd, std::string& error)
{
    if (m_socket < 0)
        return true;
    sockaddr_un target{};
    target.sun_family = AF_UNIX;
    std::memcpy(target.sun_path, m_address.data(), m_address.size());
    if (target.sun_path[0] == '@')
        target.sun_path[0] = '\0';
    iovec text{const_cast<char*>(message.data()), message.size()};
    // The CMSG macros treat this buffer as a cmsghdr, whose alignment a plain char array need not
    // have.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};
    header.msg_name = &target;
    // The exact length matters for an abstract name, in which every byte up to the given length
    // counts: passing the whole struct's size would add zeros and address a different socket.
    // "@ab" gives 2 + 3 = 5 on Linux.
    header.msg_namelen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + m_address.size());
    header.msg_iov = &text;
    header.msg_iovlen = 1;
    if (fd >= 0) {
        header.msg_control = control;
        // Set before CMSG_FIRSTHDR, which returns null if the length has no room for a header.
        header.msg_controllen = sizeof control;
        cmsghdr* rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
    }
    ssize_t sent;
    do
        sent = ::sendmsg(m_socket, &header, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        error = Reason("NOTIFY_SOCKET " + m_address);
        return false;
    }
    return true;
}

// The bytes stay in the pipe after its write end is closed, for as long as the returned read end
// is open. The caller owns that end.
int TimeInDescriptor(std::chrono::steady_clock::time_point time)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    const std::int64_t ticks = time.time_since_epoch().count();
    const bool written = ::write(ends[1], &ticks, sizeof ticks) == static_cast<ssize_t>(sizeof ticks);
    ::close(ends[1]);
    if (!written) {
        ::close(ends[0]);
        return -1;
    }
    return ends[0];
}

// Reading empties the pipe, so a second call on the same descriptor finds no time. The descriptor
// is left open.
std::optional<std::chrono::steady_clock::time_point> TimeFromDescriptor(int fd)
{
    using Clock = std::chrono::steady_clock;
    std::int64_t ticks = 0;
    if (fd < 0 || ::read(fd, &ticks, sizeof ticks) != static_cast<ssize_t>(sizeof ticks))
        return std::nullopt;
    const Clock::time_point time{Clock::duration(ticks)};
    // Not from a later time than now, which no predecessor could have stopped at.
    if (time > Clock::now())
        return std::nullopt;
    return time;
}

int TextInDescriptor(const std::string& text)
{
    const int fd = ::memfd_create("lumod-handed", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    // The order is fixed: once F_SEAL_WRITE is on, nothing can be written. F_SEAL_SEAL goes on
    // too, so the set of seals is final. A short write counts as failure.
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<std::string> TextFromDescriptor(int fd)
{
    // Sealed against writes: no one but the predecessor has written it.
    constexpr int kSealed = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
    struct stat status {};
    // Checked before the size is taken: with these seals neither length nor content can change
    // between fstat and pread. A descriptor that doesn't support seals fails here.
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (seals & kSealed) != kSealed || ::fstat(fd, &status) != 0 || status.st_size > (64 << 20))
        return std::nullopt;
    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    // Reads from offset 0 explicitly. The writer left the file's offset at the end of the text,
    // and duplicates share that offset, so a plain read would return nothing.
    if (::pread(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        return std::nullopt;
    return text;
}

// Returns the child's id, or -1 if fork failed. A failure in the child, including a program that
// can't be executed, shows only as its exit status 127, so the caller has to wait for it to learn
// of it. The caller's own descriptors stay open.
pid_t RunWithDescriptors(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::pair<std::string, int>>& fds, std::string& error)
{
    // Everything the child needs is made here: between fork and exec it only moves descriptors.
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // `words` is complete by now. Adding to it later could move the strings and leave argv
    // pointing at freed memory.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // Joined as SplitNames takes them apart. A name must hold no colon: a single descriptor named
    // "a:b" would be read as two names, which doesn't match the count, and would end up as
    // "unknown".
    std::string names;
    for (const auto& [name, fd] : fds)
        names += (names.empty() ? "" : ":") + name;
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) {
        const std::string_view entry = *variable;
        // This process's own LISTEN_ variables are left out, or the child would find two sets.
        if (entry.rfind("LISTEN_", 0) != 0)
            environment.emplace_back(entry);
    }
    environment.push_back("LISTEN_FDS=" + std::to_string(fds.size()));
    environment.push_back("LISTEN_FDNAMES=" + names);
    // Its digits are written by the child, which alone knows its id.
    environment.push_back("LISTEN_PID=" + std::string(24, '\0'));
    // Points into the last entry, so nothing may be added to `environment` after this.
    char* pidEntry = environment.back().data() + std::strlen("LISTEN_PID=");
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Out of the way of 3 on, so that moving one into place overwrites none still to move.
    const int above = kFirstHanded + static_cast<int>(fds.size());

    const pid_t child = ::fork();
    if (child < 0) {
        error = Reason("fork");
        return -1;
    }
    if (child > 0)
        return child;
    std::vector<int> moved;
    for (const auto& [name, fd] : fds) {
        // Take fds 4 and 3, in that order: moving 4 straight onto 3 would destroy the second
        // before its turn. Both are first copied to 5 or above, and those copies close at exec.
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, above);
        if (copy < 0)
            ::_exit(127);
        moved.push_back(copy);
    }
    for (std::size_t i = 0; i < moved.size(); ++i)
        if (::dup2(moved[i], kFirstHanded + static_cast<int>(i)) < 0)  // the copy at 3 + i is inherited
            ::_exit(127);
    char digits[24];
    int length = 0;
    // Yields the last digit first: 4071 is gathered as 1, 7, 0, 4 and turned round by the loop
    // below.
    for (pid_t self = ::getpid(); self > 0; self /= 10)
        digits[length++] = static_cast<char>('0' + self % 10);
    for (int i = 0; i < length; ++i)
        pidEntry[i] = digits[length - 1 - i];
    pidEntry[length] = '\0';
    // This process's loop blocks the signals that stop it; the new program starts as any does.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
}

}  // namespace lumo
