// The line discipline a port's device serves its program: tables per area, and the rows a
// pseudo-terminal can show run on one too, whose slave has the kernel's own N_TTY: the bytes
// from the device are written into the master, the program's reads are the slave's, and what
// goes toward the device (echoes and output) is read from the master.

#include "lumod/LineDiscipline.h"
#include "lumod/SavedFields.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

namespace lumo {
namespace {

using namespace tio;
using namespace std::string_literals;
using std::chrono::milliseconds;
using Clock = LineDiscipline::Clock;
using Action = ReadDecision::Action;

// The values are Linux's: what the service takes from TCSETS is what the program set.
static_assert(kIGNBRK == IGNBRK && kBRKINT == BRKINT && kIGNPAR == IGNPAR && kPARMRK == PARMRK && kINPCK == INPCK &&
              kISTRIP == ISTRIP && kINLCR == INLCR && kIGNCR == IGNCR && kICRNL == ICRNL && kIXON == IXON &&
              kIXANY == IXANY && kIXOFF == IXOFF && kIUTF8 == IUTF8);
static_assert(kOPOST == OPOST && kONLCR == ONLCR && kOCRNL == OCRNL && kONOCR == ONOCR && kONLRET == ONLRET &&
              kTABDLY == TABDLY && kXTABS == XTABS);
static_assert(kCBAUD == CBAUD && kB9600 == B9600 && kCSIZE == CSIZE && kCS5 == CS5 && kCS6 == CS6 && kCS7 == CS7 &&
              kCS8 == CS8 && kCSTOPB == CSTOPB && kCREAD == CREAD && kPARENB == PARENB && kPARODD == PARODD &&
              kHUPCL == HUPCL && kCLOCAL == CLOCAL && kCRTSCTS == CRTSCTS);
static_assert(kISIG == ISIG && kICANON == ICANON && kECHO == ECHO && kECHOE == ECHOE && kECHOK == ECHOK &&
              kECHONL == ECHONL && kNOFLSH == NOFLSH && kECHOCTL == ECHOCTL && kECHOPRT == ECHOPRT &&
              kECHOKE == ECHOKE && kIEXTEN == IEXTEN);
// These are positions in c_cc, not bits. PseudoTerminal::Apply copies the array index for index,
// so a row that sets kVEOL reaches the kernel's VEOL only while the two numberings agree.
static_assert(kVINTR == VINTR && kVQUIT == VQUIT && kVERASE == VERASE && kVKILL == VKILL && kVEOF == VEOF &&
              kVTIME == VTIME && kVMIN == VMIN && kVSTART == VSTART && kVSTOP == VSTOP && kVSUSP == VSUSP &&
              kVEOL == VEOL && kVREPRINT == VREPRINT && kVWERASE == VWERASE && kVLNEXT == VLNEXT && kVEOL2 == VEOL2);

// Flags to add to and take from the defaults, and control characters to set.
struct Tweak {
    // A flag in both the On and the Off member of a pair ends up clear, since Make adds first and
    // takes away second.
    std::uint32_t iOn = 0, iOff = 0, oOn = 0, oOff = 0, lOn = 0, lOff = 0;
    std::vector<std::pair<std::size_t, std::uint8_t>> cc = {};
};

// Starts from the defaults on each call, so a Set step replaces the earlier tweak instead of
// adding to it: a row that wants ECHO to stay off has to repeat it. c_cflag and the speeds keep
// their defaults; tests that need others set them on the result.
Termios Make(const Tweak& tweak)
{
    Termios t = LineDiscipline::DeviceDefaults();
    t.c_iflag = (t.c_iflag | tweak.iOn) & ~tweak.iOff;
    t.c_oflag = (t.c_oflag | tweak.oOn) & ~tweak.oOff;
    t.c_lflag = (t.c_lflag | tweak.lOn) & ~tweak.lOff;
    for (const auto& [index, value] : tweak.cc)
        t.c_cc[index] = value;
    return t;
}

// Non-canonical, no echo, no signals, no input mapping: bytes as they come.
const Tweak kRaw{.iOff = kICRNL | kIXON, .lOff = kICANON | kECHO | kISIG | kIEXTEN};

// Makes bytes readable in failure messages without letting two different strings look the same:
// the backslash is escaped too, so the byte 0x0d becomes \x0d while those four characters typed as
// text become \x5cx0d.
std::string Printable(const std::string& bytes)
{
    std::string out;
    // The element is unsigned because a negative char would be widened for %02x into eight hex
    // digits and be cut off by the buffer; 0xe9 has to come out as \xe9.
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// The clock's epoch, used as both arrival time and present in tests where no time passes. Only the
// VMIN and VTIME test moves away from it.
const Clock::time_point t0{};

// Reads everything a non-blocking read would give now: in canonical mode each read
// (one line) in brackets, else the bytes as they come.
std::string ReadAll(LineDiscipline& line)
{
    std::string reads;
    const bool canonical = (line.Settings().c_lflag & kICANON) != 0;
    // DecideRead is asked for a non-blocking read before each Read, so the loop ends at
    // WouldBlock, which is where a program would get EAGAIN. The guard ends the loop if Complete
    // keeps coming back.
    for (int guard = 0; guard < 100 && line.DecideRead({8192, t0, true}, t0).action == Action::Complete; ++guard) {
        const std::string bytes = line.Read(8192);
        // In canonical mode an empty read is an EOF at a line's start and has to show as []. In
        // non-canonical mode with VMIN 0 an empty read completes again and again, so there it ends
        // the loop.
        if (canonical)
            reads += "[" + bytes + "]";
        else if (bytes.empty())
            break;
        else
            reads += bytes;
    }
    return reads;
}

// --- Against the kernel's N_TTY ---

struct Feed {
    std::string bytes;  // from the device, nothing read
};
struct Write {
    std::string bytes;  // from the program
};
struct ReadNow {};
struct Set {
    // The whole difference from the defaults after the change, not from the settings before it.
    Tweak tweak;
};
using Step = std::variant<Feed, Write, ReadNow, Set>;

// Bytes from the device, then everything the program can read.
std::vector<Step> In(const std::string& bytes)
{
    return {Feed{bytes}, ReadNow{}};
}

// Flattens groups into one list, so a row can mix In, which is two steps, with a single braced
// Write.
std::vector<Step> Steps(std::initializer_list<std::vector<Step>> groups)
{
    std::vector<Step> steps;
    for (const auto& group : groups)
        steps.insert(steps.end(), group.begin(), group.end());
    return steps;
}

// Both sides of a run are gathered over all steps and compared at the end, so a row shows what
// came out and in what order, but not after which step.
struct Outcome {
    std::string reads;     // as ReadAll writes them
    std::string toDevice;  // echoes and output
};

// Plays the steps on the LineDiscipline and stands in for the service around it by holding output
// while it is stopped. What is still held after the last step is not in the outcome.
Outcome RunModel(const Tweak& tweak, const std::vector<Step>& steps)
{
    LineDiscipline line(Make(tweak));
    Outcome outcome;
    std::string held;  // what the service keeps back while output is stopped
    // Events are taken before output on purpose. A Flush drops what was held from earlier steps,
    // while TakeOutput gives what is left after the discipline's own flush. After "abc" and INTR
    // that is "^C", which must survive; appending it before the clear would lose it.
    const auto collect = [&] {
        for (LineEvent event : line.TakeEvents()) {
            if (event == LineEvent::Flush)
                held.clear();
        }
        held += line.TakeOutput();
        // For "a", STOP, "b" nothing is passed on at first, not even the echo of the a. The START
        // of the next step lets the held "ab" go together with what follows it.
        if (!line.OutputStopped())
            outcome.toDevice += std::exchange(held, {});
    };
    for (const Step& step : steps) {
        if (const auto* feed = std::get_if<Feed>(&step))
            line.Receive(feed->bytes, t0);
        else if (const auto* write = std::get_if<Write>(&step))
            line.Write(write->bytes);
        else if (std::holds_alternative<ReadNow>(step))
            outcome.reads += ReadAll(line);
        else
            line.SetSettings(Make(std::get<Set>(step).tweak));
        collect();
    }
    return outcome;
}

// Owns both descriptors and closes them, so it cannot be copied. A constructor that fails part of
// the way leaves m_slave at -1, and Open() is how callers learn of it; the other methods need it
// to have returned true.
class PseudoTerminal {
public:
    PseudoTerminal()
    {
        // O_NOCTTY keeps the terminal from becoming the test's controlling one, so INTR, QUIT and
        // SUSP in the rows do not signal the test process. O_NONBLOCK lets the reading loops end
        // when there is nothing more instead of hanging.
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            return;
        const char* name = ptsname(m_master);
        if (name)
            m_slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    }
    ~PseudoTerminal()
    {
        if (m_slave >= 0)
            close(m_slave);
        if (m_master >= 0)
            close(m_master);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool Open() const { return m_slave >= 0; }

    // Overlays the three flag words and the control characters on what the kernel has now. c_cflag
    // and the speeds are left as the pseudo-terminal has them, so data size and CREAD are tested
    // on the model alone further down.
    void Apply(const Termios& settings)
    {
        termios t{};
        ASSERT_EQ(tcgetattr(m_slave, &t), 0);
        t.c_iflag = settings.c_iflag;
        t.c_oflag = settings.c_oflag;
        t.c_lflag = settings.c_lflag;
        // Bounded by the model's array; slots of the kernel's array past its end keep what
        // tcgetattr returned.
        for (std::size_t i = 0; i < settings.c_cc.size(); ++i)
            t.c_cc[i] = settings.c_cc[i];
        // TCSANOW changes the settings without discarding unread input. The mode change rows feed
        // bytes first and read them under the new settings, which TCSAFLUSH would make impossible.
        ASSERT_EQ(tcsetattr(m_slave, TCSANOW, &t), 0);
        // Remembered for ReadAll, which must bracket reads by the mode in force now, as the
        // model's ReadAll does.
        m_bCanonical = (settings.c_lflag & kICANON) != 0;
    }

    // A poll on the slave waits for the kernel to have processed what was written into the
    // master, unless input was readable already.
    void Feed(const std::string& bytes)
    {
        WriteAll(m_master, bytes);
        // The timeout is zero, so a row whose input does not become readable, such as a half typed
        // line, goes on at once. Only an error from poll fails the row.
        pollfd slave{m_slave, POLLIN, 0};
        ASSERT_GE(poll(&slave, 1, 0), 0);
    }

    // Goes in on the program's side, so the kernel applies output processing such as ONLCR before
    // TakeToDevice sees the bytes.
    void Write(const std::string& bytes) { WriteAll(m_slave, bytes); }

    // Non-blocking reads until EAGAIN, which the kernel answers only once it has processed
    // every byte written into the other end.
    std::string ReadAll()
    {
        std::string reads;
        for (int guard = 0; guard < 100; ++guard) {
            char buffer[8192];
            const ssize_t n = read(m_slave, buffer, sizeof buffer);
            if (n < 0) {
                // EAGAIN is the expected end. Another error is recorded as a failure, and the loop
                // still stops and gives back what was read.
                EXPECT_EQ(errno, EAGAIN);
                break;
            }
            const std::string bytes(buffer, static_cast<std::size_t>(n));
            // The same rules as for the model: a read of zero bytes is an EOF and shows as [] in
            // canonical mode, and ends the loop otherwise.
            if (m_bCanonical)
                reads += "[" + bytes + "]";
            else if (bytes.empty())
                break;
            else
                reads += bytes;
        }
        return reads;
    }

    std::string TakeToDevice()
    {
        // Reads the master until it has nothing more. An error counts as the end here, without a
        // look at errno.
        std::string bytes;
        for (int guard = 0; guard < 100; ++guard) {
            char buffer[8192];
            const ssize_t n = read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes;
    }

    int Slave() const { return m_slave; }

private:
    static void WriteAll(int fd, const std::string& bytes)
    {
        std::size_t done = 0;
        // A non-blocking write may take only part of the bytes, and some rows feed about 5000 at
        // once, so the rest is offered again. A result of zero or an error ends the loop with a
        // failure, so it cannot spin.
        while (done < bytes.size()) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            ASSERT_GT(n, 0) << "errno " << errno;
            done += static_cast<std::size_t>(n);
        }
    }

    // -1 stands for not open, which Open() and the destructor go by.
    int m_master = -1;
    int m_slave = -1;
    bool m_bCanonical = false;
};

// The kernel's counterpart of RunModel, with the same steps in the same order. Returns false, with
// the outcome untouched, when there is no pseudo-terminal, so the caller can go on with the table
// alone.
bool RunPty(const Tweak& tweak, const std::vector<Step>& steps, Outcome& outcome)
{
    PseudoTerminal pty;
    if (!pty.Open())
        return false;
    pty.Apply(Make(tweak));
    for (const Step& step : steps) {
        if (const auto* feed = std::get_if<Feed>(&step))
            pty.Feed(feed->bytes);
        else if (const auto* write = std::get_if<Write>(&step))
            pty.Write(write->bytes);
        else if (std::holds_alternative<ReadNow>(step))
            outcome.reads += pty.ReadAll();
        else
            pty.Apply(Make(std::get<Set>(step).tweak));
        // Taken after each step, because a later INTR can flush only what has not been taken yet.
        // Rows that expect echoes to vanish therefore feed the text and the INTR in one step, as
        // in "abc\x03".
        outcome.toDevice += pty.TakeToDevice();
    }
    return true;
}

// The last two members are the expected results, written as Outcome holds them: canonical reads in
// brackets, and echoes mixed with output in the order they go out.
struct ReferenceRow {
    const char* what;
    Tweak tweak;
    std::vector<Step> steps;
    std::string reads;
    std::string toDevice;
};

// Each row is what the kernel does (checked on a pseudo-terminal when there is one) and what
// the line discipline does.
void CheckRows(const std::vector<ReferenceRow>& rows)
{
    bool ptyChecked = false;
    for (const ReferenceRow& row : rows) {
        Outcome kernel;
        // Kernel and model are each compared with the table, not with each other. A failure marked
        // "kernel: " says the row itself is wrong about this kernel; one without the mark says the
        // model departs from the row.
        if (RunPty(row.tweak, row.steps, kernel)) {
            ptyChecked = true;
            EXPECT_EQ(Printable(kernel.reads), Printable(row.reads)) << "kernel: " << row.what;
            EXPECT_EQ(Printable(kernel.toDevice), Printable(row.toDevice)) << "kernel: " << row.what;
        }
        const Outcome model = RunModel(row.tweak, row.steps);
        EXPECT_EQ(Printable(model.reads), Printable(row.reads)) << row.what;
        EXPECT_EQ(Printable(model.toDevice), Printable(row.toDevice)) << row.what;
    }
    // Comes after the loop, so the model has been checked by then. A failure recorded earlier
    // still makes the test fail, since GoogleTest counts a test as skipped only when nothing
    // failed in it.
    if (!ptyChecked)
        GTEST_SKIP() << "no pseudo-terminal here: the rows were checked against the table only";
}

TEST(LineDiscipline, DefaultsAreTheKernelsStandardOnesWithTheDevicesLine)
{
    const Termios defaults = LineDiscipline::DeviceDefaults();
    // The line settings are compared with constants because they are the device's own: 9600 baud
    // with CLOCAL. The other flag words and the control characters are compared with a
    // pseudo-terminal that no Apply has touched.
    EXPECT_EQ(defaults.c_cflag, kB9600 | kCS8 | kCREAD | kHUPCL | kCLOCAL);
    EXPECT_EQ(defaults.c_ispeed, 9600u);
    EXPECT_EQ(defaults.c_ospeed, 9600u);
    PseudoTerminal pty;
    if (!pty.Open())
        GTEST_SKIP() << "no pseudo-terminal here";
    termios fresh{};
    ASSERT_EQ(tcgetattr(pty.Slave(), &fresh), 0);
    EXPECT_EQ(defaults.c_iflag, fresh.c_iflag);
    EXPECT_EQ(defaults.c_oflag, fresh.c_oflag);
    EXPECT_EQ(defaults.c_lflag, fresh.c_lflag);
    for (std::size_t i = 0; i < defaults.c_cc.size(); ++i)
        EXPECT_EQ(defaults.c_cc[i], fresh.c_cc[i]) << "c_cc[" << i << "]";
}

// Rows with an empty tweak run on the defaults, where echo passes through output processing too: a
// return becomes a newline by ICRNL and goes out as \r\n by ONLCR. ECHOCTL shows a control
// character as ^ and the character with bit 0x40 flipped, so 0x01 is ^A and 0x7f is ^?.
TEST(LineDiscipline, InputProcessingAsTheKernels)
{
    // Literals are split after a hex escape, as in "a\x13" "b", because the escape takes in all
    // hex digits that follow and b is one. In the INTR row the first step loses "abc" from the
    // line and from the echoes, leaving ^C; the second then gives a line of its own, "d".
    CheckRows({
        {"ICRNL: a return ends the line", {}, In("hello\r"), "[hello\n]", "hello\r\n"},
        {"IGNCR: returns are dropped", {.iOn = kIGNCR}, In("a\rb\n"), "[ab\n]", "ab\r\n"},
        {"INLCR: a newline reads as a return", {.iOn = kINLCR, .iOff = kICRNL, .lOff = kICANON | kECHO}, In("a\nb"),
         "a\rb", ""},
        {"ISTRIP: seven bits", {.iOn = kISTRIP, .iOff = kIXON | kICRNL, .lOff = kICANON | kECHO}, In("\xc1\xff"),
         "A\x7f", ""},
        {"PARMRK: a real \\377 doubled", {.iOn = kPARMRK, .iOff = kIXON | kICRNL, .lOff = kICANON | kECHO},
         In("a\xff"), "a\xff\xff", ""},
        {"PARMRK with ISTRIP: nothing to double", {.iOn = kPARMRK | kISTRIP, .lOff = kICANON | kECHO}, In("\xff"),
         "\x7f", ""},
        {"IXON: STOP and START are not read", {.lOff = kICANON | kECHO}, In("a\x13" "b\x11" "c"), "abc", ""},
        {"IXON: echo waits while output is stopped", {}, Steps({In("a\x13" "b"), In("\x11" "c\n")}), "[abc\n]",
         "abc\r\n"},
        {"IXANY: any character starts output", {.iOn = kIXANY}, Steps({In("a\x13"), In("b\n")}), "[ab\n]",
         "ab\r\n"},
        {"ISIG: INTR flushes the line and the echoes not yet sent", {}, Steps({In("abc\x03"), In("d\n")}),
         "[d\n]", "^Cd\r\n"},
        {"ISIG with NOFLSH: nothing flushed", {.lOn = kNOFLSH}, Steps({In("abc\x03"), In("d\n")}), "[abcd\n]",
         "abc^Cd\r\n"},
        {"ISIG: QUIT and SUSP echo, are not read", {.lOn = kNOFLSH}, In("a\x1c" "b\x1a\n"), "[ab\n]",
         "a^\\b^Z\r\n"},
        {"without ISIG, INTR is a character", {.lOff = kISIG}, In("a\x03\n"), "[a\x03\n]", "a^C\r\n"},
        {"INTR restarts stopped output", {}, Steps({In("\x13"), In("\x03"), In("x\n")}), "[x\n]",
         "^Cx\r\n"},
        {"non-canonical echo: control characters as ^X, a newline too", {.lOff = kICANON}, In("a\x01\n"),
         "a\x01\n", "a^A^J"},
        {"non-canonical echo with ICRNL: a return echoes as a newline", {.lOff = kICANON}, In("a\r"), "a\n",
         "a\r\n"},
        {"ECHONL without ECHO", {.lOn = kECHONL, .lOff = kECHO}, In("ab\n"), "[ab\n]", "\r\n"},
        {"echo without ECHOCTL", {.lOff = kECHOCTL}, In("a\x01\n"), "[a\x01\n]", "a\x01\r\n"},
        {"echo of bytes 0x80-0x9f and \\377: as themselves", {.lOff = kICANON}, In("\x85\xff"), "\x85\xff",
         "\x85\xff"},
    });
}

// ECHOE rubs out one column with backspace, space, backspace, so ^A takes two of them. A tab is
// undone with backspaces alone, as many as the columns it moved: after "ab" it went from column 2
// to 8, so six; after "a^A" from 3 to 8, so five. The prompt row gives six as well, because the
// program's "> " counts toward the column.
TEST(LineDiscipline, CanonicalEditingAsTheKernels)
{
    // In the full line row the line holds 4095 a's and the b in its last place. The first ERASE
    // displaces the b and erases an a as well, leaving 4094; the second leaves 4093, and c
    // follows. With ECHOPRT a backslash opens the erased characters and a slash closes them at the
    // next one typed, hence "abc\cb/d".
    CheckRows({
        {"ERASE with ECHOE", {}, In("abc\x7f\x7f" "d\n"), "[ad\n]", "abc\b \b\b \bd\r\n"},
        {"ERASE without ECHOE echoes itself", {.lOff = kECHOE}, In("abc\x7f" "d\n"), "[abd\n]", "abc^?d\r\n"},
        {"ERASE of a control character takes two columns", {}, In("a\x01\x7f\n"), "[a\n]", "a^A\b \b\b \b\r\n"},
        {"ERASE at the line's start does nothing", {}, In("\x7f" "a\n"), "[a\n]", "a\r\n"},
        {"WERASE takes the word and the blanks after it", {}, In("foo bar  \x17x\n"), "[foo x\n]",
         "foo bar  \b \b\b \b\b \b\b \b\b \bx\r\n"},
        {"WERASE stops at punctuation", {}, In("foo-bar\x17\n"), "[foo-\n]", "foo-bar\b \b\b \b\b \b\r\n"},
        {"WERASE counts Latin-1 letters as word characters", {.lOff = kECHO}, In("ab \xe9t\xe9\x17\n"), "[ab \n]",
         ""},
        {"WERASE needs IEXTEN", {.lOff = kIEXTEN}, In("ab\x17\n"), "[ab\x17\n]", "ab^W\r\n"},
        {"KILL with ECHOKE rubs the line out", {}, In("abc\x15" "d\n"), "[d\n]", "abc\b \b\b \b\b \bd\r\n"},
        {"KILL with ECHOK only: itself and a newline", {.lOff = kECHOKE}, In("abc\x15" "d\n"), "[d\n]",
         "abc^U\r\nd\r\n"},
        {"KILL without ECHOK", {.lOff = kECHOKE | kECHOK}, In("abc\x15" "d\n"), "[d\n]", "abc^Ud\r\n"},
        {"LNEXT quotes INTR and ERASE", {}, In("a\x16\x03\x16\x7f\n"), "[a\x03\x7f\n]", "a^\b^C^\b^?\r\n"},
        {"REPRINT", {}, In("abc\x12" "d\n"), "[abcd\n]", "abc^R\r\nabcd\r\n"},
        {"EOF ends a line; at a line's start it reads as nothing", {}, Steps({In("abc\x04"), In("\x04")}),
         "[abc][]", "abc"},
        {"EOF in a line's middle ends it there", {}, In("ab\x04" "cd\n"), "[ab][cd\n]", "abcd\r\n"},
        {"EOL and EOL2 end lines and stay in them", {.cc = {{kVEOL, ';'}, {kVEOL2, '|'}}}, In("ab;cd|ef\n"),
         "[ab;][cd|][ef\n]", "ab;cd|ef\r\n"},
        {"a line's at most 4095 bytes and its end", {.lOff = kECHO}, In(std::string(5000, 'a') + "\n"),
         "[" + std::string(4095, 'a') + "\n]", ""},
        {"a full line is still edited, its last byte replaced", {.lOff = kECHO},
         In(std::string(4100, 'a') + "b\x7f\x7f" "c\n"), "[" + std::string(4093, 'a') + "c\n]", ""},
        {"a tab is erased by the columns it took", {}, In("ab\t\x7f" "c\n"), "[abc\n]",
         "ab\t" + std::string(6, '\b') + "c\r\n"},
        {"a tab after a prompt", {}, Steps({{Write{"> "}}, In("\t\x7f" "c\n")}), "[c\n]",
         "> \t" + std::string(6, '\b') + "c\r\n"},
        {"a tab after another", {}, In("a\tbc\t\x7f\x7f\x7f\x7f\n"), "[a\n]",
         "a\tbc\t" + std::string(6, '\b') + "\b \b\b \b" + std::string(7, '\b') + "\r\n"},
        {"a tab after a control character shown as ^X", {}, In("a\x01\t\x7f\n"), "[a\x01\n]",
         "a^A\t" + std::string(5, '\b') + "\r\n"},
        {"ECHOPRT shows what is erased", {.lOn = kECHOPRT, .lOff = kECHOE}, In("abc\x7f\x7f" "d\n"), "[ad\n]",
         "abc\\cb/d\r\n"},
        {"IUTF8: ERASE takes a whole character", {.iOn = kIUTF8}, In("a\xc3\xa9\x7f\n"), "[a\n]",
         "a\xc3\xa9\b \b\r\n"},
        {"without IUTF8: a byte", {}, In("a\xc3\xa9\x7f\n"), "[a\xc3\n]", "a\xc3\xa9\b \b\r\n"},
    });
}

TEST(LineDiscipline, OutputProcessingAsTheKernels)
{
    // One Write and no ReadNow, so the expected reads of these rows are empty.
    const auto out = [](const std::string& bytes) { return std::vector<Step>{Write{bytes}}; };
    // Most of these rows test the column count. In the XTABS row the first tab starts at column 1
    // and gives 7 spaces; "bcdefghi" then ends at column 16, already a tab stop, so the second
    // gives 8. In the echo row KILL rubs "ab" out and brings the column back to 0, so the first
    // return is dropped by ONOCR and the one after x is not.
    CheckRows({
        {"ONLCR", {}, out("a\nb"), "", "a\r\nb"},
        {"without OPOST nothing changes", {.oOff = kOPOST}, out("a\n\t"), "", "a\n\t"},
        {"OCRNL", {.oOn = kOCRNL, .oOff = kONLCR}, out("a\rb"), "", "a\nb"},
        {"ONOCR: no return in the first column", {.oOn = kONOCR}, out("\rab\r\r"), "", "ab\r"},
        {"ONLRET: a newline goes to the first column", {.oOn = kONLRET | kONOCR, .oOff = kONLCR}, out("ab\n\r"), "",
         "ab\n"},
        {"XTABS: tabs become spaces", {.oOn = kXTABS}, out("a\tbcdefghi\tj"), "",
         "a" + std::string(7, ' ') + "bcdefghi" + std::string(8, ' ') + "j"},
        {"backspace moves the column back", {.oOn = kXTABS}, out("abc\b\b\t"), "", "abc\b\b" + std::string(7, ' ')},
        {"the echo's column counts for output", {.oOn = kONOCR}, Steps({In("ab\x15"), {Write{"\rx\r"}}}), "",
         "ab\b \b\b \bx\r"},
        {"bytes 0x80-0x9f take a column", {.oOn = kXTABS}, out("\x85\t|"), "", "\x85" + std::string(7, ' ') + "|"},
        {"IUTF8: a character takes one column", {.iOn = kIUTF8, .oOn = kXTABS}, out("\xc3\xa9\t|"), "",
         "\xc3\xa9" + std::string(7, ' ') + "|"},
    });
}

// What was queued under one mode is read under the other. The first ReadNow of the first row gives
// nothing, since "abc" has no end yet; after the switch the same bytes are readable. An EOF waits
// in the queue as a NUL, which is why it reads as \0 in non-canonical mode and why a last NUL
// vanishes on the way back.
TEST(LineDiscipline, ModeChangesAsTheKernels)
{
    // Strings with a NUL in them need the s suffix, as a plain literal would end at the NUL. The
    // last row has no ReadNow, so only its echo counts: the a waits behind STOP until the Set
    // turns IXON off.
    CheckRows({
        {"to non-canonical, the line being edited is readable", {.lOff = kECHO},
         {Feed{"abc"}, ReadNow{}, Set{{.lOff = kECHO | kICANON}}, ReadNow{}}, "abc", ""},
        {"to canonical, what is queued is one line", kRaw, {Feed{"xyz"}, Set{{.lOff = kECHO}}, ReadNow{}},
         "[xyz]", ""},
        {"to canonical, a last NUL is taken for an EOF", kRaw, {Feed{"xy\0"s}, Set{{.lOff = kECHO}}, ReadNow{}},
         "[xy]", ""},
        {"an EOF read in non-canonical mode is a NUL", {.lOff = kECHO},
         {Feed{"ab\x04"}, Set{{.lOff = kECHO | kICANON}}, ReadNow{}}, "ab\0"s, ""},
        {"turning IXON off starts stopped output", {}, {Feed{"\x13" "a"}, Set{{.iOff = kIXON}}, Feed{"\n"}},
         "", "a\r\n"},
    });
}

// POLLIN, which programs that select() before they read go by.
TEST(LineDiscipline, PollSaysReadableWhereTheKernelDoes)
{
    struct Row {
        const char* what;
        Tweak tweak;
        std::string in;
        bool readable;
    };
    // A copy of kRaw with its list of control characters replaced, which loses nothing because
    // kRaw sets none.
    const auto timed = [](std::uint8_t vmin, std::uint8_t vtime) {
        Tweak tweak = kRaw;
        tweak.cc = {{kVMIN, vmin}, {kVTIME, vtime}};
        return tweak;
    };
    // VMIN counts for readiness only while VTIME is 0: with 3 and 0 two bytes are not enough, with
    // 3 and 1 a single byte is. An EOF alone is readable though its read gives no bytes, or a
    // program waiting in select() would not learn of it.
    const Row rows[] = {
        {"canonical: a line being edited is not", {.lOff = kECHO}, "abc", false},
        {"canonical: a line is", {.lOff = kECHO}, "abc\n", true},
        {"canonical: an EOF alone is", {.lOff = kECHO}, "\x04", true},
        {"VMIN 3 without VTIME: two bytes are not", timed(3, 0), "ab", false},
        {"VMIN 3 without VTIME: three are", timed(3, 0), "abc", true},
        {"VMIN 3 with VTIME: one is", timed(3, 1), "a", true},
        {"VMIN 0: nothing is not", timed(0, 0), "", false},
        {"VMIN 0: a byte is", timed(0, 0), "a", true},
    };
    bool ptyChecked = false;
    for (const Row& row : rows) {
        PseudoTerminal pty;
        if (pty.Open()) {
            ptyChecked = true;
            pty.Apply(Make(row.tweak));
            pty.Feed(row.in);
            pollfd slave{pty.Slave(), POLLIN, 0};
            ASSERT_GE(poll(&slave, 1, 0), 0);
            EXPECT_EQ((slave.revents & POLLIN) != 0, row.readable) << "kernel: " << row.what;
        }
        LineDiscipline line(Make(row.tweak));
        line.Receive(row.in, t0);
        EXPECT_EQ(line.Readable(), row.readable) << row.what;
    }
    if (!ptyChecked)
        GTEST_SKIP() << "no pseudo-terminal here: the rows were checked against the table only";
}

// --- The rest, which a pseudo-terminal cannot show ---

TEST(LineDiscipline, InputIsMaskedToTheDataSizeAndNeedsCread)
{
    struct Case {
        const char* what;
        std::uint32_t cflag;
        std::string in;
        std::string reads;
    };
    // CS7 keeps 0x7f of a byte, so 0xe1 becomes 0x61, the letter a; CS6 keeps 0x3f and gives 0x21;
    // CS5 keeps 0x1f and gives 0x01. The 0xff beside it shows the whole mask.
    const Case cases[] = {
        {"CS8", kCS8 | kCREAD, "\xe1\xff", "\xe1\xff"},
        {"CS7", kCS7 | kCREAD, "\xe1\xff", "a\x7f"},
        {"CS6", kCS6 | kCREAD, "\xe1\xff", "\x21\x3f"},
        {"CS5", kCS5 | kCREAD, "\xe1\xff", "\x01\x1f"},
        {"no CREAD: nothing received", kCS8, "abc", ""},
    };
    for (const Case& c : cases) {
        Termios t = Make(kRaw);
        t.c_cflag = c.cflag;
        LineDiscipline line(t);
        // Receive returns how many bytes were lost for want of room. Bytes ignored because CREAD
        // is off are not counted as lost, so that case expects 0 too.
        EXPECT_EQ(line.Receive(c.in, t0), 0u) << c.what;
        EXPECT_EQ(Printable(ReadAll(line)), Printable(c.reads)) << c.what;
    }
}

TEST(LineDiscipline, BreaksAndErrorsAreMappedAsTheKernelMapsThem)
{
    enum class Arrives { Break, Parity, Framing };
    struct Case {
        const char* what;
        // iflag and lflag replace the whole words of kRaw, so a case has just the flags it names.
        // ICANON stays off in all of them, and so does ISIG: BRKINT interrupts without it.
        std::uint32_t iflag;
        std::uint32_t lflag;
        Arrives arrives;
        std::string reads;  // after "ab" came first
        std::vector<LineEvent> events;
    };
    const std::vector<LineEvent> none;
    // PARMRK puts \377 and a NUL before a bad byte and marks a break as \377 and two NULs. Without
    // INPCK a parity error goes unnoticed and X arrives plain, PARMRK or not. IGNBRK wins over
    // BRKINT, and IGNPAR over PARMRK.
    const Case cases[] = {
        {"break, IGNBRK", kIGNBRK, 0, Arrives::Break, "ab", none},
        {"break, IGNBRK over BRKINT", kIGNBRK | kBRKINT, 0, Arrives::Break, "ab", none},
        {"break, no flags: a NUL", 0, 0, Arrives::Break, "ab\0"s, none},
        {"break, PARMRK", kPARMRK, 0, Arrives::Break, "ab\xff\0\0"s, none},
        {"break, BRKINT: the input flushed", kBRKINT | kPARMRK, 0, Arrives::Break, "",
         {LineEvent::BreakInterrupt, LineEvent::Flush}},
        {"break, BRKINT with NOFLSH", kBRKINT, kNOFLSH, Arrives::Break, "ab", {LineEvent::BreakInterrupt}},
        {"parity error unchecked: the byte", kPARMRK, 0, Arrives::Parity, "abX", none},
        {"parity error, INPCK: a NUL", kINPCK, 0, Arrives::Parity, "ab\0"s, none},
        {"parity error, INPCK PARMRK", kINPCK | kPARMRK, 0, Arrives::Parity, "ab\xff\0X"s, none},
        {"parity error, INPCK IGNPAR", kINPCK | kIGNPAR | kPARMRK, 0, Arrives::Parity, "ab", none},
        {"framing error, INPCK PARMRK", kINPCK | kPARMRK, 0, Arrives::Framing, "ab\xff\0X"s, none},
        {"framing error, INPCK IGNPAR", kINPCK | kIGNPAR, 0, Arrives::Framing, "ab", none},
    };
    for (const Case& c : cases) {
        Termios t = Make(kRaw);
        t.c_iflag = c.iflag;
        t.c_lflag = c.lflag;
        LineDiscipline line(t);
        line.Receive("ab", t0);
        if (c.arrives == Arrives::Break)
            EXPECT_EQ(line.ReceiveBreak(t0), 0u) << c.what;
        else
            line.ReceiveError(c.arrives == Arrives::Parity ? LineError::Parity : LineError::Framing, 'X', t0);
        EXPECT_EQ(Printable(ReadAll(line)), Printable(c.reads)) << c.what;
        // The comparison is ordered: the interrupt has to be reported before the flush it causes.
        EXPECT_EQ(line.TakeEvents(), c.events) << c.what;
    }
}

TEST(LineDiscipline, ABreakInCanonicalModeIsACharacterToo)
{
    LineDiscipline line;
    line.Receive("a", t0);
    line.ReceiveBreak(t0);
    line.Receive("\r", t0);
    // With no break flags set the break is a NUL inside the line. It does not end the line, and it
    // echoes as ^@ like other control characters.
    EXPECT_EQ(Printable(ReadAll(line)), Printable("[a\0\n]"s));
    EXPECT_EQ(Printable(line.TakeOutput()), "a^@\\x0d\\x0a");
}

TEST(LineDiscipline, SignalsAreReportedAndFlushWhatWaitsForTheDevice)
{
    LineDiscipline line;
    line.Write("unsent");
    // INTR drops the line "ab", its echo and the program's "unsent". Its own echo is made after
    // the flush, so ^C is all that is left to send.
    line.Receive("ab\x03", t0);
    EXPECT_EQ(line.TakeEvents(), (std::vector<LineEvent>{LineEvent::Interrupt, LineEvent::Flush}));
    EXPECT_EQ(line.TakeOutput(), "^C");
    // Two signals in one call are reported one after the other, each followed by its own Flush.
    line.Receive("\x1c\x1a", t0);
    EXPECT_EQ(line.TakeEvents(),
              (std::vector<LineEvent>{LineEvent::Quit, LineEvent::Flush, LineEvent::Suspend, LineEvent::Flush}));
}

TEST(LineDiscipline, OutputFlowControl)
{
    struct Case {
        const char* what;
        std::uint32_t iflag;
        // A string is received from the device; a FlowAction is the program's own request.
        std::vector<std::variant<std::string, FlowAction>> steps;
        bool stopped;
        std::vector<LineEvent> events;
    };
    using E = LineEvent;
    // There are two reasons for being stopped: STOP from the device and TCOOFF from the program.
    // START and IXANY lift only the first, while TCOON lifts both. Events mark changes of the
    // overall state, so TCOOFF after STOP adds none and the last case has one OutputStopped.
    const Case cases[] = {
        {"STOP stops, START starts", kIXON, {"\x13"s, "a"s, "\x11"s}, false, {E::OutputStopped, E::OutputStarted}},
        {"a second STOP changes nothing", kIXON, {"\x13\x13"s}, true, {E::OutputStopped}},
        {"without IXANY other characters do not start", kIXON, {"\x13"s, "a\r"s}, true, {E::OutputStopped}},
        {"without IXON they are characters", 0, {"\x13"s}, false, {}},
        {"IXANY: any character starts", kIXON | kIXANY, {"\x13"s, "a"s}, false, {E::OutputStopped, E::OutputStarted}},
        {"what TCOOFF stopped, START does not start", kIXON | kIXANY,
         {FlowAction::SuspendOutput, "\x11"s, "a"s}, true, {E::OutputStopped}},
        {"TCOON starts what STOP stopped too", kIXON,
         {"\x13"s, FlowAction::SuspendOutput, FlowAction::ResumeOutput}, false, {E::OutputStopped, E::OutputStarted}},
    };
    for (const Case& c : cases) {
        Termios t = Make(kRaw);
        t.c_iflag = c.iflag;
        LineDiscipline line(t);
        for (const auto& step : c.steps) {
            if (const auto* bytes = std::get_if<std::string>(&step))
                line.Receive(*bytes, t0);
            else
                EXPECT_FALSE(line.FlowControl(std::get<FlowAction>(step))) << c.what;
        }
        EXPECT_EQ(line.OutputStopped(), c.stopped) << c.what;
        EXPECT_EQ(line.TakeEvents(), c.events) << c.what;
    }
}

TEST(LineDiscipline, StopAndStartActThoughTheInputIsFull)
{
    Termios t = Make(kRaw);
    t.c_iflag = kIXON;
    LineDiscipline line(t);
    // Fills the queue to its limit, so what comes next goes to the backlog.
    line.Receive(std::string(LineDiscipline::kQueueSize - 1, 'a'), t0);
    line.Receive("x\x13y", t0);
    EXPECT_TRUE(line.OutputStopped());
    line.Receive("\x11", t0);
    EXPECT_FALSE(line.OutputStopped());
    // x, STOP, y and START: the flow characters have been acted on but still take their places in
    // the backlog until it moves into the queue.
    EXPECT_EQ(line.Backlog(), 4u);
    // Clears the stop, start and throttle events so far. Acting on STOP and START a second time
    // during the reads would then show up in the last check.
    line.TakeEvents();
    EXPECT_EQ(line.Read(LineDiscipline::kQueueSize).size(), LineDiscipline::kQueueSize - 1);
    EXPECT_EQ(line.Read(100), "xy") << "START and STOP are not read";
    EXPECT_FALSE(line.OutputStopped()) << "nor acted on again";
    EXPECT_EQ(line.TakeEvents(), (std::vector<LineEvent>{LineEvent::Unthrottle}));
}

TEST(LineDiscipline, TcxoncSendsTheFlowCharactersUnlessDisabled)
{
    LineDiscipline line;
    // The character is returned for the caller to send to the device. The line's own output is not
    // stopped by it, as the last check shows.
    EXPECT_EQ(line.FlowControl(FlowAction::SendStop), std::optional<std::uint8_t>(0x13));
    EXPECT_EQ(line.FlowControl(FlowAction::SendStart), std::optional<std::uint8_t>(0x11));
    // A control character of 0 is disabled, so there is nothing to send and the result is empty.
    line.SetSettings(Make({.cc = {{kVSTOP, 0}}}));
    EXPECT_FALSE(line.FlowControl(FlowAction::SendStop));
    EXPECT_FALSE(line.OutputStopped());
}

TEST(LineDiscipline, TheQueueIsBounded)
{
    struct Case {
        const char* what;
        Tweak tweak;
        std::size_t received;
        std::size_t available;
        std::size_t backlog;
    };
    const std::size_t size = LineDiscipline::kQueueSize;
    // Without PARMRK the queue takes bytes until one place is left. With it a byte may need three
    // places, so taking stops once only three are left, although each a fills just one. A
    // canonical line with no end goes on being taken and cut, so nothing reaches the backlog, and
    // nothing is readable either.
    const Case cases[] = {
        {"non-canonical: one byte less than the buffer", kRaw, 5000, size - 1, 5000 - (size - 1)},
        {"non-canonical with PARMRK: room for three a byte kept", {.iOn = kPARMRK, .iOff = kIXON | kICRNL,
         .lOff = kICANON | kECHO | kISIG}, 5000, size - 3, 5000 - (size - 3)},
        {"canonical without a line's end: all taken, none readable", {.lOff = kECHO}, 5000, 0, 0},
    };
    for (const Case& c : cases) {
        LineDiscipline line(Make(c.tweak));
        EXPECT_EQ(line.Receive(std::string(c.received, 'a'), t0), 0u) << c.what;
        EXPECT_EQ(line.Available(), c.available) << c.what;
        EXPECT_EQ(line.Backlog(), c.backlog) << c.what;
        EXPECT_EQ(line.InputFull(), c.backlog > 0) << c.what;
        std::size_t read = 0;
        // Reading makes room that the backlog moves into, so Available() rises again between reads
        // until both are empty. The total then proves that the bytes past the queue's limit came
        // through.
        while (line.Available() > 0)
            read += line.Read(size).size();
        EXPECT_EQ(read, c.tweak.lOff & kICANON ? c.received : 0) << c.what << ": nothing lost";
    }
}

// A parity mark takes three places, which a line cut at the queue's end has not got.
TEST(LineDiscipline, AParityErrorIsDroppedFromALineBeingCut)
{
    LineDiscipline line(Make({.iOn = kINPCK | kPARMRK, .lOff = kECHO}));
    line.Receive(std::string(5000, 'a'), t0);
    line.ReceiveError(LineError::Parity, 'X', t0);
    // ICRNL from the defaults turns the return into the newline that ends the line and makes it
    // readable.
    line.Receive("\r", t0);
    EXPECT_EQ(line.Read(8192), std::string(LineDiscipline::kQueueSize - 1, 'a') + "\n");
}

TEST(LineDiscipline, PastTheBacklogBytesAreLostAndCounted)
{
    LineDiscipline line(Make(kRaw));
    // All that can be held: the queue with its one place left free, and the full backlog.
    const std::size_t held = LineDiscipline::kQueueSize - 1 + LineDiscipline::kBacklogLimit;
    EXPECT_EQ(line.Receive(std::string(held - 10, 'a'), t0), 0u);
    // Ten places are left, so ten of the 25 bytes are kept and 15 are lost. The break after it
    // would need a place for its NUL and is counted as one lost.
    EXPECT_EQ(line.Receive(std::string(25, 'b'), t0), 15u);
    EXPECT_EQ(line.ReceiveBreak(t0), 1u);
    EXPECT_EQ(line.Available() + line.Backlog(), held);
}

TEST(LineDiscipline, ThrottlesNearFullAndUnthrottlesWhenRead)
{
    const std::size_t nearlyFull = LineDiscipline::kQueueSize - LineDiscipline::kThrottleRoom;
    LineDiscipline line(Make(kRaw));
    line.Receive(std::string(nearlyFull, 'a'), t0);
    EXPECT_FALSE(line.Throttled());
    line.Receive("a", t0);
    EXPECT_TRUE(line.Throttled());
    // nearlyFull + 1 bytes are queued, and this read leaves kUnthrottleLevel + 1 of them. The next
    // single byte reaches the level itself, which is where the throttle is lifted.
    line.Read(nearlyFull + 1 - LineDiscipline::kUnthrottleLevel - 1);
    EXPECT_TRUE(line.Throttled()) << "one more than the level still queued";
    line.Read(1);
    EXPECT_FALSE(line.Throttled());
    EXPECT_EQ(line.TakeEvents(), (std::vector<LineEvent>{LineEvent::Throttle, LineEvent::Unthrottle}));

    LineDiscipline canonical(Make({.lOff = kECHO}));
    canonical.Receive(std::string(5000, 'a'), t0);
    // Holding the device up here would also hold up the newline the line is waiting for, and no
    // read could make room. Once a line is complete a read can, so the 5000 bytes after it do
    // throttle.
    EXPECT_FALSE(canonical.Throttled()) << "a line that is not ended yet is not held up";
    canonical.Receive("\n" + std::string(5000, 'b'), t0);
    EXPECT_TRUE(canonical.Throttled());
}

TEST(LineDiscipline, FlushEmptiesTheQueues)
{
    LineDiscipline line(Make(kRaw));
    // More than the queue holds, so the backlog is in use and the line is throttled; flushing the
    // input has to undo both and leave the waiting output alone.
    line.Receive(std::string(5000, 'a'), t0);
    line.Write("out");
    line.Flush(FlushQueue::Input);
    EXPECT_EQ(line.Available(), 0u);
    EXPECT_EQ(line.Backlog(), 0u);
    EXPECT_FALSE(line.Throttled());
    EXPECT_EQ(line.TakeOutput(), "out");
    line.Write("more");
    line.Flush(FlushQueue::Output);
    EXPECT_EQ(line.TakeOutput(), "");
}

TEST(LineDiscipline, CanonicalReadsTakeALineAtMost)
{
    struct Case {
        const char* what;
        std::string in;
        // Counts finished lines only, and not the EOFs: "ab\ncd\nef" gives 6, and "abc" with two
        // EOFs gives 3.
        std::size_t available;  // FIONREAD
        std::vector<std::size_t> sizes;
        std::vector<std::string> reads;
    };
    // A read that ends right before an EOF must take it along. Otherwise the next read would be
    // empty, and a program would take that for the end of the file. With size 3 "abc" goes with
    // its EOF and "d\n" follows; with size 2 the EOF goes with the c.
    const Case cases[] = {
        {"one line a read", "ab\ncd\nef", 6, {100, 100}, {"ab\n", "cd\n"}},
        {"a line in pieces", "abcdef\n", 7, {4, 100}, {"abcd", "ef\n"}},
        {"EOF ends a line and is not read", "abc\x04\x04", 3, {100, 100}, {"abc", ""}},
        {"a read up to an EOF takes it along", "abc\x04" "d\n", 5, {3, 100}, {"abc", "d\n"}},
        {"a read short of it does not", "abc\x04" "d\n", 5, {2, 100, 100}, {"ab", "c", "d\n"}},
    };
    for (const Case& c : cases) {
        LineDiscipline line(Make({.lOff = kECHO}));
        line.Receive(c.in, t0);
        EXPECT_EQ(line.Available(), c.available) << c.what;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            EXPECT_EQ(line.DecideRead({c.sizes[i], t0, true}, t0).action, Action::Complete) << c.what;
            EXPECT_EQ(Printable(line.Read(c.sizes[i])), Printable(c.reads[i])) << c.what << ", read " << i;
        }
        // An unfinished rest such as "ef" does not count as something to read.
        EXPECT_EQ(line.DecideRead({100, t0, true}, t0).action, Action::WouldBlock) << c.what;
    }
}

// A successor goes on as the discipline it was saved from would: what it does with the same
// next steps, from every state a port can be left in, is the same.
TEST(LineDiscipline, ASavedDisciplineGoesOnAsTheOneItWasSavedFrom)
{
    struct Case {
        const char* what;
        Tweak tweak;
        std::string before;  // received before the save
        std::size_t readBefore;
        std::string after;  // received after it
    };
    const Case cases[] = {
        {"raw, read past where lines would begin", kRaw, "abcdef", 4, "gh"},
        {"raw, the backlog full past the queue", kRaw, std::string(6000, 'r'), 100, "xyz"},
        {"a line half edited, echoing", {}, "ab\ncd\x7f", 0, "e\n"},
        {"a line read in part, the next half typed", {}, "first line\nsec", 3, "ond\n"},
        {"a literal next pending", {.lOn = kIEXTEN}, "a\x16", 0, "\x7f\n"},
        {"output stopped by STOP", {.iOn = kIXON, .lOff = kICANON | kECHO}, "\x13" "ab", 0, "\x11"},
        {"throttled", Tweak{.iOn = kIXOFF, .iOff = kICRNL | kIXON, .lOff = kICANON | kECHO | kISIG | kIEXTEN},
         std::string(LineDiscipline::kQueueSize, 't'), 0, ""},
    };
    for (const Case& c : cases) {
        LineDiscipline original(Make(c.tweak));
        original.Receive(c.before, t0);
        // Leaves output waiting, so the saved state has to carry it; the comparison of TakeOutput
        // covers it together with "next".
        original.Write("held");
        if (c.readBefore)
            original.Read(c.readBefore);
        // Empties the events before the save, so the lists compared below hold only what the later
        // steps caused.
        original.TakeEvents();
        SavedFields saved;
        original.Save(saved);
        // Goes through the text form and back, as handing the original's fields straight to
        // Restore would not test what is written out.
        const auto parsed = SavedFields::Parse(saved.Text());
        ASSERT_TRUE(parsed) << c.what;
        auto restored = LineDiscipline::Restore(*parsed);
        ASSERT_TRUE(restored) << c.what;
        for (LineDiscipline* line : {&original, &*restored}) {
            line->Receive(c.after, t0);
            line->Write("next");
        }
        EXPECT_EQ(restored->Settings(), original.Settings()) << c.what;
        EXPECT_EQ(restored->Throttled(), original.Throttled()) << c.what;
        EXPECT_EQ(restored->OutputStopped(), original.OutputStopped()) << c.what;
        EXPECT_EQ(restored->Available(), original.Available()) << c.what;
        // State, events and output are compared before ReadAll, because reading can lift a
        // throttle and add events. The backlog comes last, once both sides have been read in the
        // same way.
        EXPECT_EQ(restored->TakeEvents(), original.TakeEvents()) << c.what;
        EXPECT_EQ(Printable(restored->TakeOutput()), Printable(original.TakeOutput())) << c.what;
        EXPECT_EQ(Printable(ReadAll(*restored)), Printable(ReadAll(original))) << c.what;
        EXPECT_EQ(restored->Backlog(), original.Backlog()) << c.what;
    }
    SavedFields cut;
    LineDiscipline().Save(cut);
    const std::string text = cut.Text();
    // The text is cut right before a field's name, so the fields ahead of it are whole and it is
    // Restore that has to notice what is missing. If the name were not found the text would stay
    // whole, and the test would fail.
    EXPECT_FALSE(LineDiscipline::Restore(*SavedFields::Parse(text.substr(0, text.find("line.flags")))))
        << "a state cut short is no state";
}

// A read's decision for each VMIN and VTIME, at times in milliseconds from the read's start.
TEST(LineDiscipline, VminAndVtimeDecideWhenAReadCompletes)
{
    struct Arrival {
        int at;
        std::size_t bytes;
    };
    struct Case {
        const char* what;
        std::uint8_t vmin;
        std::uint8_t vtime;
        std::size_t requested;
        std::vector<Arrival> arrivals;  // negative times: before the read began
        int now;
        Action action;
        // Milliseconds from the read's start; empty means that no timer runs and only more bytes
        // can complete the read.
        std::optional<int> deadline;
        bool nonBlocking = false;
    };
    // VTIME is in tenths of a second: with 3/2 and bytes at 100 and 250 ms the deadline is 250 +
    // 200 = 450, and at 450 the read completes with two bytes. A byte from 400 ms before the read
    // counts as arriving at its start, giving 200 and not a time already past. The minimum is the
    // smaller of VMIN and the size asked for, so a read of 2 needs 2.
    const Case cases[] = {
        {"0/0: at once, nothing there", 0, 0, 10, {}, 0, Action::Complete, {}},
        {"0/0: at once, without blocking too", 0, 0, 10, {}, 0, Action::Complete, {}, true},
        {"0/0: at once with what is there", 0, 0, 10, {{-5, 3}}, 0, Action::Complete, {}},
        {"0/5: wait up to 500 ms from the start", 0, 5, 10, {}, 200, Action::Wait, 500},
        {"0/5: the first byte completes it", 0, 5, 10, {{300, 1}}, 300, Action::Complete, {}},
        {"0/5: timed out, with nothing", 0, 5, 10, {}, 500, Action::Complete, {}},
        {"0/5: without blocking, EAGAIN", 0, 5, 10, {}, 0, Action::WouldBlock, {}, true},
        {"3/0: wait for bytes, no timer", 3, 0, 10, {{10, 2}}, 5000, Action::Wait, {}},
        {"3/0: three complete it", 3, 0, 10, {{10, 2}, {20, 1}}, 20, Action::Complete, {}},
        {"3/0: a read for fewer needs fewer", 3, 0, 2, {{10, 2}}, 10, Action::Complete, {}},
        {"3/0: without blocking, what there is", 3, 0, 10, {{-1, 1}}, 0, Action::Complete, {}, true},
        {"3/0: without blocking and nothing, EAGAIN", 3, 0, 10, {}, 0, Action::WouldBlock, {}, true},
        {"3/2: no timer before the first byte", 3, 2, 10, {}, 9000, Action::Wait, {}},
        {"3/2: the timer runs from the last byte", 3, 2, 10, {{100, 1}, {250, 1}}, 300, Action::Wait, 450},
        {"3/2: timed out between bytes", 3, 2, 10, {{100, 1}, {250, 1}}, 450, Action::Complete, {}},
        {"3/2: bytes from before the read: the timer from its start", 3, 2, 10, {{-400, 1}}, 100, Action::Wait, 200},
        {"3/2: enough complete it at once", 3, 2, 10, {{100, 3}}, 100, Action::Complete, {}},
        {"VTIME in tenths up to 25.5 s", 0, 255, 10, {}, 0, Action::Wait, 25500},
        {"a read of nothing completes", 3, 0, 0, {}, 0, Action::Complete, {}},
    };
    for (const Case& c : cases) {
        Termios t = Make(kRaw);
        t.c_cc[kVMIN] = c.vmin;
        t.c_cc[kVTIME] = c.vtime;
        LineDiscipline line(t);
        // An hour past t0, so arrivals at negative times still lie after the clock's epoch.
        const Clock::time_point start = t0 + std::chrono::hours(1);
        for (const Arrival& arrival : c.arrivals) {
            // An arrival at exactly the present counts as received; several cases check the very
            // moment a byte completes the read.
            if (arrival.at <= c.now)
                line.Receive(std::string(arrival.bytes, 'x'), start + milliseconds(arrival.at));
        }
        const ReadDecision decision = line.DecideRead({c.requested, start, c.nonBlocking}, start + milliseconds(c.now));
        EXPECT_EQ(decision.action, c.action) << c.what;
        EXPECT_EQ(decision.deadline, c.deadline ? std::optional(start + milliseconds(*c.deadline)) : std::nullopt)
            << c.what;
    }
}

TEST(LineDiscipline, CanonicalReadsWaitForALine)
{
    LineDiscipline line;
    line.Receive("abc", t0);
    // The wait has no deadline: in canonical mode only the end of a line completes a read.
    EXPECT_EQ(line.DecideRead({100, t0, false}, t0), (ReadDecision{Action::Wait, {}}));
    EXPECT_EQ(line.DecideRead({100, t0, true}, t0), (ReadDecision{Action::WouldBlock, {}}));
    EXPECT_EQ(line.Available(), 0u);
    line.Receive("\r", t0);
    EXPECT_EQ(line.DecideRead({100, t0, false}, t0), (ReadDecision{Action::Complete, {}}));
    // The three letters and the newline that ICRNL made of the return; before it, the unfinished
    // line counted as 0.
    EXPECT_EQ(line.Available(), 4u);
}

}  // namespace
}  // namespace lumo
