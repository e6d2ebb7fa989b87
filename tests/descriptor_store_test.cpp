// What a restarted service is handed and what it hands on: the LISTEN_* variables read as
// sd_listen_fds_with_names reads them, the store's messages as systemd parses them, and a
// pseudo-terminal adopted only when it is a master, with the application's settings kept.

#include "lumod/DescriptorStore.h"
#include "lumod/PtyEnd.h"

#include <gtest/gtest.h>

#include <asm/termbits.h>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace lumo {
namespace {

// A descriptor passed over a socket arrives under a new number, so the numbers can't be compared;
// device and inode can. If either fstat fails, as it does for -1, the answer is false.
bool SameFile(int a, int b)
{
    struct stat first {}, second {};
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

TEST(HandedDescriptors, AreReadOnlyWhenMeantForThisProcess)
{
    // Whatever the test's runner left at 3 and 4 is put aside meanwhile.
    int aside[2];
    // Descriptor 3 goes to aside[0] and 4 to aside[1], each copied to number 10 or higher, clear
    // of the two numbers the cases overwrite. A number that was not open leaves -1, and the loop
    // at the end skips it.
    for (const int fd : {3, 4})
        aside[fd - 3] = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    const std::string self = std::to_string(::getpid());
    // The own pid with a digit added, 123 becoming 1230: a comparison that stops at the end of the
    // shorter number would wrongly accept it.
    const std::string longer = self + "0";
    const struct {
        const char* pid;
        const char* count;
        const char* names;
        std::vector<std::string> expected;
    } cases[] = {
        {self.c_str(), "2", "COM5:COM6", {"COM5", "COM6"}},
        {self.c_str(), "2", "COM5", {"unknown", "unknown"}},  // names that miss one name none
        {self.c_str(), "2", nullptr, {"unknown", "unknown"}},
        {"1", "2", "COM5:COM6", {}},  // another process's
        {self.c_str(), "2x", "COM5:COM6", {}},
        {longer.c_str(), "2", "COM5:COM6", {}},
        {nullptr, "2", "COM5:COM6", {}},
    };
    for (const auto& c : cases) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        // Once 3 and 4 are free, pipe() may return those very numbers. dup2 onto itself then
        // changes nothing, and closing the end would lose the descriptor the case needs, so only
        // ends with other numbers are closed.
        for (const int end : {0, 1}) {
            // Neither pipe() nor dup2 sets close-on-exec here, so the FD_CLOEXEC found below was
            // set by the code under test.
            ASSERT_EQ(::dup2(ends[end], 3 + end), 3 + end);
            if (ends[end] != 3 + end)
                ::close(ends[end]);
        }
        // A null entry stands for a variable that is absent, not one that is empty.
        c.pid ? ::setenv("LISTEN_PID", c.pid, 1) : ::unsetenv("LISTEN_PID");
        ::setenv("LISTEN_FDS", c.count, 1);
        c.names ? ::setenv("LISTEN_FDNAMES", c.names, 1) : ::unsetenv("LISTEN_FDNAMES");

        std::vector<std::pair<std::string, int>> got = HandedDescriptors::FromEnvironment().TakeRest();
        std::vector<std::string> names;
        for (const auto& [name, fd] : got) {
            names.push_back(name);
            EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC) << name;  // no child inherits it
        }
        // The order in which the descriptors are handed out is not checked, only which names come.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.expected) << (c.pid ? c.pid : "(none)") << " " << c.count;
        // The variables must be gone in the refused cases too, for example when the pid is another
        // process's.
        for (const char* variable : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"})
            EXPECT_EQ(std::getenv(variable), nullptr) << variable;
        ::close(3);
        ::close(4);
    }
    for (const int fd : {3, 4})
        if (aside[fd - 3] >= 0) {
            ::dup2(aside[fd - 3], fd);
            ::close(aside[fd - 3]);
        }
}

TEST(HandedDescriptors, CloseWhatNobodyTook)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    {
        HandedDescriptors handed;
        handed.Add("COM9", ends[0]);
    }
    // Nothing opens a descriptor between the end of the block and this check, so the number can't
    // have been reused and -1 means it was closed.
    EXPECT_EQ(::fcntl(ends[0], F_GETFD), -1);
    ::close(ends[1]);
}

TEST(HandedDescriptors, CarryWhenTheServiceBeforeStoppedReading)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point past = Clock::now() - std::chrono::milliseconds(1500);
    const struct {
        Clock::time_point written;
        bool readBack;
    } cases[] = {{past, true}, {Clock::now() + std::chrono::hours(1), false}};  // none stops in the future
    for (const auto& c : cases) {
        const int fd = TimeInDescriptor(c.written);
        ASSERT_GE(fd, 0);
        const auto read = TimeFromDescriptor(fd);
        EXPECT_EQ(read.has_value(), c.readBack);
        // The time must come back exactly equal, so the descriptor has to carry the clock's full
        // resolution.
        if (c.readBack) {
            EXPECT_EQ(*read, c.written);
        }
        EXPECT_EQ(TimeFromDescriptor(fd), std::nullopt);  // one time, read once
        ::close(fd);
    }
    int ends[2];
    // The write end stays open, so a reader that asks again after the three bytes would hang on a
    // blocking pipe; here it gets EAGAIN.
    ASSERT_EQ(::pipe2(ends, O_NONBLOCK), 0);
    ASSERT_EQ(::write(ends[1], "abc", 3), 3);
    EXPECT_EQ(TimeFromDescriptor(ends[0]), std::nullopt);  // too short to be one
    ::close(ends[0]);
    ::close(ends[1]);
}

// systemd's side: a datagram socket at the address NOTIFY_SOCKET names.
struct Supervisor {
    int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    explicit Supervisor(const std::string& address)
    {
        sockaddr_un bound{};
        bound.sun_family = AF_UNIX;
        // No terminator is copied: the zeroed structure supplies it, as long as the address is
        // shorter than sun_path.
        address.copy(bound.sun_path, address.size());
        // A leading @ stands for the NUL byte of Linux's abstract namespace. There every byte of
        // the length given to bind belongs to the name, which is why that length is counted from
        // the address and not taken as the whole structure.
        if (bound.sun_path[0] == '@')
            bound.sun_path[0] = '\0';
        ::unlink(address.c_str());
        ::bind(socket, reinterpret_cast<const sockaddr*>(&bound),
               static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size()));
        ::setenv("NOTIFY_SOCKET", address.c_str(), 1);
    }
    ~Supervisor() { ::close(socket); }

    // One message and the descriptor it carried (-1 when none).
    std::pair<std::string, int> Receive()
    {
        char text[256] = {};
        iovec data{text, sizeof text};
        // The buffer is read as a cmsghdr, so it needs that type's alignment, which a plain char
        // array does not promise.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr header{};
        header.msg_iov = &data;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        // A local datagram is queued by the time its send returns, so there is no need to wait: a
        // message that was not sent shows as an empty string and -1 instead of a hanging test. A
        // descriptor received here is the caller's to close.
        const ssize_t got = ::recvmsg(socket, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        int fd = -1;
        if (const cmsghdr* rights = CMSG_FIRSTHDR(&header); got > 0 && rights && rights->cmsg_type == SCM_RIGHTS)
            std::memcpy(&fd, CMSG_DATA(rights), sizeof fd);
        return {got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string(), fd};
    }
};

TEST(DescriptorStore, SpeaksTheNotificationProtocol)
{
    const std::string path = testing::TempDir() + "lumo-notify-" + std::to_string(::getpid());
    // The same exchange runs over both kinds of address, a socket file and an abstract name.
    for (const std::string& address : {path, "@lumo-notify-" + std::to_string(::getpid())}) {
        Supervisor supervisor(address);
        DescriptorStore store;
        std::string error;
        ASSERT_TRUE(store.Open(error)) << error;
        EXPECT_TRUE(store.Active());
        EXPECT_EQ(std::getenv("NOTIFY_SOCKET"), nullptr);  // no child speaks for the service
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);

        ASSERT_TRUE(store.Keep("COM5", ends[0], error)) << error;
        auto [kept, fd] = supervisor.Receive();
        EXPECT_EQ(kept, "FDSTORE=1\nFDNAME=COM5\nFDPOLL=0") << address;
        EXPECT_TRUE(SameFile(fd, ends[0])) << address;
        ::close(fd);
        ASSERT_TRUE(store.Remove("COM5", error)) << error;
        EXPECT_EQ(supervisor.Receive(), std::make_pair(std::string("FDSTOREREMOVE=1\nFDNAME=COM5"), -1));
        ASSERT_TRUE(store.Ready(error)) << error;
        EXPECT_EQ(supervisor.Receive(), std::make_pair(std::string("READY=1"), -1));
        timespec before{};
        ::clock_gettime(CLOCK_MONOTONIC, &before);
        ASSERT_TRUE(store.Reloading(error)) << error;
        const auto [reloading, none] = supervisor.Receive();
        const std::string start = "RELOADING=1\nMONOTONIC_USEC=";
        ASSERT_EQ(reloading.substr(0, start.size()), start) << address;
        // Only whole seconds are compared: with the clock at 12.9 s before the call, any value
        // from 12000000 up passes.
        EXPECT_GE(std::stoll(reloading.substr(start.size())), std::int64_t{before.tv_sec} * 1000000) << reloading;
        EXPECT_EQ(none, -1);
        ::close(ends[0]);
        ::close(ends[1]);
    }
    ::unlink(path.c_str());
}

TEST(DescriptorStore, WithoutSupervisorKeepsNothingAndSaysNothing)
{
    ::unsetenv("NOTIFY_SOCKET");
    DescriptorStore store;
    std::string error;
    ASSERT_TRUE(store.Open(error));
    EXPECT_FALSE(store.Active());
    // Without a supervisor the calls still succeed, so a caller need not ask Active() first.
    EXPECT_TRUE(store.Keep("COM5", 0, error));
    EXPECT_TRUE(store.Ready(error));

    ::setenv("NOTIFY_SOCKET", "relative/path", 1);
    DescriptorStore garbled;
    EXPECT_FALSE(garbled.Open(error));
    EXPECT_NE(error.find("relative/path"), std::string::npos) << error;
}

// A pseudo-terminal as an application left it: open, at 57600 baud, without the service's
// reports (packet mode off, EXTPROC cleared).
struct ApplicationsTerminal {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int slave = -1;
    ApplicationsTerminal()
    {
        char name[128] = {};
        ::grantpt(master);
        ::unlockpt(master);
        ::ptsname_r(master, name, sizeof name);
        slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios2 settings{};
        ::ioctl(slave, TCGETS2, &settings);
        // The old speed bits must be cleared before BOTHER is set; with BOTHER the kernel takes
        // the rate from c_ispeed and c_ospeed.
        settings.c_cflag = (settings.c_cflag & ~static_cast<tcflag_t>(CBAUD)) | BOTHER;
        settings.c_ispeed = settings.c_ospeed = 57600;
        // Cleared here so that finding EXTPROC set after Adopt proves that Adopt set it.
        settings.c_lflag &= ~static_cast<tcflag_t>(EXTPROC);
        ::ioctl(slave, TCSETS2, &settings);
    }
    // The master is left open on purpose: Adopt takes it over, and a test that does not hand it
    // over closes it itself.
    ~ApplicationsTerminal()
    {
        if (slave >= 0)
            ::close(slave);
    }
};

TEST(PtyEnd, AdoptsOnlyAMasterAndKeepsTheApplicationsSettings)
{
    const std::string link = testing::TempDir() + "lumo-adopt-" + std::to_string(::getpid());
    const PtyEnd::Access access{false, std::nullopt};
    std::string error;
    {
        ApplicationsTerminal terminal;
        PtyEnd end;
        ASSERT_TRUE(end.Adopt(terminal.master, link, access, error)) << error;
        EXPECT_TRUE(end.ApplicationHasOpen());
        const auto settings = end.CurrentSettings();
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->baud, 57600u);
        termios2 now{};
        // The terminal's master number is still valid because the PtyEnd that now owns it is alive
        // until the end of this block.
        ASSERT_EQ(::ioctl(terminal.master, TCGETS2, &now), 0);
        EXPECT_TRUE(now.c_lflag & EXTPROC);  // its next change is reported again
        // readlink writes no terminator; the zeroed array and the byte held back supply one.
        char target[256] = {};
        ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(std::string(target), end.NodePath());
        ::close(terminal.slave);
        // Keeps the destructor from closing this number a second time, when it might already
        // belong to something else.
        terminal.slave = -1;
        EXPECT_FALSE(end.ApplicationHasOpen());
    }
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ApplicationsTerminal terminal;
    // A copy is offered because Adopt closes what it refuses; the terminal's own slave stays for
    // its destructor.
    const int slave = ::dup(terminal.slave);
    // One is no terminal at all, the other is a terminal but the wrong side of the pair; both must
    // give the same error.
    for (const int notMaster : {ends[0], slave}) {
        PtyEnd end;
        EXPECT_FALSE(end.Adopt(notMaster, link, access, error));
        EXPECT_EQ(error, "not a pseudo-terminal master");
    }
    // Each was the PtyEnd's to close.
    EXPECT_EQ(::fcntl(ends[0], F_GETFD), -1);
    EXPECT_EQ(::fcntl(slave, F_GETFD), -1);
    ::close(ends[1]);
    ::close(terminal.master);
    ::unlink(link.c_str());
}

}  // namespace
}  // namespace lumo
