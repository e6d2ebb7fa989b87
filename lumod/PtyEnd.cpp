#include "lumod/PtyEnd.h"

#include <asm/termbits.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace lumo {
namespace {

// One packet: its header byte and as much data as a read of the master gives at most.
constexpr std::size_t kPacketSize = 4097;
// The major number of /dev/ptmx (TTYAUX_MAJOR), which every master opened through it reports.
constexpr unsigned kPtmxMajor = 5;

std::string Reason(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

}  // namespace

PtyEnd::~PtyEnd()
{
    if (m_slaveHandle >= 0)
        ::close(m_slaveHandle);
    // Closing the master hangs up every application that has the port open.
    if (m_master >= 0)
        ::close(m_master);
}

bool PtyEnd::Open(const std::string& linkPath, const Access& access, std::string& error)
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char slave[128] = {};
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
        ::ptsname_r(m_master, slave, sizeof slave) != 0) {
        error = Reason("pseudo-terminal");
        return false;
    }
    m_slavePath = slave;

    // Raw, so bytes pass as they are.
    termios2 settings{};
    if (::ioctl(m_master, TCGETS2, &settings) != 0) {
        error = Reason("line settings");
        return false;
    }
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    settings.c_cflag |= CS8 | CLOCAL;
    if (::ioctl(m_master, TCSETS2, &settings) != 0) {
        error = Reason("line settings");
        return false;
    }
    if (access.group && (::chown(slave, static_cast<uid_t>(-1), *access.group) != 0 || ::chmod(slave, 0660) != 0)) {
        error = Reason(m_slavePath);
        return false;
    }
    // A master reports a hang-up only once a slave has been opened and closed again: opened
    // once here, an unopened port reads as one (ApplicationHasOpen), also after a restart.
    const int once = ::open(slave, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (once < 0) {
        error = Reason(m_slavePath);
        return false;
    }
    ::close(once);
    return ReportChanges(error) && MakeLink(linkPath, access, error);
}

bool PtyEnd::Adopt(int master, const std::string& linkPath, const Access& access, std::string& error)
{
    m_master = master;
    struct stat status {};
    unsigned number = 0;
    char slave[128] = {};
    // A master answers TIOCGPTN; a slave, also a terminal of the same driver, does not.
    if (::fstat(master, &status) != 0 || !S_ISCHR(status.st_mode) || major(status.st_rdev) != kPtmxMajor ||
        ::ioctl(master, TIOCGPTN, &number) != 0 || ::ptsname_r(master, slave, sizeof slave) != 0) {
        error = "not a pseudo-terminal master";
        return false;
    }
    m_slavePath = slave;
    // The flags of the descriptor are this process's own; those of the open file are shared.
    if (::fcntl(master, F_SETFD, FD_CLOEXEC) != 0 ||
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK) != 0) {
        error = Reason(m_slavePath);
        return false;
    }
    // The application's settings stay as it made them; only the reports are made sure of.
    return ReportChanges(error) && MakeLink(linkPath, access, error);
}

// EXTPROC and packet mode make every change of the line settings by the application show on
// this side.
bool PtyEnd::ReportChanges(std::string& error)
{
    termios2 settings{};
    const int packetMode = 1;
    if (::ioctl(m_master, TCGETS2, &settings) != 0) {
        error = Reason("line settings");
        return false;
    }
    const bool reported = settings.c_lflag & EXTPROC;
    settings.c_lflag |= EXTPROC;
    if ((!reported && ::ioctl(m_master, TCSETS2, &settings) != 0) || ::ioctl(m_master, TIOCPKT, &packetMode) != 0) {
        error = Reason("line settings");
        return false;
    }
    return true;
}

bool PtyEnd::MakeLink(const std::string& linkPath, const Access& access, std::string& error)
{
    if (access.linkDiesWithProcess) {
        m_slaveHandle = ::open(m_slavePath.c_str(), O_PATH | O_CLOEXEC);
        if (m_slaveHandle < 0) {
            error = Reason(m_slavePath);
            return false;
        }
        return m_link.Place(linkPath, "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(m_slaveHandle),
                            error);
    }
    return m_link.Place(linkPath, m_slavePath, error);
}

std::uint32_t PtyEnd::WantedEvents(bool wantsBytes, bool hasBytesForApp)
{
    return (wantsBytes ? EPOLLIN : 0u) | (hasBytesForApp ? EPOLLOUT : 0u);
}

bool PtyEnd::WatchOpens(OpenWatcher& watcher, std::string& error)
{
    m_watch = watcher.WatchOpens(m_slavePath);
    if (m_watch < 0) {
        error = Reason(m_slavePath + ": cannot be watched");
        return false;
    }
    return true;
}

void PtyEnd::ForgetOpens(OpenWatcher& watcher)
{
    if (m_watch >= 0)
        watcher.ForgetOpens(m_watch);
    m_watch = -1;
}

bool PtyEnd::ApplicationHasOpen() const
{
    // Without an application the master reports a hang-up.
    pollfd master{m_master, POLLIN, 0};
    return ::poll(&master, 1, 0) >= 0 && !(master.revents & POLLHUP);
}

PtyEnd::Read PtyEnd::ReadPacket(std::string& data, Control& control)
{
    char packet[kPacketSize];
    ssize_t got;
    do
        got = ::read(m_master, packet, sizeof packet);
    while (got < 0 && errno == EINTR);
    if (got < 0 && errno == EAGAIN)
        return Read::Empty;
    if (got <= 0)
        return Read::Closed;  // EIO: no application has the port open any more
    const auto header = static_cast<std::uint8_t>(packet[0]);
    if (header == TIOCPKT_DATA) {
        data.append(packet + 1, static_cast<std::size_t>(got - 1));
        return Read::Data;
    }
    control.flushed = ((header & TIOCPKT_FLUSHWRITE) ? kFlushedOutput : 0u) |
                      ((header & TIOCPKT_FLUSHREAD) ? kFlushedInput : 0u);
    if (header & TIOCPKT_IOCTL)
        control.line = CurrentSettings();
    return control.flushed || control.line ? Read::Control : Read::Empty;
}

int PtyEnd::HandOver(std::string& state)
{
    state.clear();
    return ::fcntl(m_master, F_DUPFD_CLOEXEC, 3);
}

bool PtyEnd::MoreWaiting() const
{
    int waiting = 0;
    return ::ioctl(m_master, FIONREAD, &waiting) == 0 && waiting > 0;
}

long PtyEnd::Write(const char* bytes, std::size_t length)
{
    for (;;) {
        const ssize_t wrote = ::write(m_master, bytes, length);
        if (wrote < 0 && errno == EINTR)
            continue;
        return wrote;
    }
}

void PtyEnd::DiscardToApplication()
{
    // The master's flush reaches the bytes on their way, not those the slave's line
    // discipline already holds (up to 4 KiB): those only a flush on the slave throws away.
    ::ioctl(m_master, TCFLSH, TCOFLUSH);
    const int slave = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave >= 0) {
        ::ioctl(slave, TCFLSH, TCIFLUSH);
        ::close(slave);
    }
}

std::size_t PtyEnd::DiscardFromApplication()
{
    std::size_t discarded = 0;
    std::string data;
    Control control;
    // Bounded: an application that has opened the port since, unheard yet, may be writing.
    constexpr std::size_t kHeldAtMost = 128 * 1024;  // what a pseudo-terminal holds, and more
    for (Read read; discarded < kHeldAtMost &&
                    ((read = ReadPacket(data, control)) == Read::Data || read == Read::Control);) {
        discarded += data.size();
        data.clear();
    }
    return discarded;
}

std::optional<LineSettings> PtyEnd::CurrentSettings()
{
    termios2 settings{};
    if (::ioctl(m_master, TCGETS2, &settings) != 0)
        return std::nullopt;
    if (!(settings.c_lflag & EXTPROC)) {
        // Without it the next change would go unreported.
        settings.c_lflag |= EXTPROC;
        ::ioctl(m_master, TCSETS2, &settings);
    }
    return LineSettingsOf(settings.c_cflag, settings.c_iflag, settings.c_ospeed);
}

}  // namespace lumo
