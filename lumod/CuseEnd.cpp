#include "lumod/CuseEnd.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/fuse.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <string_view>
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

// The kernel's termios2 is the line discipline's settings; its older termios their first part.
static_assert(sizeof(termios2) == sizeof(Termios) && sizeof(termios) == offsetof(Termios, c_ispeed));
// TCFLSH's and TCXONC's arguments are the discipline's.
static_assert(TCIFLUSH == static_cast<int>(FlushQueue::Input) && TCOFLUSH == static_cast<int>(FlushQueue::Output) &&
              TCIOFLUSH == static_cast<int>(FlushQueue::Both));
static_assert(TCOOFF == static_cast<int>(FlowAction::SuspendOutput) &&
              TCOON == static_cast<int>(FlowAction::ResumeOutput) && TCIOFF == static_cast<int>(FlowAction::SendStop) &&
              TCION == static_cast<int>(FlowAction::SendStart));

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
void FillSpeeds(Termios& settings)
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

CuseEnd::~CuseEnd() = default;  // the connection closed takes the device away: its programs get ENODEV

bool CuseEnd::Open(int com, const std::string& linkPath, std::optional<gid_t> group, std::string& error)
{
    const std::string name = NodeName(com);
    m_com = com;
    m_nodePath = "/dev/" + name;
    // The kernel refuses a second device of a name without telling why: ask first. A node of
    // that name that is no device of ours is never taken over either.
    struct stat existing {};
    if (::stat(("/sys/class/cuse/" + name).c_str(), &existing) == 0 || ::lstat(m_nodePath.c_str(), &existing) == 0) {
        error = m_nodePath + " exists already: another service, or another program, has that name";
        return false;
    }
    if (!m_channel.Create(name, kMajor, static_cast<unsigned>(com), error))
        return false;
    // Made as root:root 0600; the group's as a ttyS port's are. A service that may not (the
    // machine's runs as a user of its own) leaves it to the package's udev rule.
    if (group && (::chown(m_nodePath.c_str(), static_cast<uid_t>(-1), *group) != 0 ||
                  ::chmod(m_nodePath.c_str(), 0660) != 0) && errno != EPERM) {
        error = Reason(m_nodePath);
        return false;
    }
    return m_link.Place(linkPath, m_nodePath, error);
}

std::uint32_t CuseEnd::WantedEvents(bool wantsBytes, bool)
{
    m_bBridgeWants = wantsBytes;
    // Requests are always served: one that must wait is answered later, not left unread.
    return EPOLLIN;
}

std::uint32_t CuseEnd::OnEvents(std::uint32_t)
{
    if (!m_bHandedOver)
        m_channel.Serve(*this, kRequestsPerTurn);
    // What waits for the bridge is there to read as long as it waits, as a pseudo-terminal's.
    return std::exchange(m_happened, 0u) | (MoreWaiting() ? EPOLLIN : 0u);
}

// Open and close ---------------------------------------------------------------------------

void CuseEnd::OnOpen(CuseRequest req, uid_t uid, int flags)
{
    // TIOCEXCL: no more opens, but for root's.
    if (m_exclusive && m_opens > 0 && uid != 0) {
        m_channel.Fail(req, EBUSY);
        return;
    }
    const std::uint64_t file = ++m_nextHandle;
    // The port opens (DTR up, the link made) while the open waits: carrier comes through it.
    Opening();
    if (!(flags & O_NONBLOCK) && !HasCarrier())
        m_waitingOpens.push_back({req, file});
    else
        m_channel.Opened(req, file);
}

bool CuseEnd::HasCarrier() const
{
    return (m_line.Settings().c_cflag & CLOCAL) || (m_modemIn & kModemDcd);
}

void CuseEnd::AnswerOpens()
{
    if (m_waitingOpens.empty() || !HasCarrier())
        return;
    for (const WaitingOpen& open : std::exchange(m_waitingOpens, {}))
        m_channel.Opened(open.req, open.file);
}

void CuseEnd::HangUpFiles()
{
    m_hungUpThrough = m_nextHandle;
    // Its reads end as at the end of a file, its writes fail, and what either way held is gone.
    for (const QueuedRead& read : std::exchange(m_reads, {}))
        m_channel.Data(read.req, nullptr, 0);
    for (const PendingWrite& write : std::exchange(m_writes, {}))
        m_channel.Fail(write.req, EIO);
    m_line.Flush(FlushQueue::Both);
    DropOutput();
    if (m_line.Settings().c_cflag & HUPCL)
        SetLines(false, false);
    for (const auto& [file, poller] : m_pollers)
        m_channel.NotifyPoll(poller);
    m_pollers.clear();
}

void CuseEnd::Opening()
{
    if (m_opens++ > 0)
        return;
    // A first open has a tty of its own, as the kernel makes one afresh: only the settings stay.
    m_line = LineDiscipline(m_line.Settings());
    // It raises DTR and RTS, unless the line is hung up (speed 0).
    if (!HungUp())
        SetLines(true, true);
    // As a serial driver programs its UART from the settings the tty kept: what a program set
    // before (stty's, say) holds for the next one. Never set, the port's configured format does.
    if (m_bSetByProgram) {
        m_control.line = CurrentSettings();
        m_controlWaiting = true;
        m_happened |= EPOLLIN;
    }
    m_listener.OnApplicationOpened();
}

void CuseEnd::OnRelease(CuseRequest req, std::uint64_t file)
{
    m_channel.Fail(req, 0);
    Closing(file);
}

void CuseEnd::Closing(std::uint64_t file)
{
    m_pollers.erase(file);
    if (m_opens == 0 || --m_opens > 0)
        return;
    m_exclusive = false;
    // HUPCL: the last close drops the lines.
    if (m_line.Settings().c_cflag & HUPCL)
        SetLines(false, false);
    m_happened |= EPOLLIN;  // the bridge reads on until it is told the port is closed
    m_listener.OnApplicationClosed();
}

// Data -------------------------------------------------------------------------------------

void CuseEnd::Settle(Clock::time_point now)
{
    ServeReads(now);
    // The events first: a flush among them drops what was queued before it, and what the
    // discipline has for the device now came after it.
    for (const LineEvent event : m_line.TakeEvents())
        Act(event);
    const std::string output = m_line.TakeOutput();
    if (output.empty())
        return;
    m_output += output;
    m_written += output.size();
    m_happened |= EPOLLIN;
}

void CuseEnd::Act(LineEvent event)
{
    const Termios& settings = m_line.Settings();
    switch (event) {
    case LineEvent::Flush:
        // As the tty layer flushes its driver's output: the bridge's and the device's go too.
        DropOutput();
        m_control.flushed |= kFlushedOutput;
        m_controlWaiting = true;
        m_happened |= EPOLLIN;
        return;
    case LineEvent::OutputStarted:
        m_happened |= EPOLLIN;  // what ReadPacket held back goes
        return;
    case LineEvent::Throttle:
    case LineEvent::Unthrottle: {
        // As a serial driver asks the device to wait: by RTS, which RFC 2217 tells it, or by STOP.
        const bool throttle = event == LineEvent::Throttle;
        if ((settings.c_cflag & CRTSCTS) && (throttle || (m_opens > 0 && !HungUp())))
            SetLines(m_dtr, !throttle);
        if (settings.c_iflag & IXOFF)
            SendFlowChar(settings.c_cc[throttle ? VSTOP : VSTART]);
        return;
    }
    case LineEvent::OutputStopped:  // ReadPacket holds the output back
        return;
    case LineEvent::Interrupt:
    case LineEvent::Quit:
    case LineEvent::Suspend:
    case LineEvent::BreakInterrupt:
        // A device served here is no process's controlling terminal: there is nobody to signal.
        // What the signal flushes comes as a Flush.
        return;
    }
}

void CuseEnd::SendFlowChar(std::uint8_t c)
{
    if (c == 0)
        return;  // disabled
    m_flowChar = static_cast<char>(c);
    m_happened |= EPOLLIN;
}

void CuseEnd::ServeReads(Clock::time_point now)
{
    while (!m_reads.empty()) {
        const QueuedRead& queued = m_reads.front();
        const ReadDecision decision = m_line.DecideRead(queued.read, now);
        if (decision.action == ReadDecision::Action::Wait)
            return;
        const bool wasFull = m_line.InputFull();
        if (decision.action == ReadDecision::Action::WouldBlock) {
            m_channel.Fail(queued.req, EAGAIN);
        } else {
            const std::string bytes = m_line.Read(queued.read.requested);
            m_channel.Data(queued.req, bytes.data(), bytes.size());
        }
        m_reads.pop_front();
        if (wasFull && !m_line.InputFull())
            m_happened |= EPOLLOUT;  // room for the device's bytes again
    }
}

void CuseEnd::OnRead(CuseRequest req, std::uint64_t file, std::size_t size, int flags)
{
    if (HungUpFile(file)) {
        m_channel.Data(req, nullptr, 0);
        return;
    }
    const Clock::time_point now = Clock::now();
    const bool nonBlocking = (flags & O_NONBLOCK) != 0;
    m_reads.push_back({req, {size, now, nonBlocking}, file});
    Settle(now);
    if (m_reads.empty() || m_reads.back().req != req)
        return;
    if (nonBlocking) {  // behind a read that waits
        m_reads.pop_back();
        m_channel.Fail(req, EAGAIN);
        return;
    }
}

void CuseEnd::OnWrite(CuseRequest req, std::uint64_t file, const char* bytes, std::size_t size, int flags)
{
    if (HungUpFile(file)) {
        m_channel.Fail(req, EIO);
        return;
    }
    std::size_t take = size;
    if (flags & O_NONBLOCK) {
        if (m_output.size() >= kOutputRoom) {
            m_channel.Fail(req, EAGAIN);
            return;
        }
        take = std::min(size, kOutputRoom - m_output.size());
    }
    m_line.Write(std::string_view(bytes, take));
    Settle(Clock::now());
    if (m_output.size() <= kOutputRoom || (flags & O_NONBLOCK)) {
        m_channel.Written(req, take);
        return;
    }
    m_writes.push_back({req, take, m_written});
}

void CuseEnd::AnswerWrites()
{
    while (!m_writes.empty() && m_writes.front().end - m_taken <= kOutputRoom) {
        m_channel.Written(m_writes.front().req, m_writes.front().size);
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
    if (!MoreWaiting())
        return m_opens == 0 && m_output.empty() ? Read::Closed : Read::Empty;
    const std::size_t before = data.size();
    if (m_flowChar)
        data += *std::exchange(m_flowChar, std::nullopt);
    if (!m_line.OutputStopped()) {
        const std::size_t count = std::min(m_output.size(), kPacket - (data.size() - before));
        data.append(m_output, 0, count);
        m_output.erase(0, count);
        m_taken += count;
    }
    m_counts.tx += static_cast<int>(data.size() - before);
    // The last of a closed port's bytes taken: that it is closed is the next thing to read.
    if (m_opens == 0 && !MoreWaiting())
        m_happened |= EPOLLIN;
    AnswerWrites();
    AnswerCalls(Clock::now());
    TellPollers();
    return Read::Data;
}

long CuseEnd::Write(const char* bytes, std::size_t length)
{
    // Nobody to read, or full for now: the bridge keeps the bytes until reads make room.
    if (m_opens == 0 || m_line.InputFull())
        return -1;
    const Clock::time_point now = Clock::now();
    // No more than the discipline holds beyond its queue: nothing taken is lost.
    const std::size_t taken = std::min(length, LineDiscipline::kBacklogLimit);
    m_counts.bufOverrun += static_cast<int>(m_line.Receive(std::string_view(bytes, taken), now));
    m_counts.rx += static_cast<int>(taken);
    Settle(now);
    TellPollers();
    return static_cast<long>(taken);
}

void CuseEnd::DiscardToApplication()
{
    m_line.Flush(FlushQueue::Input);
    Settle(Clock::now());
}

std::size_t CuseEnd::DiscardFromApplication()
{
    return DropOutput();
}

std::size_t CuseEnd::DropOutput()
{
    const std::size_t dropped = m_output.size();
    m_taken += dropped;
    m_output.clear();
    AnswerWrites();
    AnswerCalls(Clock::now());
    return dropped;
}

void CuseEnd::OnPoll(CuseRequest req, std::uint64_t file, std::uint64_t kernelHandle)
{
    // One a file: a program that polls again and again without being told keeps one.
    if (HungUpFile(file)) {
        m_channel.Polled(req, POLLIN | POLLOUT | POLLERR | POLLHUP | POLLRDNORM | POLLWRNORM);
        return;
    }
    if (kernelHandle)
        m_pollers[file] = kernelHandle;
    m_polledMask = PollMask();
    m_channel.Polled(req, m_polledMask);
}

unsigned CuseEnd::PollMask() const
{
    return (m_line.Readable() ? POLLIN : 0u) | (m_output.size() < kOutputRoom ? POLLOUT : 0u);
}

// Only for what has become ready since the pollers were answered: each telling makes every
// poller ask again, two trips through the kernel, for nothing when nothing new is ready.
void CuseEnd::TellPollers()
{
    if ((PollMask() & ~m_polledMask) == 0)
        return;
    for (const auto& [file, poller] : m_pollers)
        m_channel.NotifyPoll(poller);
    m_pollers.clear();
}

void CuseEnd::OnInterrupt(CuseRequest req)
{
    const auto is = [req](const auto& pending) { return pending.req == req; };
    if (const auto open = std::find_if(m_waitingOpens.begin(), m_waitingOpens.end(), is);
        open != m_waitingOpens.end()) {
        const std::uint64_t file = open->file;
        m_waitingOpens.erase(open);
        m_channel.Fail(req, EINTR);
        Closing(file);  // a failed open is never released
    } else if (const auto read = std::find_if(m_reads.begin(), m_reads.end(), is); read != m_reads.end()) {
        m_reads.erase(read);
        m_channel.Fail(req, EINTR);
    } else if (const auto write = std::find_if(m_writes.begin(), m_writes.end(), is); write != m_writes.end()) {
        // Its bytes are queued and go out: as a tty's write interrupted after taking them.
        m_channel.Written(req, write->size);
        m_writes.erase(write);
    } else if (const auto call = std::find_if(m_calls.begin(), m_calls.end(), is); call != m_calls.end()) {
        if (call->what == PendingCall::What::BreakEnds) {
            m_breakOn = false;
            ModemOutputsChanged();
        }
        m_calls.erase(call);
        m_channel.Fail(req, EINTR);
    }
}

// Settings and lines ------------------------------------------------------------------------

std::optional<LineSettings> CuseEnd::CurrentSettings()
{
    const Termios& t = m_line.Settings();
    LineSettings line = LineSettingsOf(t.c_cflag, t.c_iflag, t.c_ospeed);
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

// TCSETSW and TCSETSF wait until what the program wrote has reached the device, as a tty
// waits until its UART has sent it.
void CuseEnd::SetTermiosWhen(CuseRequest req, bool drainFirst, const Termios& wanted, bool flushInput)
{
    if (drainFirst) {
        m_calls.push_back({PendingCall::What::Drain, req, {}, 0, {}, wanted, flushInput});
        return;
    }
    SetTermios(wanted, flushInput);
    m_channel.IoctlDone(req, 0);
}

bool CuseEnd::AwaitsDelivery() const
{
    const auto drain = [](const PendingCall& call) { return call.what == PendingCall::What::Drain; };
    return m_output.empty() && !m_flowChar && std::any_of(m_calls.begin(), m_calls.end(), drain);
}

void CuseEnd::Delivered()
{
    // Taken out first: applying settings may answer other calls.
    std::vector<PendingCall> drained;
    std::erase_if(m_calls, [&drained](const PendingCall& call) {
        if (call.what != PendingCall::What::Drain)
            return false;
        drained.push_back(call);
        return true;
    });
    for (const PendingCall& call : drained) {
        if (call.then)
            SetTermios(*call.then, call.flushInput);
        m_channel.IoctlDone(call.req, 0);
    }
}

void CuseEnd::SetTermios(Termios wanted, bool flushInput)
{
    const bool wasHungUp = HungUp();
    wanted.c_cflag |= CREAD;  // as a UART without a receiver switch keeps it
    FillSpeeds(wanted);
    if (flushInput) {
        m_line.Flush(FlushQueue::Input);
        m_control.flushed |= kFlushedInput;
    }
    m_line.SetSettings(wanted);
    m_bSetByProgram = true;
    // Speed 0 hangs up: DTR and RTS drop; a real rate after it raises them again.
    const bool hungUp = HungUp();
    if (hungUp && !wasHungUp)
        SetLines(false, false);
    else if (!hungUp && wasHungUp && m_opens > 0)
        SetLines(true, true);
    m_control.line = CurrentSettings();
    m_controlWaiting = true;
    m_happened |= EPOLLIN;
    AnswerOpens();  // CLOCAL set by another file
    Settle(Clock::now());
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
    AnswerOpens();
    const bool carrierLost = (changed & kModemDcd) && !(inputs & kModemDcd);
    if (carrierLost && !(m_line.Settings().c_cflag & CLOCAL) && m_nextHandle > m_hungUpThrough &&
        m_opens > static_cast<int>(m_waitingOpens.size()))
        HangUpFiles();
    const std::uint8_t raised = lineState & ~m_lineState;
    m_counts.overrun += (raised & kLineOverrun) ? 1 : 0;
    m_counts.parity += (raised & kLineParity) ? 1 : 0;
    m_counts.frame += (raised & kLineFraming) ? 1 : 0;
    m_counts.brk += (raised & kLineBreak) ? 1 : 0;
    m_lineState = lineState;
    // A break reaches the program as its line discipline maps it. A parity or framing error
    // comes without its byte, which is in the data already or lost: it is only counted.
    const bool breakReceived = (raised & kLineBreak) && m_opens > 0;
    if (breakReceived) {
        const Clock::time_point now = Clock::now();
        m_counts.bufOverrun += static_cast<int>(m_line.ReceiveBreak(now));
        Settle(now);
    }
    if (changed)
        AnswerCalls(Clock::now());
    if (changed || breakReceived)
        TellPollers();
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
        case PendingCall::What::Drain:  // answered by Delivered()
            break;
        case PendingCall::What::ModemChange: {
            const int lines[] = {TIOCM_CTS, TIOCM_DSR, TIOCM_RNG, TIOCM_CD};
            for (std::size_t each = 0; each < 4; ++each)
                done = done || ((call->mask & lines[each]) && counts[each] != call->counts[each]);
            break;
        }
        }
        if (done) {
            m_channel.IoctlDone(call->req, 0);
            call = m_calls.erase(call);
        } else {
            ++call;
        }
    }
}

std::optional<Clock::time_point> CuseEnd::Deadline() const
{
    // Due at once, as a time that stays put: it is compared with a `now` taken before.
    constexpr Clock::time_point kAtOnce{};
    std::optional<Clock::time_point> next;
    // Arose outside a turn of requests (in the bridge's own calls, or a timer's), or left
    // waiting by a turn that found the bridge's way full.
    if (m_happened || (m_bBridgeWants && MoreWaiting()))
        next = kAtOnce;
    for (const PendingCall& call : m_calls)
        if (call.what == PendingCall::What::BreakEnds)
            next = Earliest(next, call.until);
    // The first read waits for its VTIME, or for input alone. Decided as at its start, its
    // deadline is there even once passed.
    if (!m_reads.empty()) {
        const PendingRead& read = m_reads.front().read;
        const ReadDecision decision = m_line.DecideRead(read, read.startedAt);
        next = Earliest(next, decision.action == ReadDecision::Action::Wait ? decision.deadline : kAtOnce);
    }
    return next;
}

void CuseEnd::OnTime(Clock::time_point now)
{
    AnswerCalls(now);
    Settle(now);
}

// The calls --------------------------------------------------------------------------------

void CuseEnd::OnIoctl(CuseRequest req, std::uint64_t file, uid_t uid, unsigned command, std::uint64_t arg,
                      unsigned flags, const void* in, std::size_t inSize, std::size_t outSize)
{
    if (HungUpFile(file)) {
        m_channel.Fail(req, EIO);
        return;
    }
    if (flags & FUSE_IOCTL_COMPAT) {
        m_channel.Fail(req, ENOTTY);  // a 32-bit program's layouts differ; none is served
        return;
    }
    const auto value = static_cast<int>(arg);
    // A pointer call: the kernel is first asked for the memory at `arg`, then called again.
    const auto needs = [&](std::size_t inWanted, std::size_t outWanted) {
        if (inSize >= inWanted && outSize >= outWanted)
            return false;
        std::vector<CuseChannel::Span> inSpans, outSpans;
        if (inWanted)
            inSpans.push_back({arg, inWanted});
        if (outWanted)
            outSpans.push_back({arg, outWanted});
        m_channel.IoctlRetry(req, inSpans, outSpans);
        return true;
    };
    const auto reply = [&](const auto& answer) { m_channel.IoctlDone(req, 0, &answer, sizeof answer); };
    const auto done = [&] { m_channel.IoctlDone(req, 0); };
    const auto inInt = [&] {
        int number = 0;
        std::memcpy(&number, in, sizeof number);
        return number;
    };

    switch (command) {
    case TCGETS:
        if (!needs(0, sizeof(termios)))
            m_channel.IoctlDone(req, 0, &m_line.Settings(), sizeof(termios));
        return;
    case TCGETS2:
        if (!needs(0, sizeof(termios2)))
            reply(m_line.Settings());
        return;
    case TCSETS:
    case TCSETSW:
    case TCSETSF: {
        if (needs(sizeof(termios), 0))
            return;
        Termios wanted = m_line.Settings();
        std::memcpy(static_cast<void*>(&wanted), in, sizeof(termios));  // the first part, as asserted
        // The old call carries no speeds beyond its codes.
        if ((wanted.c_cflag & CBAUD) == BOTHER)
            wanted.c_cflag = (wanted.c_cflag & ~CBAUD) | (m_line.Settings().c_cflag & CBAUD);
        SetTermiosWhen(req, command != TCSETS, wanted, command == TCSETSF);
        return;
    }
    case TCSETS2:
    case TCSETSW2:
    case TCSETSF2: {
        if (needs(sizeof(termios2), 0))
            return;
        Termios wanted{};
        std::memcpy(&wanted, in, sizeof wanted);
        SetTermiosWhen(req, command != TCSETS2, wanted, command == TCSETSF2);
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
                           {m_counts.cts, m_counts.dsr, m_counts.rng, m_counts.dcd}, std::nullopt, false});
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
            m_calls.push_back({PendingCall::What::Drain, req, {}, 0, {}, std::nullopt, false});
            return;
        }
        const auto length = command == TCSBRKP && value > 0 ? std::chrono::milliseconds(100 * value) : kBreakLength;
        m_breakOn = true;
        ModemOutputsChanged();
        m_calls.push_back({PendingCall::What::BreakEnds, req, Clock::now() + length, 0, {}, std::nullopt, false});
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
            m_channel.Fail(req, EINVAL);
            return;
        }
        m_line.Flush(static_cast<FlushQueue>(value));
        if (value != TCOFLUSH)
            m_control.flushed |= kFlushedInput;
        if (value != TCIFLUSH) {
            DropOutput();
            m_control.flushed |= kFlushedOutput;
        }
        m_controlWaiting = true;
        m_happened |= EPOLLIN;
        Settle(Clock::now());
        done();
        return;
    case TCXONC: {
        if (value < TCOOFF || value > TCION) {
            m_channel.Fail(req, EINVAL);
            return;
        }
        if (const auto sent = m_line.FlowControl(static_cast<FlowAction>(value)))
            SendFlowChar(*sent);
        Settle(Clock::now());
        done();
        return;
    }
    case FIONREAD:
        if (!needs(0, sizeof(int)))
            reply(static_cast<int>(m_line.Available()));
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
        const auto wait = m_listener.ClosingWait();
        serial.closing_wait = !wait ? ASYNC_CLOSING_WAIT_INF
                              : wait->count() == 0
                                  ? ASYNC_CLOSING_WAIT_NONE
                                  : static_cast<unsigned short>(std::min<long long>(wait->count() * 100, 65534));
        reply(serial);
        return;
    }
    case TIOCSSERIAL: {
        if (needs(sizeof(serial_struct), 0))
            return;
        // Of a UART's settings only the closing wait is the port's: the rest is the device
        // server's, set by the line settings.
        serial_struct serial{};
        std::memcpy(&serial, in, sizeof serial);
        const std::optional<std::chrono::seconds> wait =
            serial.closing_wait == ASYNC_CLOSING_WAIT_INF    ? std::nullopt
            : serial.closing_wait == ASYNC_CLOSING_WAIT_NONE ? std::optional(std::chrono::seconds(0))
                                                              : std::optional(std::chrono::seconds((serial.closing_wait + 99) / 100));
        if (wait != m_listener.ClosingWait()) {
            if (uid != 0) {  // as a serial driver asks CAP_SYS_ADMIN for it
                m_channel.Fail(req, EPERM);
                return;
            }
            m_listener.SetClosingWait(wait);
        }
        done();
        return;
    }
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
        m_channel.Fail(req, ENOTTY);
        return;
    }
}

}  // namespace lumo
