#define FUSE_USE_VERSION 31
#include "lumod/CuseEnd.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <cuse_lowlevel.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace lumo {
namespace {

// Requests served in one turn of the loop, so that no port starves the others.
constexpr int kRequestsPerTurn = 64;
// A data packet handed to the bridge: as much as a pseudo-terminal's read gives.
constexpr std::size_t kPacket = 4096;
// What glibc's tcsendbreak(fd, 0) and a TCSBRK 0 make: a quarter of a second.
constexpr auto kBreakLength = std::chrono::milliseconds(250);
constexpr unsigned kModemCts = 0x10, kModemDsr = 0x20, kModemRi = 0x40, kModemDcd = 0x80;
constexpr unsigned kLineOverrun = 0x02, kLineParity = 0x04, kLineFraming = 0x08, kLineBreak = 0x10;

CuseEnd& Of(fuse_req_t req)
{
    return *static_cast<CuseEnd*>(fuse_req_userdata(req));
}

constexpr std::pair<speed_t, std::uint32_t> kRates[] = {
    {B0, 0},           {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
    {B150, 150},       {B200, 200},         {B300, 300},         {B600, 600},         {B1200, 1200},
    {B1800, 1800},     {B2400, 2400},       {B4800, 4800},       {B9600, 9600},       {B19200, 19200},
    {B38400, 38400},   {B57600, 57600},     {B115200, 115200},   {B230400, 230400},   {B460800, 460800},
    {B500000, 500000}, {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000}, {B3500000, 3500000},
    {B4000000, 4000000},
};

std::uint32_t RateOf(speed_t code)
{
    for (const auto& [each, rate] : kRates)
        if (each == code)
            return rate;
    return 0;
}

// The speeds a termios2 carries, filled in from its cflag as the tty layer does.
void FillSpeeds(termios2& settings)
{
    const speed_t out = settings.c_cflag & CBAUD;
    if (out != BOTHER)
        settings.c_ospeed = RateOf(out);
    const speed_t in = (settings.c_cflag >> IBSHIFT) & CBAUD;
    if (in == B0)
        settings.c_ispeed = settings.c_ospeed;  // B0 as the input speed: the same as the output's
    else if (in != BOTHER)
        settings.c_ispeed = RateOf(in);
}

// What a ttyS port opens with the first time: 9600 8N1, the usual mapping, canonical with echo.
termios2 SerialDefaults()
{
    termios2 settings{};
    settings.c_iflag = ICRNL | IXON;
    settings.c_oflag = OPOST | ONLCR;
    settings.c_cflag = B9600 | CS8 | CREAD | HUPCL | CLOCAL;
    settings.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
    const cc_t chars[] = {3, 28, 127, 21, 4, 0, 1, 0, 17, 19, 26, 0, 18, 15, 23, 22, 0};
    std::copy(std::begin(chars), std::end(chars), settings.c_cc);
    FillSpeeds(settings);
    return settings;
}

void CallInit(void*, fuse_conn_info*) {}
void CallInitDone(void* self) { static_cast<CuseEnd*>(self)->OnInitDone(); }
void CallOpen(fuse_req_t req, fuse_file_info* file) { Of(req).OnOpen(req, file); }
void CallRelease(fuse_req_t req, fuse_file_info* file) { Of(req).OnRelease(req, file->fh); }
void CallRead(fuse_req_t req, size_t size, off_t, fuse_file_info* file) { Of(req).OnRead(req, size, file->flags); }
void CallWrite(fuse_req_t req, const char* bytes, size_t size, off_t, fuse_file_info* file)
{
    Of(req).OnWrite(req, bytes, size, file->flags);
}
void CallFlush(fuse_req_t req, fuse_file_info*) { fuse_reply_err(req, 0); }
void CallFsync(fuse_req_t req, int, fuse_file_info*) { fuse_reply_err(req, 0); }
void CallPoll(fuse_req_t req, fuse_file_info* file, fuse_pollhandle* handle)
{
    Of(req).OnPoll(req, file->fh, handle);
}
void CallIoctl(fuse_req_t req, int command, void* arg, fuse_file_info*, unsigned flags, const void* in,
               size_t inSize, size_t outSize)
{
    Of(req).OnIoctl(req, static_cast<unsigned>(command), arg, flags, in, inSize, outSize);
}

const cuse_lowlevel_ops kOperations = [] {
    cuse_lowlevel_ops ops{};
    ops.init = CallInit;
    ops.init_done = CallInitDone;
    ops.open = CallOpen;
    ops.read = CallRead;
    ops.write = CallWrite;
    ops.flush = CallFlush;
    ops.release = CallRelease;
    ops.fsync = CallFsync;
    ops.ioctl = CallIoctl;
    ops.poll = CallPoll;
    return ops;
}();

void CallInterrupted(fuse_req_t req, void* self)
{
    static_cast<CuseEnd*>(self)->OnInterrupt(req);
}

std::string Reason(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

}  // namespace

std::string CuseEnd::NodeName(int com)
{
    return "ttyLUMO" + std::to_string(com);
}

bool CuseEnd::Available(std::string& why)
{
    const int fd = ::open("/dev/cuse", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = Reason("/dev/cuse");
        return false;
    }
    ::close(fd);  // the kernel forgets a connection that never answered its init
    return true;
}

CuseEnd::~CuseEnd()
{
    for (const auto& [file, poller] : m_pollers)
        fuse_pollhandle_destroy(poller);
    // Closing the connection takes the device away: programs that have it open get ENODEV.
    if (m_session)
        fuse_session_destroy(m_session);
    else if (m_fd >= 0)
        ::close(m_fd);
    std::free(m_buffer);
}

bool CuseEnd::Open(int com, const std::string& linkPath, std::optional<gid_t> group,
                   std::optional<std::chrono::seconds> closingWait, std::string& error)
{
    const std::string name = NodeName(com);
    m_com = com;
    m_nodePath = "/dev/" + name;
    m_group = group;
    m_closingWait = closingWait;
    m_termios = SerialDefaults();
    // The kernel refuses a second device of a name without telling why: ask first. A node of
    // that name that is no device of ours is never taken over either.
    struct stat existing {};
    if (::stat(("/sys/class/cuse/" + name).c_str(), &existing) == 0 || ::lstat(m_nodePath.c_str(), &existing) == 0) {
        error = m_nodePath + " exists already: another service, or another program, has that name";
        return false;
    }
    const std::string deviceName = "DEVNAME=" + name;
    const char* info[] = {deviceName.c_str()};
    cuse_info device{};
    device.dev_major = kMajor;
    device.dev_minor = static_cast<unsigned>(com);
    device.dev_info_argc = 1;
    device.dev_info_argv = info;
    device.flags = CUSE_UNRESTRICTED_IOCTL;
    char program[] = "lumod";
    char* argv[] = {program, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, argv);
    m_session = cuse_lowlevel_new(&args, &device, &kOperations, this);
    if (!m_session) {
        error = "CUSE: the session could not be made";
        return false;
    }
    m_fd = ::open("/dev/cuse", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0) {
        error = Reason("/dev/cuse");
        return false;
    }
    // libfuse takes a descriptor already open when named as /dev/fd/N.
    if (fuse_session_mount(m_session, ("/dev/fd/" + std::to_string(m_fd)).c_str()) != 0) {
        error = "CUSE: the connection could not be taken";
        return false;
    }
    // The kernel's first request is its init; the device exists once it is answered.
    for (int tries = 0; tries < 200 && !m_bReady; ++tries) {
        pollfd ready{m_fd, POLLIN, 0};
        if (::poll(&ready, 1, 10) < 0 && errno != EINTR)
            break;
        OnEvents(EPOLLIN);
        if (fuse_session_exited(m_session))
            break;
    }
    if (!m_bReady) {
        error = m_nodePath + ": the kernel made no device";
        return false;
    }
    // Made as root:root 0600; the group's as a ttyS port's are. A service that may not (the
    // machine's runs as a user of its own) leaves it to the package's udev rule.
    if (group && (::chown(m_nodePath.c_str(), static_cast<uid_t>(-1), *group) != 0 ||
                  ::chmod(m_nodePath.c_str(), 0660) != 0) && errno != EPERM) {
        error = Reason(m_nodePath);
        return false;
    }
    return m_link.Place(linkPath, m_nodePath, error);
}

void CuseEnd::OnInitDone()
{
    m_bReady = true;
}

std::uint32_t CuseEnd::WantedEvents(bool, bool) const
{
    // Requests are always served: one that must wait is answered later, not left unread.
    return EPOLLIN;
}

std::uint32_t CuseEnd::OnEvents(std::uint32_t)
{
    m_happened = 0;
    for (int served = 0; served < kRequestsPerTurn && !fuse_session_exited(m_session); ++served) {
        fuse_buf buffer{};
        buffer.mem = m_buffer;
        buffer.size = m_bufferSize;
        const int got = fuse_session_receive_buf(m_session, &buffer);
        m_buffer = buffer.mem;
        m_bufferSize = std::max(m_bufferSize, buffer.size);
        if (got <= 0)
            break;  // -EAGAIN: nothing more now
        fuse_session_process_buf(m_session, &buffer);
    }
    return m_happened;
}

// Open and close ---------------------------------------------------------------------------

void CuseEnd::OnOpen(fuse_req* req, fuse_file_info* file)
{
    // TIOCEXCL: no more opens, but for root's.
    if (m_exclusive && m_opens > 0 && fuse_req_ctx(req)->uid != 0) {
        fuse_reply_err(req, EBUSY);
        return;
    }
    file->direct_io = 1;
    file->nonseekable = 1;
    file->fh = ++m_nextHandle;
    if (fuse_reply_open(req, file) != 0)
        return;
    if (m_opens++ > 0)
        return;
    // The first open raises DTR and RTS, unless the line is hung up (speed 0).
    if (m_termios.c_ospeed != 0)
        SetLines(true, true);
    m_listener.OnApplicationOpened();
}

void CuseEnd::OnRelease(fuse_req* req, std::uint64_t handle)
{
    fuse_reply_err(req, 0);
    if (const auto poller = m_pollers.find(handle); poller != m_pollers.end()) {
        fuse_pollhandle_destroy(poller->second);
        m_pollers.erase(poller);
    }
    if (m_opens == 0 || --m_opens > 0)
        return;
    m_exclusive = false;
    // HUPCL: the last close drops the lines.
    if (m_termios.c_cflag & HUPCL)
        SetLines(false, false);
    m_listener.OnApplicationClosed();
}

// Data -------------------------------------------------------------------------------------

std::size_t CuseEnd::LineEnd() const
{
    const cc_t* cc = m_termios.c_cc;
    for (std::size_t at = 0; at < m_input.size(); ++at) {
        const auto byte = static_cast<cc_t>(m_input[at]);
        if (byte == '\n' || (byte != 0 && (byte == cc[VEOL] || byte == cc[VEOL2] || byte == cc[VEOF])))
            return at + 1;
    }
    return 0;
}

std::optional<std::size_t> CuseEnd::ReadableNow(const PendingRead& read, Clock::time_point now) const
{
    if (Canonical()) {
        if (const std::size_t end = LineEnd())
            return std::min(end, read.size);
        if (m_input.size() >= kInputRoom)
            return std::min(m_input.size(), read.size);  // a full buffer gives what it has
        return std::nullopt;
    }
    // Raw: VMIN and VTIME, as the tty layer reads them.
    const std::size_t least = std::min<std::size_t>(m_termios.c_cc[VMIN], read.size);
    const auto time = std::chrono::milliseconds(100 * m_termios.c_cc[VTIME]);
    const std::size_t available = std::min(m_input.size(), read.size);
    if (available >= least && (least > 0 || time.count() == 0 || available > 0))
        return available;
    if (time.count() == 0)
        return std::nullopt;
    if (least == 0)  // a read's own timer: nothing came within VTIME
        return now >= read.started + time ? std::optional<std::size_t>(0) : std::nullopt;
    // Between bytes: the timer runs from the last byte, once one has come.
    if (available > 0 && m_lastInput && now >= *m_lastInput + time)
        return available;
    return std::nullopt;
}

void CuseEnd::ServeReads(Clock::time_point now)
{
    while (!m_reads.empty()) {
        const PendingRead& read = m_reads.front();
        const auto count = ReadableNow(read, now);
        if (!count)
            return;
        std::size_t give = *count;
        std::size_t consumed = give;
        // The end-of-file character ends a line and is not read.
        if (Canonical() && give > 0 && m_termios.c_cc[VEOF] != 0 &&
            static_cast<cc_t>(m_input[give - 1]) == m_termios.c_cc[VEOF])
            --give;
        fuse_reply_buf(read.req, m_input.data(), give);
        const bool wasFull = m_input.size() >= kInputRoom;
        m_input.erase(0, consumed);
        m_reads.pop_front();
        if (wasFull || consumed > 0)
            m_happened |= EPOLLOUT;  // room for the device's bytes again
    }
}

void CuseEnd::OnRead(fuse_req* req, std::size_t size, int flags)
{
    m_reads.push_back({req, size, Clock::now()});
    ServeReads(Clock::now());
    if (m_reads.empty() || m_reads.back().req != req)
        return;
    if (flags & O_NONBLOCK) {
        m_reads.pop_back();
        fuse_reply_err(req, EAGAIN);
        return;
    }
    fuse_req_interrupt_func(req, CallInterrupted, this);
}

void CuseEnd::Processed(std::string_view bytes, std::string& out) const
{
    const tcflag_t o = m_termios.c_oflag;
    if (!(o & OPOST)) {
        out.append(bytes);
        return;
    }
    for (const char byte : bytes) {
        if (byte == '\n' && (o & ONLCR))
            out += "\r\n";
        else if (byte == '\r' && (o & OCRNL))
            out += '\n';
        else
            out += byte;
    }
}

void CuseEnd::OnWrite(fuse_req* req, const char* bytes, std::size_t size, int flags)
{
    std::size_t take = size;
    if (flags & O_NONBLOCK) {
        if (m_output.size() >= kOutputRoom) {
            fuse_reply_err(req, EAGAIN);
            return;
        }
        take = std::min(size, kOutputRoom - m_output.size());
    }
    const std::size_t before = m_output.size();
    Processed(std::string_view(bytes, take), m_output);
    m_written += m_output.size() - before;
    m_counts.tx += static_cast<int>(take);
    m_happened |= EPOLLIN;
    if (m_output.size() <= kOutputRoom || (flags & O_NONBLOCK)) {
        fuse_reply_write(req, take);
        return;
    }
    m_writes.push_back({req, take, m_written});
    fuse_req_interrupt_func(req, CallInterrupted, this);
}

void CuseEnd::AnswerWrites()
{
    while (!m_writes.empty() && m_writes.front().end - m_taken <= kOutputRoom) {
        fuse_reply_write(m_writes.front().req, m_writes.front().size);
        m_writes.pop_front();
    }
}

AppEnd::Read CuseEnd::ReadPacket(std::string& data, Control& control)
{
    if (m_controlWaiting) {
        m_controlWaiting = false;
        control = std::exchange(m_control, Control{});
        return Read::Control;
    }
    if (m_output.empty() || m_outputStopped)
        return m_opens == 0 && m_output.empty() ? Read::Closed : Read::Empty;
    const std::size_t count = std::min(m_output.size(), kPacket);
    data.append(m_output, 0, count);
    m_output.erase(0, count);
    m_taken += count;
    AnswerWrites();
    AnswerCalls(Clock::now());
    TellPollers();
    return Read::Data;
}

void CuseEnd::Echo(std::uint8_t byte)
{
    const tcflag_t l = m_termios.c_lflag;
    if (!(l & ECHO) && !(byte == '\n' && (l & ECHONL) && Canonical()))
        return;
    const std::size_t before = m_output.size();
    if ((l & ECHOCTL) && byte < 32 && byte != '\n' && byte != '\t') {
        m_output += '^';
        m_output += static_cast<char>(byte + 64);
    } else {
        const char one = static_cast<char>(byte);
        Processed(std::string_view(&one, 1), m_output);
    }
    m_written += m_output.size() - before;
    m_happened |= EPOLLIN;
}

long CuseEnd::Write(const char* bytes, std::size_t length)
{
    if (m_opens == 0)
        return -1;
    const tcflag_t i = m_termios.c_iflag;
    const tcflag_t size = m_termios.c_cflag & CSIZE;
    const std::uint8_t mask = size == CS5 ? 0x1F : size == CS6 ? 0x3F : size == CS7 ? 0x7F : 0xFF;
    std::size_t taken = 0;
    for (; taken < length && m_input.size() < kInputRoom; ++taken) {
        std::uint8_t byte = static_cast<std::uint8_t>(bytes[taken]) & mask;
        if (i & ISTRIP)
            byte &= 0x7F;
        // IXON: the device's START and STOP pause the program's output and are not read.
        if ((i & IXON) && byte != 0 && byte == m_termios.c_cc[VSTOP]) {
            m_outputStopped = true;
            continue;
        }
        if ((i & IXON) && byte != 0 && (byte == m_termios.c_cc[VSTART] || (i & IXANY))) {
            const bool start = byte == m_termios.c_cc[VSTART];
            m_outputStopped = false;
            m_happened |= EPOLLIN;
            if (start)
                continue;
        }
        if (byte == '\r' && (i & IGNCR))
            continue;
        if (byte == '\r' && (i & ICRNL))
            byte = '\n';
        else if (byte == '\n' && (i & INLCR))
            byte = '\r';
        if (Canonical()) {
            const cc_t* cc = m_termios.c_cc;
            if (byte != 0 && byte == cc[VERASE] && !m_input.empty() && m_input.back() != '\n') {
                m_input.pop_back();
                if (m_termios.c_lflag & ECHOE) {
                    m_output += "\b \b";
                    m_written += 3;
                }
                continue;
            }
            if (byte != 0 && byte == cc[VKILL]) {
                while (!m_input.empty() && m_input.back() != '\n')
                    m_input.pop_back();
                continue;
            }
        }
        m_input += static_cast<char>(byte);
        if (!(Canonical() && byte == m_termios.c_cc[VEOF]))
            Echo(byte);
    }
    m_counts.rx += static_cast<int>(taken);
    if (taken == 0 && length > 0)
        return -1;  // full for now: the program's next read makes room
    m_lastInput = Clock::now();
    ServeReads(Clock::now());
    TellPollers();
    return static_cast<long>(taken);
}

void CuseEnd::DiscardToApplication()
{
    m_input.clear();
}

std::size_t CuseEnd::DiscardFromApplication()
{
    const std::size_t discarded = m_output.size();
    m_taken += discarded;
    m_output.clear();
    AnswerWrites();
    AnswerCalls(Clock::now());
    return discarded;
}

void CuseEnd::OnPoll(fuse_req* req, std::uint64_t file, fuse_pollhandle* handle)
{
    // One a file: a program that polls again and again without being told keeps one.
    if (handle) {
        const auto [poller, fresh] = m_pollers.emplace(file, handle);
        if (!fresh) {
            fuse_pollhandle_destroy(poller->second);
            poller->second = handle;
        }
    }
    m_polledMask = PollMask();
    fuse_reply_poll(req, m_polledMask);
}

unsigned CuseEnd::PollMask() const
{
    const bool readable = Canonical() ? LineEnd() > 0 || m_input.size() >= kInputRoom : !m_input.empty();
    return (readable ? POLLIN : 0u) | (m_output.size() < kOutputRoom ? POLLOUT : 0u);
}

// Only for what has become ready since the pollers were answered: each telling makes every
// poller ask again, two trips through the kernel, for nothing when nothing new is ready.
void CuseEnd::TellPollers()
{
    if ((PollMask() & ~m_polledMask) == 0)
        return;
    for (const auto& [file, poller] : m_pollers) {
        fuse_lowlevel_notify_poll(poller);
        fuse_pollhandle_destroy(poller);
    }
    m_pollers.clear();
}

void CuseEnd::OnInterrupt(fuse_req* req)
{
    const auto is = [req](const auto& pending) { return pending.req == req; };
    if (const auto read = std::find_if(m_reads.begin(), m_reads.end(), is); read != m_reads.end()) {
        m_reads.erase(read);
        fuse_reply_err(req, EINTR);
    } else if (const auto write = std::find_if(m_writes.begin(), m_writes.end(), is); write != m_writes.end()) {
        // Its bytes are queued and go out: as a tty's write interrupted after taking them.
        fuse_reply_write(req, write->size);
        m_writes.erase(write);
    } else if (const auto call = std::find_if(m_calls.begin(), m_calls.end(), is); call != m_calls.end()) {
        if (call->what == PendingCall::What::BreakEnds) {
            m_breakOn = false;
            ModemOutputsChanged();
        }
        m_calls.erase(call);
        fuse_reply_err(req, EINTR);
    }
}

// Settings and lines ------------------------------------------------------------------------

std::optional<LineSettings> CuseEnd::CurrentSettings()
{
    const termios2& t = m_termios;
    LineSettings line;
    line.baud = (t.c_cflag & CBAUD) == B0 ? 0 : t.c_ospeed;
    line.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    line.outboundFlow = (t.c_cflag & CRTSCTS) ? control::kHardware
                        : (t.c_iflag & IXON)  ? control::kXonXoff
                                              : control::kNoFlowControl;
    line.inboundFlow = (t.c_cflag & CRTSCTS) ? control::kInboundHardware
                       : (t.c_iflag & IXOFF) ? control::kInboundXonXoff
                                             : control::kInboundNone;
    const tcflag_t size = t.c_cflag & CSIZE;
    const auto dataBits = static_cast<std::uint8_t>(size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8);
    std::uint8_t parity = static_cast<std::uint8_t>(Parity::None);
    if (t.c_cflag & PARENB) {
        const bool odd = t.c_cflag & PARODD;
        const Parity chosen = (t.c_cflag & CMSPAR) ? (odd ? Parity::Mark : Parity::Space) : (odd ? Parity::Odd : Parity::Even);
        parity = static_cast<std::uint8_t>(chosen);
    }
    line.format = LineFormat{dataBits, parity};
    return line;
}

void CuseEnd::SetTermios(const termios2& wanted, bool flushInput)
{
    const bool wasHungUp = (m_termios.c_cflag & CBAUD) == B0;
    m_termios = wanted;
    m_termios.c_cflag |= CREAD;  // as a UART without a receiver switch keeps it
    FillSpeeds(m_termios);
    if (flushInput) {
        m_input.clear();
        m_control.flushed |= kFlushedInput;
    }
    // Speed 0 hangs up: DTR and RTS drop; a real rate after it raises them again.
    const bool hungUp = (m_termios.c_cflag & CBAUD) == B0;
    if (hungUp && !wasHungUp)
        SetLines(false, false);
    else if (!hungUp && wasHungUp && m_opens > 0)
        SetLines(true, true);
    if (!(m_termios.c_iflag & IXON))
        m_outputStopped = false;
    m_control.line = CurrentSettings();
    m_controlWaiting = true;
    m_happened |= EPOLLIN;
    ServeReads(Clock::now());
}

int CuseEnd::ModemBits() const
{
    return (m_dtr ? TIOCM_DTR : 0) | (m_rts ? TIOCM_RTS : 0) | ((m_modemIn & kModemCts) ? TIOCM_CTS : 0) |
           ((m_modemIn & kModemDsr) ? TIOCM_DSR : 0) | ((m_modemIn & kModemRi) ? TIOCM_RNG : 0) |
           ((m_modemIn & kModemDcd) ? TIOCM_CD : 0);
}

void CuseEnd::SetLines(bool dtr, bool rts)
{
    if (dtr == m_dtr && rts == m_rts)
        return;
    m_dtr = dtr;
    m_rts = rts;
    ModemOutputsChanged();
}

void CuseEnd::ModemOutputsChanged()
{
    m_control.modemChanged = true;
    m_controlWaiting = true;
    m_happened |= EPOLLIN;
}

void CuseEnd::DeviceLines(std::uint8_t modemState, std::uint8_t lineState, bool linkUp)
{
    // Without a link the inputs read as a pulled cable does.
    const std::uint8_t inputs = linkUp ? (modemState & 0xF0) : 0;
    const std::uint8_t changed = inputs ^ m_modemIn;
    m_counts.cts += (changed & kModemCts) ? 1 : 0;
    m_counts.dsr += (changed & kModemDsr) ? 1 : 0;
    m_counts.rng += (changed & kModemRi) ? 1 : 0;
    m_counts.dcd += (changed & kModemDcd) ? 1 : 0;
    m_modemIn = inputs;
    const std::uint8_t raised = lineState & ~m_lineState;
    m_counts.overrun += (raised & kLineOverrun) ? 1 : 0;
    m_counts.parity += (raised & kLineParity) ? 1 : 0;
    m_counts.frame += (raised & kLineFraming) ? 1 : 0;
    m_counts.brk += (raised & kLineBreak) ? 1 : 0;
    m_lineState = lineState;
    if (changed) {
        AnswerCalls(Clock::now());
        TellPollers();
    }
}

void CuseEnd::AnswerCalls(Clock::time_point now)
{
    const std::array<int, 4> counts{m_counts.cts, m_counts.dsr, m_counts.rng, m_counts.dcd};
    for (auto call = m_calls.begin(); call != m_calls.end();) {
        bool done = false;
        switch (call->what) {
        case PendingCall::What::BreakEnds:
            done = now >= call->until;
            if (done) {
                m_breakOn = false;
                ModemOutputsChanged();
            }
            break;
        case PendingCall::What::Drain:
            done = m_output.empty();
            break;
        case PendingCall::What::ModemChange: {
            const int lines[] = {TIOCM_CTS, TIOCM_DSR, TIOCM_RNG, TIOCM_CD};
            for (std::size_t each = 0; each < 4; ++each)
                done = done || ((call->mask & lines[each]) && counts[each] != call->counts[each]);
            break;
        }
        }
        if (done) {
            fuse_reply_ioctl(call->req, 0, nullptr, 0);
            call = m_calls.erase(call);
        } else {
            ++call;
        }
    }
}

std::optional<Clock::time_point> CuseEnd::Deadline() const
{
    std::optional<Clock::time_point> next;
    for (const PendingCall& call : m_calls)
        if (call.what == PendingCall::What::BreakEnds)
            next = Earliest(next, call.until);
    if (!m_reads.empty() && !Canonical() && m_termios.c_cc[VTIME] != 0) {
        const auto time = std::chrono::milliseconds(100 * m_termios.c_cc[VTIME]);
        if (m_termios.c_cc[VMIN] == 0)
            next = Earliest(next, m_reads.front().started + time);
        else if (!m_input.empty() && m_lastInput)
            next = Earliest(next, *m_lastInput + time);
    }
    return next;
}

void CuseEnd::OnTime(Clock::time_point now)
{
    AnswerCalls(now);
    ServeReads(now);
}

// The calls --------------------------------------------------------------------------------

void CuseEnd::OnIoctl(fuse_req* req, unsigned command, void* arg, unsigned flags, const void* in, std::size_t inSize,
                      std::size_t outSize)
{
    if (flags & FUSE_IOCTL_COMPAT) {
        fuse_reply_err(req, ENOTTY);  // a 32-bit program's layouts differ; none is served
        return;
    }
    const auto value = static_cast<int>(reinterpret_cast<std::intptr_t>(arg));
    // A pointer call: the kernel is first asked for the memory at `arg`, then called again.
    const auto needs = [&](std::size_t inWanted, std::size_t outWanted) {
        if (inSize >= inWanted && outSize >= outWanted)
            return false;
        const iovec inVec{arg, inWanted}, outVec{arg, outWanted};
        fuse_reply_ioctl_retry(req, inWanted ? &inVec : nullptr, inWanted ? 1 : 0, outWanted ? &outVec : nullptr,
                               outWanted ? 1 : 0);
        return true;
    };
    const auto reply = [&](const auto& answer) { fuse_reply_ioctl(req, 0, &answer, sizeof answer); };
    const auto done = [&] { fuse_reply_ioctl(req, 0, nullptr, 0); };
    const auto inInt = [&] {
        int number = 0;
        std::memcpy(&number, in, sizeof number);
        return number;
    };

    switch (command) {
    case TCGETS: {
        if (needs(0, sizeof(termios)))
            return;
        termios old{};
        std::memcpy(&old, &m_termios, sizeof old);
        reply(old);
        return;
    }
    case TCGETS2:
        if (!needs(0, sizeof(termios2)))
            reply(m_termios);
        return;
    case TCSETS:
    case TCSETSW:
    case TCSETSF: {
        if (needs(sizeof(termios), 0))
            return;
        termios2 wanted = m_termios;
        std::memcpy(&wanted, in, sizeof(termios));
        // The old call carries no speeds beyond its codes.
        if ((wanted.c_cflag & CBAUD) == BOTHER)
            wanted.c_cflag = (wanted.c_cflag & ~CBAUD) | (m_termios.c_cflag & CBAUD);
        SetTermios(wanted, command == TCSETSF);
        done();
        return;
    }
    case TCSETS2:
    case TCSETSW2:
    case TCSETSF2: {
        if (needs(sizeof(termios2), 0))
            return;
        termios2 wanted{};
        std::memcpy(&wanted, in, sizeof wanted);
        SetTermios(wanted, command == TCSETSF2);
        done();
        return;
    }
    case TIOCMGET:
        if (!needs(0, sizeof(int)))
            reply(ModemBits());
        return;
    case TIOCMSET:
    case TIOCMBIS:
    case TIOCMBIC: {
        if (needs(sizeof(int), 0))
            return;
        const int bits = inInt();
        bool dtr = m_dtr, rts = m_rts;
        if (command == TIOCMSET) {
            dtr = bits & TIOCM_DTR;
            rts = bits & TIOCM_RTS;
        } else {
            const bool on = command == TIOCMBIS;
            if (bits & TIOCM_DTR)
                dtr = on;
            if (bits & TIOCM_RTS)
                rts = on;
        }
        SetLines(dtr, rts);
        done();
        return;
    }
    case TIOCMIWAIT:
        m_calls.push_back({PendingCall::What::ModemChange, req, {}, value,
                           {m_counts.cts, m_counts.dsr, m_counts.rng, m_counts.dcd}});
        fuse_req_interrupt_func(req, CallInterrupted, this);
        return;
    case TIOCGICOUNT: {
        if (needs(0, sizeof(serial_icounter_struct)))
            return;
        serial_icounter_struct counts{};
        counts.cts = m_counts.cts;
        counts.dsr = m_counts.dsr;
        counts.rng = m_counts.rng;
        counts.dcd = m_counts.dcd;
        counts.rx = m_counts.rx;
        counts.tx = m_counts.tx;
        counts.frame = m_counts.frame;
        counts.overrun = m_counts.overrun;
        counts.parity = m_counts.parity;
        counts.brk = m_counts.brk;
        counts.buf_overrun = m_counts.bufOverrun;
        reply(counts);
        return;
    }
    case TCSBRK:
    case TCSBRKP: {
        if (command == TCSBRK && value != 0) {  // tcdrain
            m_calls.push_back({PendingCall::What::Drain, req});
            fuse_req_interrupt_func(req, CallInterrupted, this);
            AnswerCalls(Clock::now());
            return;
        }
        const auto length = command == TCSBRKP && value > 0 ? std::chrono::milliseconds(100 * value) : kBreakLength;
        m_breakOn = true;
        ModemOutputsChanged();
        m_calls.push_back({PendingCall::What::BreakEnds, req, Clock::now() + length});
        fuse_req_interrupt_func(req, CallInterrupted, this);
        return;
    }
    case TIOCSBRK:
    case TIOCCBRK:
        m_breakOn = command == TIOCSBRK;
        ModemOutputsChanged();
        done();
        return;
    case TCFLSH:
        if (value != TCIFLUSH && value != TCOFLUSH && value != TCIOFLUSH) {
            fuse_reply_err(req, EINVAL);
            return;
        }
        if (value != TCOFLUSH) {
            m_input.clear();
            m_control.flushed |= kFlushedInput;
        }
        if (value != TCIFLUSH) {
            DiscardFromApplication();
            m_control.flushed |= kFlushedOutput;
        }
        m_controlWaiting = true;
        m_happened |= EPOLLIN;
        done();
        return;
    case TCXONC: {
        if (value < TCOOFF || value > TCION) {
            fuse_reply_err(req, EINVAL);
            return;
        }
        if (value == TCOOFF || value == TCOON) {
            m_outputStopped = value == TCOOFF;
        } else {
            const cc_t sent = m_termios.c_cc[value == TCIOFF ? VSTOP : VSTART];
            if (sent != 0) {
                m_output.insert(m_output.begin(), static_cast<char>(sent));
                ++m_written;
            }
        }
        m_happened |= EPOLLIN;
        done();
        return;
    }
    case FIONREAD:
        if (!needs(0, sizeof(int)))
            reply(static_cast<int>(m_input.size()));
        return;
    case TIOCOUTQ:
        if (!needs(0, sizeof(int)))
            reply(static_cast<int>(m_output.size()));
        return;
    case TIOCEXCL:
    case TIOCNXCL:
        m_exclusive = command == TIOCEXCL;
        done();
        return;
    case TIOCGEXCL:
        if (!needs(0, sizeof(int)))
            reply(static_cast<int>(m_exclusive));
        return;
    case TIOCGSERIAL: {
        if (needs(0, sizeof(serial_struct)))
            return;
        serial_struct serial{};
        serial.type = PORT_16550A;
        serial.line = m_com;
        serial.xmit_fifo_size = 16;
        serial.baud_base = 115200;
        serial.flags = ASYNC_LOW_LATENCY;
        // In hundredths of a second, with the two values setserial knows for none and ever.
        serial.closing_wait = !m_closingWait ? ASYNC_CLOSING_WAIT_INF
                              : m_closingWait->count() == 0
                                  ? ASYNC_CLOSING_WAIT_NONE
                                  : static_cast<unsigned short>(std::min<long long>(m_closingWait->count() * 100, 65534));
        reply(serial);
        return;
    }
    case TIOCSSERIAL:
        if (!needs(sizeof(serial_struct), 0))
            done();  // nothing here is a UART's to set: the device server's line is set by the line settings
        return;
    case TIOCGWINSZ:
        if (!needs(0, sizeof(winsize)))
            reply(m_winsize);
        return;
    case TIOCSWINSZ:
        if (!needs(sizeof(winsize), 0)) {
            std::memcpy(&m_winsize, in, sizeof m_winsize);
            done();
        }
        return;
    case TIOCGETD:
        if (!needs(0, sizeof(int)))
            reply(0);  // N_TTY
        return;
    default:
        fuse_reply_err(req, ENOTTY);
        return;
    }
}

}  // namespace lumo
