#include "lumod/LineDiscipline.h"

#include "lumod/SavedFields.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace lumo {

using namespace tio;

namespace {

// The kernel's ctype over Latin-1 decides what echoes as ^X, what takes a column and what a
// word is for WERASE; the C library's, locale-dependent, would not match it. Bytes 0x80-0x9f
// are of no class there: they echo as themselves and take a column.
bool IsControl(std::uint8_t c)
{
    return c < 0x20 || c == 0x7f;
}

bool IsWordChar(std::uint8_t c)
{
    if (c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
        return true;
    return c >= 0xc0 && c != 0xd7 && c != 0xf7;
}

std::uint8_t DataMask(std::uint32_t cflag)
{
    switch (cflag & kCSIZE) {
    case kCS5:
        return 0x1f;
    case kCS6:
        return 0x3f;
    case kCS7:
        return 0x7f;
    default:
        return 0xff;
    }
}

// What N_TTY queues for an EOF: a line end no read hands over.
constexpr std::uint8_t kEofMark = 0;

}  // namespace

Termios LineDiscipline::DeviceDefaults()
{
    Termios t;
    t.c_iflag = kICRNL | kIXON;
    t.c_oflag = kOPOST | kONLCR;
    t.c_cflag = kB9600 | kCS8 | kCREAD | kHUPCL | kCLOCAL;
    t.c_lflag = kISIG | kICANON | kECHO | kECHOE | kECHOK | kECHOCTL | kECHOKE | kIEXTEN;
    // The kernel's INIT_C_CC, VDISCARD (13, ^O) and VSWTC (7, none) with the rest.
    t.c_cc = {003, 034, 0177, 025, 004, 0, 1, 0, 021, 023, 032, 0, 022, 017, 027, 026, 0, 0, 0};
    t.c_ispeed = t.c_ospeed = 9600;
    return t;
}

LineDiscipline::LineDiscipline(const Termios& settings) : m_settings(settings)
{
    ApplyCanonicalChange();
    UpdateSpecialChars();
}

void LineDiscipline::SetSettings(const Termios& settings)
{
    const Termios old = std::exchange(m_settings, settings);
    if ((old.c_lflag ^ settings.c_lflag) & kICANON)
        ApplyCanonicalChange();
    UpdateSpecialChars();
    // Else a program that turns IXON off while stopped would never write again.
    if (!Iflag(kIXON) && (old.c_iflag & kIXON) && !m_bStoppedByCommand)
        Start();
}

// Into canonical mode, what is queued becomes one line, readable at once; out of it, the line
// being edited becomes readable bytes.
void LineDiscipline::ApplyCanonicalChange()
{
    m_lineEnd.reset();
    if (!Lflag(kICANON) || m_head == m_tail) {
        m_canonHead = m_tail;
    } else {
        m_lineEnd.set((m_head - 1) % kQueueSize);
        m_canonHead = m_head;
    }
    m_bErasing = false;
    m_bLiteralNext = false;
}

void LineDiscipline::UpdateSpecialChars()
{
    m_bCanonical = Lflag(kICANON);
    m_special.reset();
    m_bRaw = !Iflag(kISTRIP | kIGNCR | kICRNL | kINLCR | kIXON | kPARMRK) && !Lflag(kICANON | kISIG | kECHO);
    if (m_bRaw)
        return;
    if (Iflag(kIGNCR | kICRNL))
        m_special.set('\r');
    if (Iflag(kINLCR))
        m_special.set('\n');
    if (m_bCanonical) {
        for (std::size_t index : {kVERASE, kVKILL, kVEOF, kVEOL})
            m_special.set(Cc(index));
        m_special.set('\n');
        if (Lflag(kIEXTEN)) {
            for (std::size_t index : {kVWERASE, kVLNEXT, kVEOL2})
                m_special.set(Cc(index));
            if (Lflag(kECHO))
                m_special.set(Cc(kVREPRINT));
        }
    }
    if (Iflag(kIXON)) {
        m_special.set(Cc(kVSTART));
        m_special.set(Cc(kVSTOP));
    }
    if (Lflag(kISIG)) {
        for (std::size_t index : {kVINTR, kVQUIT, kVSUSP})
            m_special.set(Cc(index));
    }
    // A control character set to 0 is disabled.
    m_special.reset(0);
}

// --- From the device ---

std::size_t LineDiscipline::Receive(std::string_view bytes, Clock::time_point now)
{
    // Without CREAD the UART receives nothing.
    if (!(m_settings.c_cflag & kCREAD))
        return 0;
    const std::uint8_t mask = DataMask(m_settings.c_cflag);
    std::size_t lost = 0;
    for (char byte : bytes)
        lost += Enqueue({static_cast<std::uint8_t>(static_cast<std::uint8_t>(byte) & mask), Flag::Normal});
    Drain(now);
    return lost;
}

// What the UART driver passes on for a break: nothing with IGNBRK, a plain NUL unless BRKINT or
// PARMRK asks for more.
std::size_t LineDiscipline::ReceiveBreak(Clock::time_point now)
{
    if (!(m_settings.c_cflag & kCREAD) || Iflag(kIGNBRK))
        return 0;
    const std::size_t lost = Enqueue({0, Iflag(kBRKINT | kPARMRK) ? Flag::Break : Flag::Normal});
    Drain(now);
    return lost;
}

// Without INPCK the error is not checked and the byte is an ordinary one; with IGNPAR it is dropped.
std::size_t LineDiscipline::ReceiveError(LineError error, std::uint8_t byte, Clock::time_point now)
{
    if (!(m_settings.c_cflag & kCREAD))
        return 0;
    byte &= DataMask(m_settings.c_cflag);
    Flag flag = Flag::Normal;
    if (Iflag(kINPCK)) {
        if (Iflag(kIGNPAR))
            return 0;
        flag = error == LineError::Parity ? Flag::Parity : Flag::Framing;
    }
    const std::size_t lost = Enqueue({byte, flag});
    Drain(now);
    return lost;
}

// The queue takes its share before the backlog's limit is reached.
std::size_t LineDiscipline::Enqueue(Received received)
{
    if (m_backlog.size() >= kBacklogLimit)
        ProcessBacklog();
    if (m_backlog.size() >= kBacklogLimit)
        return 1;
    m_backlog.push_back(received);
    return 0;
}

void LineDiscipline::Drain(std::optional<Clock::time_point> arrival)
{
    ProcessBacklog();
    LookAhead();
    CheckThrottle();
    if (arrival && m_bQueued)
        m_lastInputAt = arrival;
    m_bQueued = false;
}

// One byte at a time while the queue has room. With PARMRK a byte may take three places. A
// canonical line without an end goes on being edited when the queue is full, each new byte
// replacing its last, so that ERASE, KILL and the line's end still work.
void LineDiscipline::ProcessBacklog()
{
    while (!m_backlog.empty()) {
        long room = static_cast<long>(kQueueSize) - static_cast<long>(m_head - m_tail);
        if (Iflag(kPARMRK))
            room = (room + 2) / 3;
        --room;
        bool overflow = false;
        if (room <= 0) {
            overflow = m_bCanonical && m_canonHead == m_tail;
            if (!overflow)
                break;
            if (room < 0)
                --m_head;
        }
        const Received received = m_backlog.front();
        m_backlog.pop_front();
        const bool flowDone = m_lookedAhead > 0;
        if (flowDone)
            --m_lookedAhead;
        // A parity error cannot be marked in a line that is being cut.
        if (overflow && received.flag == Flag::Parity)
            continue;
        Process(received, flowDone);
    }
}

// START and STOP act though the program reads nothing: its output must still stop when the
// device asks. They are not acted on again when their turn in the queue comes.
void LineDiscipline::LookAhead()
{
    for (std::size_t i = m_lookedAhead; i < m_backlog.size(); ++i) {
        const Received& received = m_backlog[i];
        if (!Iflag(kIXON) || received.flag != Flag::Normal)
            continue;
        if (received.byte == Cc(kVSTART))
            Start();
        else if (received.byte == Cc(kVSTOP))
            Stop();
    }
    m_lookedAhead = m_backlog.size();
}

void LineDiscipline::Process(Received received, bool flowDone)
{
    if (m_bRaw) {
        if (received.flag == Flag::Normal)
            Put(received.byte);
        else
            ProcessFlagged(received);
        return;
    }
    std::uint8_t c = received.byte;
    if (m_bLiteralNext) {
        m_bLiteralNext = false;
        if (received.flag != Flag::Normal) {
            ProcessFlagged(received);
            return;
        }
        ProcessPlain(Iflag(kISTRIP) ? static_cast<std::uint8_t>(c & 0x7f) : c);
        return;
    }
    if (received.flag != Flag::Normal) {
        ProcessFlagged(received);
        return;
    }
    if (Iflag(kISTRIP))
        c &= 0x7f;
    if (m_special[c])
        ProcessSpecial(c, flowDone);
    else
        ProcessPlain(c);
}

// A break reads as NUL, marked "\377\0\0" with PARMRK; a bad byte X as NUL, or "\377\0X".
// The settings are looked at again: they may have changed while the event waited.
void LineDiscipline::ProcessFlagged(Received received)
{
    if (received.flag == Flag::Break) {
        if (Iflag(kIGNBRK))
            return;
        if (Iflag(kBRKINT)) {
            Interrupt(LineEvent::BreakInterrupt);
            return;
        }
        if (Iflag(kPARMRK)) {
            Put(0377);
            Put(0);
        }
        Put(0);
        return;
    }
    if (!Iflag(kINPCK)) {
        Put(received.byte);
        return;
    }
    if (Iflag(kIGNPAR))
        return;
    if (Iflag(kPARMRK)) {
        Put(0377);
        Put(0);
        Put(received.byte);
    } else {
        Put(0);
    }
}

void LineDiscipline::ProcessSpecial(std::uint8_t c, bool flowDone)
{
    if (Iflag(kIXON) && (c == Cc(kVSTART) || c == Cc(kVSTOP))) {
        if (!flowDone) {
            if (c == Cc(kVSTART))
                Start();
            else
                Stop();
        }
        return;
    }
    if (Lflag(kISIG)) {
        const std::pair<std::size_t, LineEvent> signals[] = {
            {kVINTR, LineEvent::Interrupt}, {kVQUIT, LineEvent::Quit}, {kVSUSP, LineEvent::Suspend}};
        for (const auto& [index, event] : signals) {
            if (c == Cc(index)) {
                Signal(event, c);
                return;
            }
        }
    }
    RestartOnAnyChar();
    if (c == '\r') {
        if (Iflag(kIGNCR))
            return;
        if (Iflag(kICRNL))
            c = '\n';
    } else if (c == '\n' && Iflag(kINLCR)) {
        c = '\r';
    }
    if (m_bCanonical && ProcessCanonical(c))
        return;
    if (Lflag(kECHO)) {
        FinishErasing();
        if (c == '\n')
            EchoRaw('\n');
        else
            EchoTyped(c);
    }
    PutData(c);
}

// The echo of a character typed into the line: where the line began on the screen, if it is
// its first.
void LineDiscipline::EchoTyped(std::uint8_t c)
{
    if (m_canonHead == m_head)
        m_canonColumn = m_column;
    Echo(c);
}

// A data byte queued; with PARMRK a \377 doubled, so that it is no mark.
void LineDiscipline::PutData(std::uint8_t c)
{
    if (c == 0377 && Iflag(kPARMRK))
        Put(c);
    Put(c);
}

// Line editing. Answers whether the character was taken as an editing one.
bool LineDiscipline::ProcessCanonical(std::uint8_t c)
{
    if (c == Cc(kVERASE) || c == Cc(kVKILL) || (c == Cc(kVWERASE) && Lflag(kIEXTEN))) {
        Erase(c);
        return true;
    }
    if (c == Cc(kVLNEXT) && Lflag(kIEXTEN)) {
        m_bLiteralNext = true;
        if (Lflag(kECHO)) {
            FinishErasing();
            // A "^" the next character overwrites.
            if (Lflag(kECHOCTL)) {
                EchoRaw('^');
                EchoRaw('\b');
            }
        }
        return true;
    }
    if (c == Cc(kVREPRINT) && Lflag(kECHO) && Lflag(kIEXTEN)) {
        FinishErasing();
        Echo(c);
        EchoRaw('\n');
        for (std::size_t i = m_canonHead; i != m_head; ++i)
            Echo(At(i));
        return true;
    }
    if (c == '\n') {
        if (Lflag(kECHO | kECHONL))
            EchoRaw('\n');
        EndLine(c);
        return true;
    }
    if (c == Cc(kVEOF)) {
        EndLine(kEofMark);
        return true;
    }
    if (c == Cc(kVEOL) || (c == Cc(kVEOL2) && Lflag(kIEXTEN))) {
        if (Lflag(kECHO))
            EchoTyped(c);
        if (c == 0377 && Iflag(kPARMRK))
            Put(c);
        EndLine(c);
        return true;
    }
    return false;
}

void LineDiscipline::ProcessPlain(std::uint8_t c)
{
    RestartOnAnyChar();
    if (Lflag(kECHO)) {
        FinishErasing();
        if (m_canonHead == m_head)
            m_canonColumn = m_column;
        Echo(c);
    }
    // PARMRK marks errors with \377, so a real one is doubled.
    if (c == 0377 && Iflag(kPARMRK))
        Put(c);
    Put(c);
}

void LineDiscipline::Signal(LineEvent event, std::uint8_t c)
{
    Interrupt(event);
    if (Iflag(kIXON))
        Start();
    if (Lflag(kECHO))
        Echo(c);
}

// A signal flushes input and output unless NOFLSH: the echoes not yet sent go too.
void LineDiscipline::Interrupt(LineEvent event)
{
    m_events.push_back(event);
    if (Lflag(kNOFLSH))
        return;
    m_output.clear();
    ResetQueue();
    m_events.push_back(LineEvent::Flush);
}

// ERASE takes back a character, WERASE a word (and the blanks after it), KILL the line. With
// ECHOE, ECHOKE and ECHOPRT the screen is told as the kernel tells it.
void LineDiscipline::Erase(std::uint8_t c)
{
    if (m_head == m_canonHead)
        return;
    enum class Kind { Char, Word, Line };
    Kind kind = Kind::Line;
    if (c == Cc(kVERASE))
        kind = Kind::Char;
    else if (c == Cc(kVWERASE))
        kind = Kind::Word;
    if (kind == Kind::Line) {
        if (!Lflag(kECHO)) {
            m_head = m_canonHead;
            return;
        }
        // Unless each character is to be rubbed out, KILL echoes as itself.
        if (!Lflag(kECHOK) || !Lflag(kECHOKE) || !Lflag(kECHOE)) {
            m_head = m_canonHead;
            FinishErasing();
            Echo(Cc(kVKILL));
            if (Lflag(kECHOK))
                EchoRaw('\n');
            return;
        }
    }
    bool seenWordChar = false;
    while (m_head != m_canonHead) {
        // A UTF-8 character goes as a whole, or not at all.
        std::size_t at = m_head;
        std::uint8_t erased = 0;
        do {
            erased = At(--at);
        } while (IsContinuation(erased) && at != m_canonHead);
        if (IsContinuation(erased))
            break;
        if (kind == Kind::Word) {
            if (IsWordChar(erased))
                seenWordChar = true;
            else if (seenWordChar)
                break;
        }
        std::size_t length = m_head - at;
        m_head = at;
        if (Lflag(kECHO)) {
            if (Lflag(kECHOPRT)) {
                if (!m_bErasing) {
                    EchoRaw('\\');
                    m_bErasing = true;
                }
                Echo(erased);
                while (--length > 0) {
                    EchoRaw(At(++at));
                    if (m_column > 0)
                        --m_column;
                }
            } else if (kind == Kind::Char && !Lflag(kECHOE)) {
                Echo(Cc(kVERASE));
            } else if (erased == '\t') {
                EchoEraseTab(m_head);
            } else {
                // A control character shown as ^X takes two columns.
                const bool shown = !IsControl(erased) || Lflag(kECHOCTL);
                const int rubouts = shown ? (IsControl(erased) ? 2 : 1) : 0;
                for (int i = 0; i < rubouts; ++i) {
                    EchoRaw('\b');
                    EchoRaw(' ');
                    EchoRaw('\b');
                }
            }
        }
        if (kind == Kind::Char)
            break;
    }
    if (m_head == m_canonHead && Lflag(kECHO))
        FinishErasing();
}

// A tab is taken back by as many backspaces as it moved: counted from the previous tab, or
// from where the line began on the screen.
void LineDiscipline::EchoEraseTab(std::size_t tabAt)
{
    unsigned columns = 0;
    bool afterTab = false;
    for (std::size_t i = tabAt; i != m_canonHead;) {
        const std::uint8_t c = At(--i);
        if (c == '\t') {
            afterTab = true;
            break;
        }
        if (IsControl(c)) {
            if (Lflag(kECHOCTL))
                columns += 2;
        } else if (!IsContinuation(c)) {
            ++columns;
        }
    }
    if (!afterTab)
        columns += m_canonColumn;
    for (unsigned i = 8 - (columns & 7); i > 0; --i) {
        m_output += '\b';
        if (m_column > 0)
            --m_column;
    }
}

void LineDiscipline::FinishErasing()
{
    if (!m_bErasing)
        return;
    EchoRaw('/');
    m_bErasing = false;
}

void LineDiscipline::EndLine(std::uint8_t c)
{
    m_lineEnd.set(m_head % kQueueSize);
    Put(c);
    m_canonHead = m_head;
}

void LineDiscipline::Put(std::uint8_t c)
{
    m_ring[m_head % kQueueSize] = c;
    ++m_head;
    m_bQueued = true;
}

void LineDiscipline::ResetQueue()
{
    m_head = m_tail = m_canonHead = 0;
    m_lineEnd.reset();
    m_bErasing = false;
    m_lookedAhead = 0;
}

bool LineDiscipline::IsContinuation(std::uint8_t c) const
{
    return Iflag(kIUTF8) && (c & 0xc0) == 0x80;
}

// --- Flow control ---

void LineDiscipline::Stop()
{
    if (m_bStopped)
        return;
    m_bStopped = true;
    m_events.push_back(LineEvent::OutputStopped);
}

// What TCOOFF stopped only TCOON starts.
void LineDiscipline::Start()
{
    if (!m_bStopped || m_bStoppedByCommand)
        return;
    m_bStopped = false;
    m_events.push_back(LineEvent::OutputStarted);
}

void LineDiscipline::RestartOnAnyChar()
{
    if (Iflag(kIXON) && Iflag(kIXANY))
        Start();
}

// A canonical line without an end is never throttled: the device could not send its end.
void LineDiscipline::CheckThrottle()
{
    if (m_bThrottled || (m_bCanonical && m_canonHead == m_tail))
        return;
    if (static_cast<long>(kQueueSize) - static_cast<long>(m_head - m_tail) >= static_cast<long>(kThrottleRoom))
        return;
    m_bThrottled = true;
    m_events.push_back(LineEvent::Throttle);
}

void LineDiscipline::CheckUnthrottle()
{
    if (!m_bThrottled)
        return;
    const std::size_t readable = m_bCanonical ? m_canonHead - m_tail : m_head - m_tail;
    if (readable > kUnthrottleLevel)
        return;
    m_bThrottled = false;
    m_events.push_back(LineEvent::Unthrottle);
}

std::optional<std::uint8_t> LineDiscipline::FlowControl(FlowAction action)
{
    switch (action) {
    case FlowAction::SuspendOutput:
        if (!m_bStoppedByCommand) {
            m_bStoppedByCommand = true;
            Stop();
        }
        break;
    case FlowAction::ResumeOutput:
        if (m_bStoppedByCommand) {
            m_bStoppedByCommand = false;
            Start();
        }
        break;
    case FlowAction::SendStop:
        if (Cc(kVSTOP) != 0)
            return Cc(kVSTOP);
        break;
    case FlowAction::SendStart:
        if (Cc(kVSTART) != 0)
            return Cc(kVSTART);
        break;
    }
    return std::nullopt;
}

void LineDiscipline::Flush(FlushQueue queue)
{
    if (queue != FlushQueue::Output) {
        ResetQueue();
        m_backlog.clear();
        if (m_bThrottled) {
            m_bThrottled = false;
            m_events.push_back(LineEvent::Unthrottle);
        }
    }
    if (queue != FlushQueue::Input)
        m_output.clear();
}

// --- To the program ---

std::size_t LineDiscipline::Available() const
{
    if (!m_bCanonical)
        return m_head - m_tail;
    std::size_t count = m_canonHead - m_tail;
    for (std::size_t i = m_tail; i != m_canonHead; ++i) {
        if (m_lineEnd[i % kQueueSize] && At(i) == kEofMark)
            --count;
    }
    return count;
}

bool LineDiscipline::Readable() const
{
    if (m_bCanonical)
        return m_canonHead != m_tail;
    const std::size_t least = Cc(kVTIME) == 0 && Cc(kVMIN) > 0 ? Cc(kVMIN) : 1;
    return m_head - m_tail >= least;
}

// POSIX's four cases of VMIN and VTIME (tenths of a second), as Linux reads them: a read waits
// for no more than it asked for; without VMIN, VTIME counts from the read's start; with it,
// from the last input (or the read's start, if that came before), and only once there is some.
// (Linux itself returns 64 bytes where VMIN is larger, an effect of how it copies reads: POSIX
// is kept here, which programs are written to.)
ReadDecision LineDiscipline::DecideRead(const PendingRead& read, Clock::time_point now) const
{
    using Action = ReadDecision::Action;
    const auto waitOrFail = [&read] { return ReadDecision{read.nonBlocking ? Action::WouldBlock : Action::Wait, {}}; };
    if (read.requested == 0)
        return {Action::Complete, {}};
    if (m_bCanonical)
        return m_canonHead != m_tail ? ReadDecision{Action::Complete, {}} : waitOrFail();

    const std::size_t available = m_head - m_tail;
    const std::size_t vmin = Cc(kVMIN);
    const std::chrono::milliseconds vtime(100 * Cc(kVTIME));
    if (vmin == 0) {
        if (available > 0 || vtime.count() == 0)
            return {Action::Complete, {}};
        if (read.nonBlocking)
            return {Action::WouldBlock, {}};
        const Clock::time_point deadline = read.startedAt + vtime;
        return now >= deadline ? ReadDecision{Action::Complete, {}} : ReadDecision{Action::Wait, deadline};
    }
    if (available >= std::min(vmin, read.requested))
        return {Action::Complete, {}};
    // Without waiting, what is there is all there is.
    if (read.nonBlocking)
        return {available > 0 ? Action::Complete : Action::WouldBlock, {}};
    if (available == 0 || vtime.count() == 0)
        return {Action::Wait, {}};
    const Clock::time_point since = m_lastInputAt ? std::max(read.startedAt, *m_lastInputAt) : read.startedAt;
    const Clock::time_point deadline = since + vtime;
    return now >= deadline ? ReadDecision{Action::Complete, {}} : ReadDecision{Action::Wait, deadline};
}

std::string LineDiscipline::Read(std::size_t max)
{
    std::string bytes;
    if (m_bCanonical) {
        const std::size_t span = std::min(max, m_canonHead - m_tail);
        std::size_t end = m_tail;
        while (end != m_tail + span && !m_lineEnd[end % kQueueSize])
            ++end;
        for (std::size_t i = m_tail; i != end; ++i)
            bytes += static_cast<char>(At(i));
        if (end != m_tail + span) {
            if (At(end) != kEofMark)
                bytes += static_cast<char>(At(end));
            m_lineEnd.reset(end % kQueueSize);
            m_tail = end + 1;
        } else {
            m_tail = end;
            // A read that fills its buffer up to a line's EOF takes the EOF along: the next
            // read must not look like the end of the input.
            if (m_tail != m_canonHead && m_lineEnd[m_tail % kQueueSize] && At(m_tail) == kEofMark) {
                m_lineEnd.reset(m_tail % kQueueSize);
                ++m_tail;
            }
        }
    } else {
        const std::size_t count = std::min(max, m_head - m_tail);
        for (std::size_t i = 0; i < count; ++i)
            bytes += static_cast<char>(At(m_tail + i));
        m_tail += count;
    }
    CheckUnthrottle();
    Drain(std::nullopt);
    return bytes;
}

// --- To the device ---

void LineDiscipline::Write(std::string_view bytes)
{
    for (char byte : bytes)
        Emit(static_cast<std::uint8_t>(byte));
}

std::string LineDiscipline::TakeOutput()
{
    return std::exchange(m_output, {});
}

std::vector<LineEvent> LineDiscipline::TakeEvents()
{
    return std::exchange(m_events, {});
}

// An echoed character: a control one shown as ^X with ECHOCTL (a tab as itself).
void LineDiscipline::Echo(std::uint8_t c)
{
    if (c != 0377 && Lflag(kECHOCTL) && IsControl(c) && c != '\t') {
        m_output += '^';
        m_output += static_cast<char>(c ^ 0100);
        m_column += 2;
        return;
    }
    EchoRaw(c);
}

// \377 is the kernel's escape in its echo buffer, so it reaches the device as itself and
// takes a column, with or without OPOST.
void LineDiscipline::EchoRaw(std::uint8_t c)
{
    if (c == 0377) {
        m_output += static_cast<char>(c);
        ++m_column;
        return;
    }
    Emit(c);
}

// One character through output processing, the column kept for ONOCR and for erasing tabs.
void LineDiscipline::Emit(std::uint8_t c)
{
    if (!Oflag(kOPOST)) {
        m_output += static_cast<char>(c);
        return;
    }
    switch (c) {
    case '\n':
        if (Oflag(kONLRET))
            m_column = 0;
        if (Oflag(kONLCR)) {
            m_canonColumn = m_column = 0;
            m_output += "\r\n";
            return;
        }
        m_canonColumn = m_column;
        break;
    case '\r':
        if (Oflag(kONOCR) && m_column == 0)
            return;
        if (Oflag(kOCRNL)) {
            c = '\n';
            if (Oflag(kONLRET))
                m_canonColumn = m_column = 0;
            break;
        }
        m_canonColumn = m_column = 0;
        break;
    case '\t': {
        const unsigned spaces = 8 - (m_column & 7);
        m_column += spaces;
        if ((m_settings.c_oflag & kTABDLY) == kXTABS) {
            m_output.append(spaces, ' ');
            return;
        }
        break;
    }
    case '\b':
        if (m_column > 0)
            --m_column;
        break;
    default:
        if (!IsControl(c) && !IsContinuation(c))
            ++m_column;
        break;
    }
    m_output += static_cast<char>(c);
}

void LineDiscipline::Save(SavedFields& fields) const
{
    fields.PutBytes("line.settings", std::string_view(reinterpret_cast<const char*>(&m_settings), sizeof m_settings));
    std::string queue, ends;
    for (std::size_t i = m_tail; i != m_head; ++i) {
        queue += static_cast<char>(At(i));
        ends += m_lineEnd[i % kQueueSize] ? '1' : '0';
    }
    fields.PutBytes("line.queue", queue);
    fields.PutBytes("line.ends", ends);
    fields.Put("line.lines", m_bCanonical ? m_canonHead - m_tail : 0);  // raw: no lines kept
    std::string backlog;
    for (const Received& each : m_backlog) {
        backlog += static_cast<char>(each.byte);
        backlog += static_cast<char>(each.flag);
    }
    fields.PutBytes("line.backlog", backlog);
    fields.Put("line.looked_ahead", m_lookedAhead);
    fields.PutBytes("line.output", m_output);
    fields.Put("line.column", m_column);
    fields.Put("line.canon_column", m_canonColumn);
    fields.Put("line.last_input",
               m_lastInputAt ? static_cast<std::uint64_t>(m_lastInputAt->time_since_epoch().count()) + 1 : 0);
    fields.Put("line.flags", (m_bLiteralNext ? 1u : 0u) | (m_bErasing ? 2u : 0u) | (m_bQueued ? 4u : 0u) |
                                 (m_bStopped ? 8u : 0u) | (m_bStoppedByCommand ? 16u : 0u) | (m_bThrottled ? 32u : 0u));
}

std::optional<LineDiscipline> LineDiscipline::Restore(const SavedFields& fields)
{
    const auto settings = fields.Bytes("line.settings");
    const auto queue = fields.Bytes("line.queue"), ends = fields.Bytes("line.ends");
    const auto lines = fields.Number("line.lines", kQueueSize);
    const auto backlog = fields.Bytes("line.backlog"), output = fields.Bytes("line.output");
    const auto lookedAhead = fields.Number("line.looked_ahead", kBacklogLimit);
    const auto column = fields.Number("line.column", UINT32_MAX), canonColumn = fields.Number("line.canon_column", UINT32_MAX);
    const auto lastInput = fields.Number("line.last_input", UINT64_MAX), flags = fields.Number("line.flags", 63);
    if (!settings || settings->size() != sizeof(Termios) || !queue || !ends || ends->size() != queue->size() ||
        queue->size() > kQueueSize || !lines || *lines > queue->size() || !backlog || backlog->size() % 2 != 0 ||
        backlog->size() / 2 > kBacklogLimit || !output || !lookedAhead || *lookedAhead > backlog->size() / 2 ||
        !column || !canonColumn || !lastInput || !flags)
        return std::nullopt;
    Termios termios;
    std::memcpy(&termios, settings->data(), sizeof termios);
    LineDiscipline line(termios);
    for (std::size_t i = 0; i < queue->size(); ++i) {
        line.m_ring[i] = static_cast<std::uint8_t>((*queue)[i]);
        line.m_lineEnd[i] = (*ends)[i] == '1';
    }
    line.m_head = queue->size();
    line.m_canonHead = static_cast<std::size_t>(*lines);
    for (std::size_t i = 0; i < backlog->size(); i += 2) {
        const auto flag = static_cast<std::uint8_t>((*backlog)[i + 1]);
        if (flag > static_cast<std::uint8_t>(Flag::Framing))
            return std::nullopt;
        line.m_backlog.push_back({static_cast<std::uint8_t>((*backlog)[i]), static_cast<Flag>(flag)});
    }
    line.m_lookedAhead = static_cast<std::size_t>(*lookedAhead);
    line.m_output = *output;
    line.m_column = static_cast<unsigned>(*column);
    line.m_canonColumn = static_cast<unsigned>(*canonColumn);
    if (*lastInput)
        line.m_lastInputAt = Clock::time_point(Clock::duration(static_cast<Clock::rep>(*lastInput - 1)));
    line.m_bLiteralNext = *flags & 1;
    line.m_bErasing = *flags & 2;
    line.m_bQueued = *flags & 4;
    line.m_bStopped = *flags & 8;
    line.m_bStoppedByCommand = *flags & 16;
    line.m_bThrottled = *flags & 32;
    return line;
}

}  // namespace lumo
