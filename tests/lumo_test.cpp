// The driver library against a store of its own in a temporary folder and a faked sysfs.

#include "lumo/ServiceClient.h"
#include "lumo/lumo.h"
#include "ports/LumoDriver.h"
#include "ports/PortSettings.h"
#include "ports/PortTable.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Exercises the driver calls both in the test process and in child processes running the
// LUMO_CLIENT helper, so that what one program saves is checked from another. The fixture points
// LUMO_STORE, LUMO_SYSFS_ROOT and LUMO_RUN_DIR into a folder of the test's own; children inherit
// these variables, and that is how both sides reach the same store. A test that needs a working
// port service calls InitLumoDriver first, then changes ports and looks at result codes, the
// store's text or the links in the run directory. When a test ends, the service is stopped before
// the folder is deleted.
extern char** environ;

namespace mavo {
namespace {

namespace fs = std::filesystem;

// A file that is missing or cannot be opened reads as an empty string, not as an error. Dead
// relies on this for a process that has left /proc, and the checks that a text is absent from the
// store also hold when there is no store.
std::string ReadText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Replaces whatever the file held. The parent folders are made first, so a test can plant files
// before any driver call has created a folder. The temporary stream closes at the end of its
// statement, so the text is on file when this returns.
void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Returns while the child still runs, so two children can overlap; the caller passes the pid to
// Wait to collect it. The child gets this process's current environment, including the variables
// set by the fixture.
pid_t Spawn(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    // posix_spawn takes pointers to non-const char, hence the casts. The pointers lead into
    // `arguments`, which outlives the call, and the list has to end with a null pointer.
    argv.push_back(const_cast<char*>(LUMO_CLIENT));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    EXPECT_EQ(posix_spawn(&child, LUMO_CLIENT, nullptr, nullptr, argv.data(), environ), 0);
    return child;
}

// Folds both ways of ending into one number: the exit status from 0 up, or the signal's number
// negated. A child ended by SIGKILL gives -SIGKILL, so it cannot be mistaken for an exit status.
int Wait(pid_t child)
{
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// What a fresh process reads for one COM number: "result address port mode keep-alive".
std::string GetInFreshProcess(int com)
{
    FILE* pipe = popen((std::string(LUMO_CLIENT) + " get " + std::to_string(com)).c_str(), "r");
    char line[128] = {};
    // A helper that printed nothing leaves an empty string, which then fails the caller's
    // comparison.
    if (!fgets(line, sizeof line, pipe))
        line[0] = '\0';
    pclose(pipe);
    std::string text(line);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// The outcome of one GetLumoPort call. The other fields carry a mapping only when `result` is
// LUMO_OK.
struct Port {
    int result;
    std::uint32_t address;  // host order
    int devicePort, notifyMode, keepAlive;
};

Port Get(int com)
{
    Port port{};
    int reserved = 0;
    port.result = GetLumoPort(com, &port.address, &port.devicePort, &port.notifyMode, &port.keepAlive, &reserved);
    // The library hands out addresses in network byte order. Converting here lets tests compare
    // with plain constants such as 0x0A000001 for 10.0.0.1.
    port.address = ntohl(port.address);
    return port;
}

// Gives each test an empty folder with a faked sysfs and leaves the store itself uncreated, so a
// test can plant its own or let InitLumoDriver make one.
class LumoTest : public ::testing::Test {
protected:
    fs::path folder;
    fs::path store;

    void SetUp() override
    {
        // The process id and the test's name keep test processes that run side by side out of each
        // other's folders. Remains under the same name are removed before use.
        folder = fs::temp_directory_path() / ("lumo_test_" + std::to_string(getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        store = folder / "state" / "lumo" / "ports";
        setenv("LUMO_STORE", store.c_str(), 1);
        // A machine's service installed here is not the one under test.
        setenv("LUMO_SCOPE", "user", 1);
        // COM1 is a real UART, COM2 a placeholder without hardware, COM3 has no ttyS at all.
        WriteText(folder / "sys/class/tty/ttyS0/type", "4\n");
        // COM numbers count from one and ttyS numbers from zero, so COM2 is ttyS1. Type 0 marks a
        // port without a UART behind it.
        WriteText(folder / "sys/class/tty/ttyS1/type", "0\n");
        setenv("LUMO_SYSFS_ROOT", (folder / "sys").c_str(), 1);
        setenv("LUMO_RUN_DIR", (folder / "run").c_str(), 1);
    }

    // The port service that InitLumoDriver started goes with the test.
    void TearDown() override
    {
        // The service has to stop while the run directory it is found by still exists. Some tests
        // have already removed that directory, so finding nothing there must count as success too.
        EXPECT_TRUE(lumo::StopService(folder / "run", 5000));
        fs::remove_all(folder);
    }
};

TEST_F(LumoTest, MappingReadBackByAFreshProcessThenDeleted)
{
    // Makes sure the store seen below was made by InitLumoDriver and was not left from before.
    ASSERT_FALSE(fs::exists(store));
    ASSERT_NE(InitLumoDriver(0), 0);
    ASSERT_TRUE(fs::exists(store)) << "the store is created when absent";
    EXPECT_EQ(Get(5).result, LUMO_NOT_MAPPED);

    ASSERT_EQ(SetLumoPort(5, htonl(0xC0A8010Au), 2, 2, 60, 0, 1), LUMO_OK);
    EXPECT_EQ(GetInFreshProcess(5), "0 192.168.1.10 2 2 60");
    EXPECT_NE(ReadText(store).find("COM5 192.168.1.10 2 2 60\n"), std::string::npos) << "people can read the store";

    ASSERT_EQ(Wait(Spawn({"set", "6", "10.0.0.1", "3", "0", "15"})), 0);
    const Port six = Get(6);
    EXPECT_EQ(six.result, LUMO_OK) << "a change by another program is seen";
    EXPECT_EQ(six.address, 0x0A000001u);
    EXPECT_EQ(six.keepAlive, 15);

    ASSERT_EQ(DeleteLumoPort(5), LUMO_OK);
    // The helper formats an address only for LUMO_OK, so an unmapped port prints its result, a
    // dash and the zeros its variables started with.
    EXPECT_EQ(GetInFreshProcess(5), "-1 - 0 0 0");
    EXPECT_EQ(DeleteLumoPort(5), LUMO_OK) << "deleting what is not mapped is no error";
    // A number outside the accepted range gets a result of its own, distinct from a valid port
    // that merely has no mapping.
    EXPECT_EQ(Get(0).result, LUMO_BAD_ARGUMENT);
    EXPECT_EQ(Get(257).result, LUMO_BAD_ARGUMENT);
}

// Only a ttyS entry with a nonzero type reserves its COM number. A placeholder and a missing entry
// both leave the number free, and the last line shows the placeholder's number can really be
// mapped.
TEST_F(LumoTest, PortsBackedByUartHardwareAreTakenBySystem)
{
    ASSERT_NE(InitLumoDriver(0), 0);
    EXPECT_EQ(Get(1).result, LUMO_SYSTEM_PORT);
    EXPECT_EQ(Get(2).result, LUMO_NOT_MAPPED);
    EXPECT_EQ(Get(3).result, LUMO_NOT_MAPPED);
    EXPECT_EQ(SetLumoPort(1, htonl(0x0A000001u), 1, 1, 30, 0, 1), LUMO_SYSTEM_PORT);
    // The refusal must also leave no trace in the store. The space after the number keeps a line
    // for COM10 or above from matching.
    EXPECT_EQ(ReadText(store).find("COM1 "), std::string::npos);
    EXPECT_EQ(SetLumoPort(2, htonl(0x0A000001u), 1, 1, 30, 0, 1), LUMO_OK);
}

TEST_F(LumoTest, StoreThatDoesNotParseIsRefusedAndLeftAlone)
{
    // One fault per entry: an octet above 255, a missing fifth field, a COM number below 1, the
    // same port twice, a word where a number belongs, and a line of no known form. The duplicate's
    // two lines are each valid alone, so it shows the file is judged as a whole.
    const char* broken[] = {
        "COM5 192.168.1.300 2 2 60\n",
        "COM5 192.168.1.10 2 2\n",
        "COM0 192.168.1.10 2 2 60\n",
        "COM5 192.168.1.10 2 2 60\nCOM5 10.0.0.1 1 1 1\n",
        "COM5 192.168.1.10 two 2 60\n",
        "garbage\n",
    };
    for (const char* text : broken) {
        WriteText(store, text);
        EXPECT_EQ(InitLumoDriver(0), 0) << text;
        EXPECT_EQ(SetLumoPort(7, htonl(0x0A000001u), 1, 1, 30, 0, 1), LUMO_STORE_ERROR) << text;
        // Deleting an unmapped port is normally no error, but here it has to fail: a store that
        // cannot be read in full is not rewritten.
        EXPECT_EQ(DeleteLumoPort(5), LUMO_STORE_ERROR) << text;
        EXPECT_EQ(ReadText(store), text) << "the operator's file stays as it was";
    }
    // The other side of the rule: comment lines, blank lines, and extra spaces before, between and
    // after the fields are accepted. 0x0A010203 below is 10.1.2.3.
    WriteText(store, "# edited by hand\n\n  COM12   10.1.2.3 4 0 90  \n");
    EXPECT_NE(InitLumoDriver(0), 0);
    EXPECT_EQ(Get(12).address, 0x0A010203u);
}

// Saving through a link must change the file it points to, keep that file's mode and other
// entries, and not write through links that already sit under a likely temporary name.
TEST_F(LumoTest, StoreBehindALinkAndFilesPlantedBesideIt)
{
    // The store is a link into another folder, with an odd mode the operator chose.
    const fs::path target = folder / "elsewhere" / "ports";
    // An entry that is there beforehand, so that a save which dropped the other ports would show.
    WriteText(target, "COM9 10.0.0.9 1 1 30\n");
    ::chmod(target.c_str(), 0640);
    fs::create_directories(store.parent_path());
    fs::create_symlink(target, store);
    // Someone else's file, and links planted where a careless writer would put its temporary file.
    const fs::path victim = folder / "victim";
    WriteText(victim, "keep me\n");
    fs::create_symlink(victim, store.string() + ".tmp");
    // A temporary name could be formed from the link's path or from the resolved one, so both
    // places are planted. Writing through either link would change the victim's text.
    fs::create_symlink(victim, target.string() + ".tmp");

    ASSERT_NE(InitLumoDriver(0), 0);
    ASSERT_EQ(SetLumoPort(5, htonl(0xC0A8010Au), 2, 2, 60, 0, 1), LUMO_OK);
    EXPECT_TRUE(fs::is_symlink(store)) << "the link stays a link";
    EXPECT_NE(ReadText(target).find("COM5 192.168.1.10 2 2 60"), std::string::npos) << "the change reaches its target";
    EXPECT_NE(ReadText(target).find("COM9 10.0.0.9 1 1 30"), std::string::npos);
    EXPECT_EQ(ReadText(victim), "keep me\n");
    struct stat status {};
    // The mask 07777 takes in the set-id and sticky bits as well as the permissions, so none of
    // them may appear either.
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u) << "the old file's mode is kept";
    // Beside the store itself only its lock file and the planted ports.tmp link may remain. A
    // differently named temporary file that was not cleaned up fails here.
    for (const auto& entry : fs::directory_iterator(target.parent_path()))
        EXPECT_TRUE(entry.path() == target || entry.path().filename() == "ports.lock" ||
                    entry.path().filename() == "ports.tmp")
            << "left behind: " << entry.path();

    // A link that leads nowhere yet: its target is made, as a missing store is.
    fs::remove(target);
    // create_symlink leaves the link in place when its target goes, so the path now dangles.
    // InitLumoDriver must make the file at the far end and not replace the link with a file.
    EXPECT_NE(InitLumoDriver(0), 0);
    EXPECT_TRUE(fs::is_symlink(store));
    EXPECT_TRUE(fs::is_regular_file(target));
    EXPECT_EQ(SetLumoPort(6, htonl(0x0A000001u), 1, 1, 30, 0, 1), LUMO_OK);
    EXPECT_NE(ReadText(target).find("COM6 10.0.0.1 1 1 30"), std::string::npos);
}

// Whether `condition` comes true within a bound that a loaded machine stays far inside.
bool Eventually(const std::function<bool()>& condition)
{
    // The steady clock is used so that a change of the system time neither shortens nor stretches
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // The condition is tested before the deadline, so it runs at least once, and a success ends
    // the loop without another call. Conditions with a side effect, such as opening a port, depend
    // on that.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        usleep(10000);
    }
    return true;
}

// The link the port service makes for a mapped port.
bool WaitForLink(const fs::path& link)
{
    // is_symlink looks at the link itself, so this tells that the link was made and not that the
    // port behind it opens.
    return Eventually([&] { return fs::is_symlink(link); });
}

// Gone, or a zombie: its descriptors are closed either way.
bool Dead(pid_t pid)
{
    const std::string text = ReadText("/proc/" + std::to_string(pid) + "/stat");
    // The process name stands in parentheses and may itself contain one, so the last closing one
    // is sought. In "123 (lumod) Z 1" the three characters from there are ") Z", a zombie. An
    // empty text has no parenthesis and counts as gone.
    const std::size_t name = text.rfind(')');
    return name == std::string::npos || text.compare(name, 3, ") Z") == 0;
}

// Call it straight after the failing call, before another library call can put its own reason
// there.
std::string LastError()
{
    char text[512] = {};
    return GetLumoLastError(text, sizeof text) >= 0 ? text : "";
}

// Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never reaches an
// end. There is no timer here: a driver that waited on either would hang the test.
TEST_F(LumoTest, AFifoOrADeviceInTheStoresPlaceIsRefusedWithoutWaiting)
{
    fs::create_directories(store.parent_path());
    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& target : {fifo, fs::path("/dev/zero")}) {
        // The link of the round before has to go first, since create_symlink fails on an existing
        // name.
        fs::remove(store);
        fs::create_symlink(target, store);
        EXPECT_EQ(InitLumoDriver(0), 0) << target;
        // The reason must name the store's configured path, which is the link, so the operator
        // recognises it.
        EXPECT_NE(LastError().find(store.string()), std::string::npos) << LastError();
        EXPECT_EQ(Get(5).result, LUMO_STORE_ERROR) << target;
        EXPECT_EQ(SetLumoPort(5, htonl(0x0A000001u), 1, 1, 30, 0, 1), LUMO_STORE_ERROR) << target;
    }
}

TEST_F(LumoTest, AnUnsafeRunDirectoryIsRefusedAndTheCallerToldWhy)
{
    const fs::path run = folder / "run";
    // One bad state of the run directory: `plant` sets it up and `reason` is the phrase that must
    // follow the directory's path in the message.
    struct Case {
        const char* what;
        std::function<void()> plant;
        const char* reason;
    };
    const Case cases[] = {
        {"another user's", [&] { fs::create_directories(run); ::chown(run.c_str(), 4321, 4321); },
         "belongs to another user"},
        {"open to others", [&] { fs::create_directories(run); ::chmod(run.c_str(), 0777); }, "is open to other users"},
        {"a link", [&] { fs::create_directories(folder / "other"); fs::create_symlink(folder / "other", run); },
         "is not a directory"},
    };
    for (const Case& c : cases) {
        // Each case starts with nothing at the path. For a planted link, remove_all takes away the
        // link and not the folder it leads to.
        fs::remove_all(run);
        c.plant();
        EXPECT_EQ(InitLumoDriver(0), 0) << c.what;
        EXPECT_NE(LastError().find(run.string() + " " + c.reason), std::string::npos) << c.what << ": " << LastError();
        // The command-line helper says the same on its standard error.
        FILE* pipe = popen((std::string(LUMO_CLIENT) + " init 2>&1").c_str(), "r");
        char line[512] = {};
        const bool said = fgets(line, sizeof line, pipe) != nullptr;
        EXPECT_NE(pclose(pipe), 0) << c.what;
        EXPECT_TRUE(said && std::string(line).find(c.reason) != std::string::npos) << c.what << ": " << line;
    }
    // Leaves nothing planted at this path for the StopService call in TearDown.
    fs::remove_all(run);
}

// A pipe reports its end only when every copy of its write end is closed. If the service kept an
// inherited descriptor, a caller reading that pipe would wait as long as the service lives.
TEST_F(LumoTest, TheServiceItStartsKeepsNoneOfTheCallersDescriptors)
{
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = fork();
    if (child == 0) {
        ::dup2(pipe[1], 5);  // inherited, as a shell's `5>&1 | cat` would hand it on
        ::execl(LUMO_CLIENT, LUMO_CLIENT, "init", nullptr);
        ::_exit(127);
    }
    ::close(pipe[1]);
    // The helper has exited by now and this process has closed its own copy, so only the service
    // could still hold the write end.
    ASSERT_EQ(Wait(child), 0);
    pollfd end{pipe[0], POLLIN, 0};
    ASSERT_EQ(::poll(&end, 1, 5000), 1) << "the service still holds the caller's pipe open";
    char byte;
    // Zero bytes means end of file. poll alone would also have returned for data written into the
    // pipe.
    EXPECT_EQ(::read(pipe[0], &byte, 1), 0);
    ::close(pipe[0]);
}

TEST_F(LumoTest, ASecondStoreNeverTakesOverARunningServicesDirectory)
{
    ASSERT_NE(InitLumoDriver(0), 0);
    ASSERT_EQ(SetLumoPort(5, htonl(0x0A000001u), 1, 1, 30, 0, 1), LUMO_OK);
    const fs::path link = folder / "run" / "COM5";
    ASSERT_TRUE(WaitForLink(link));
    // The link's target names the serving process, so an unchanged target at the end shows that
    // the same service still owns the port.
    const fs::path linkTarget = fs::read_symlink(link);

    const fs::path other = folder / "other" / "ports";
    // Only the store changes; the run directory stays the same, and that is the conflict under
    // test.
    setenv("LUMO_STORE", other.c_str(), 1);
    EXPECT_EQ(InitLumoDriver(0), 0);
    EXPECT_NE(LastError().find("in use by the port service of another store"), std::string::npos) << LastError();
    // Started by hand, the second service refuses too, and leaves the first one's things be.
    const std::string command = std::string(LUMO_LIBRARY_DIR) + "/lumod --foreground 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    char line[512] = {};
    const bool said = fgets(line, sizeof line, pipe) != nullptr;
    EXPECT_NE(pclose(pipe), 0);
    EXPECT_TRUE(said && std::string(line).find("another store") != std::string::npos) << line;

    setenv("LUMO_STORE", store.c_str(), 1);
    // Back with its own store, the call must succeed against the service that was running all
    // along.
    EXPECT_NE(InitLumoDriver(0), 0) << "the first service still answers: " << LastError();
    EXPECT_EQ(fs::read_symlink(link), linkTarget);
}

TEST_F(LumoTest, AfterTheServiceIsKilledAPortPathLeadsNowhere)
{
    ASSERT_NE(InitLumoDriver(0), 0);
    ASSERT_EQ(SetLumoPort(5, htonl(0x0A000001u), 1, 1, 30, 0, 1), LUMO_OK);
    const fs::path link = folder / "run" / "COM5";
    ASSERT_TRUE(WaitForLink(link));
    // O_NOCTTY keeps the opened terminal from becoming the test's controlling terminal, and
    // O_NONBLOCK keeps open from waiting on the line.
    const int port = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(port, 0) << "the port opens while its service runs";
    ::close(port);
    // The service's pid, from the link itself: /proc/PID/fd/N.
    const std::string target = fs::read_symlink(link).string();
    ASSERT_EQ(target.rfind("/proc/", 0), 0u) << target;
    // The prefix "/proc/" is six characters long. For "/proc/1234/fd/7" the rest is "1234/fd/7",
    // and stoi stops at the slash, giving 1234.
    const pid_t service = std::stoi(target.substr(6));
    // SIGKILL cannot be caught, so the service has no chance to remove its link; the stale link is
    // what the rest of the test needs.
    ASSERT_EQ(::kill(service, SIGKILL), 0);
    ASSERT_TRUE(Eventually([&] { return Dead(service); }));
    // A terminal opened after the service died could get the same number: the path must not reach it.
    const int stranger = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_LT(::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK), 0) << "the dead service's port still opens";
    ::close(stranger);

    // The next service removes the stale link at start and makes the port anew.
    ASSERT_NE(InitLumoDriver(0), 0) << LastError();
    int reopened = -1;
    // The lambda keeps the descriptor as it tests it. Eventually stops at the first success, so
    // one descriptor at most is opened and closed below.
    EXPECT_TRUE(Eventually([&] { return (reopened = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) >= 0; }));
    ::close(reopened);
    // A different target shows the link was made anew and did not merely survive.
    EXPECT_NE(fs::read_symlink(link).string(), target);
}

TEST(LumoScope, WhoseStoreAProgramActsOn)
{
    using lumo::Scope;
    const struct {
        // nullopt stands for the variable being unset; only then does `machineInstalled` decide. A
        // scope asked for by name wins either way, as the last two rows show.
        std::optional<Scope> asked;  // LUMO_SCOPE
        bool machineInstalled;
        Scope chosen;
    } cases[] = {
        // Installed, running or stopped: a change goes to the machine's service or is refused,
        // never made in a store of the user's that the machine's service would not show.
        {std::nullopt, true, Scope::System},
        {std::nullopt, false, Scope::User},
        {Scope::User, true, Scope::User},
        {Scope::System, false, Scope::System},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lumo::DecideScope(c.asked, c.machineInstalled), c.chosen)
            << (c.asked ? lumo::ScopeName(*c.asked) : "unset") << " installed=" << c.machineInstalled;
}

TEST(LumoScope, TheUsersStoreFollowsTheEnvironmentAndElseThePasswordDatabase)
{
    // The expected fallback comes from the same user's entry in the password database, so the test
    // does not depend on who runs it.
    const passwd* self = ::getpwuid(::getuid());
    ASSERT_NE(self, nullptr);
    const std::string home = self->pw_dir;
    // An absolute XDG_STATE_HOME is used as it is. A relative one is passed over, and an empty
    // HOME counts as unset; both end at the home folder from the password database.
    const struct {
        const char* home;      // HOME; nullptr: unset
        const char* state;     // XDG_STATE_HOME
        std::string expected;
    } cases[] = {
        {"/home/someone", nullptr, "/home/someone/.local/state/lumo/ports"},
        {nullptr, nullptr, home + "/.local/state/lumo/ports"},
        {"", nullptr, home + "/.local/state/lumo/ports"},
        {nullptr, "/var/state", "/var/state/lumo/ports"},
        {nullptr, "relative", home + "/.local/state/lumo/ports"},
    };
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    // The fixture's SetUp leaves LUMO_STORE set in this process, and it would name the store in
    // place of the variables tested here.
    unsetenv("LUMO_STORE");
    for (const auto& c : cases) {
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        c.state ? setenv("XDG_STATE_HOME", c.state, 1) : unsetenv("XDG_STATE_HOME");
        EXPECT_EQ(lumo::StorePath(), c.expected) << (c.home ? c.home : "HOME unset");
        // Fixes the scope, so that ChosenLayout picks the user's store even on a machine where the
        // service is installed.
        setenv("LUMO_SCOPE", "user", 1);
        lumo::Reason error;
        EXPECT_EQ(lumo::ChosenLayout(error).store, c.expected);
        EXPECT_TRUE(error.Empty()) << lumo::English(error);
    }
    // An unknown word is reported through `error` with the words that are allowed, and is not
    // treated as unset.
    setenv("LUMO_SCOPE", "machine", 1);
    lumo::Reason error;
    lumo::ChosenLayout(error);
    EXPECT_EQ(lumo::English(error), "LUMO_SCOPE is 'machine'; it is user or system");
    unsetenv("LUMO_SCOPE");
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", savedHome.c_str(), 1);
}

// A process that may not make another: the library says why it could not start the service.
TEST_F(LumoTest, AServiceThatCannotBeStartedIsReportedWithTheReason)
{
    // Another user's limit, since root's own is not enforced; the folder is open to it.
    const fs::path open = fs::temp_directory_path() / ("lumo_test_open_" + std::to_string(getpid()));
    fs::create_directories(open);
    ::chmod(open.c_str(), 0777);
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    // Dropping the user and the process limit cannot be undone in place, so a child does both and
    // sends the reason back through the pipe.
    const pid_t child = fork();
    if (child == 0) {
        // The user id goes last: once it is given up, the process no longer has the right to
        // change its groups. Exit status 3 tells a failure here from 4, a service that did start.
        if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                                ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(3);
        setenv("LUMO_STORE", (open / "ports").c_str(), 1);
        setenv("LUMO_RUN_DIR", (open / "run").c_str(), 1);
        // With a limit of zero processes, fork fails with EAGAIN, the error whose text is expected
        // below.
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_NPROC, &none);
        const int started = InitLumoDriver(0);
        const std::string reason = LastError();
        ::write(pipe[1], reason.data(), reason.size());
        ::_exit(started ? 4 : 0);
    }
    ::close(pipe[1]);
    std::string reason;
    char buffer[512];
    // Reads until end of file. That comes when the child exits, because the parent has already
    // closed its own write end.
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        reason.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe[0]);
    EXPECT_EQ(Wait(child), 0) << "the service was started after all";
    EXPECT_EQ(reason, std::string("the port service cannot be started: ") + std::strerror(EAGAIN));
    fs::remove_all(open);
}

// mavo says a refusal whose cause is known in one language, and with no advice that does not fit.
TEST_F(LumoTest, MavoSaysAKnownRefusalWhollyInOneLanguage)
{
    const fs::path run = folder / "run";
    fs::create_directories(run);
    ::chmod(run.c_str(), 0777);
    // Clears the language variables, so that the run without options shows the program's default
    // language whatever the tester's locale is.
    const std::string mavo = std::string("env -u LANG -u LC_ALL -u LC_MESSAGES -u LANGUAGE ") + MAVO;
    const struct {
        const char* options;
        // The whole output is compared, so one extra line of advice or a second language fails the
        // test.
        std::string said;
    } cases[] = {
        {"", "mavo: " + run.string() + " 对其他用户开放（权限 0777，需要 0700）\n"},
        {"--lang en ", "mavo: " + run.string() + " is open to other users (mode 0777; 0700 is needed)\n"},
    };
    for (const auto& c : cases) {
        FILE* pipe = popen((mavo + " " + c.options + "port set COM9 10.0.0.1 1 2>&1").c_str(), "r");
        std::string said;
        char line[512];
        while (fgets(line, sizeof line, pipe))
            said += line;
        EXPECT_EQ(WEXITSTATUS(pclose(pipe)), 1) << c.options;
        EXPECT_EQ(said, c.said) << c.options;
    }
    EXPECT_EQ(ReadText(store).find("COM9"), std::string::npos) << "a refused change reached the store";
    fs::remove_all(run);
}

TEST_F(LumoTest, OversizedStoreIsRefusedAndLeftAlone)
{
    // The text is a single comment line, which would be accepted if it were short. At 1,048,576
    // characters plus three it can only be refused for its size.
    const std::string huge = "# " + std::string(1 << 20, 'x') + "\n";
    WriteText(store, huge);
    EXPECT_EQ(InitLumoDriver(0), 0);
    EXPECT_EQ(Get(5).result, LUMO_STORE_ERROR);
    EXPECT_EQ(SetLumoPort(5, htonl(0x0A000001u), 1, 1, 30, 0, 1), LUMO_STORE_ERROR);
    EXPECT_EQ(ReadText(store).size(), huge.size());
}

TEST_F(LumoTest, AHungWriterMakesAChangeFailNotWaitForever)
{
    ASSERT_NE(InitLumoDriver(0), 0);
    // Opened without O_CREAT, so the lock file must already be there from InitLumoDriver. An flock
    // lock belongs to the open file and not to the process, so this one stands in for another
    // program's.
    const int held = ::open((store.string() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SetLumoPort(5, htonl(0x0A000001u), 1, 1, 30, 0, 1), LUMO_STORE_ERROR);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the call did wait for the lock before giving up, and the upper
    // one that the wait ends. Closing `held` then releases the lock.
    EXPECT_GE(waited, std::chrono::seconds(4));
    EXPECT_LT(waited, std::chrono::seconds(15));
    ::close(held);
    EXPECT_EQ(SetLumoPort(5, htonl(0x0A000001u), 1, 1, 30, 0, 1), LUMO_OK) << "and works once it is gone";
}

TEST_F(LumoTest, TwoProgramsSavingAtOnceLoseNothing)
{
    ASSERT_NE(InitLumoDriver(0), 0);
    // The two ranges do not overlap, so any loss comes from one program's save overwriting the
    // other's. Together they make 127 ports times 3 rounds, 381 saves to one store.
    const pid_t first = Spawn({"sets", "2", "64", "3"});  // COM1 is the system's
    const pid_t second = Spawn({"sets", "65", "128", "3"});
    ASSERT_EQ(Wait(first), 0);
    ASSERT_EQ(Wait(second), 0);
    for (int com = 2; com <= 128; ++com) {
        const Port port = Get(com);
        ASSERT_EQ(port.result, LUMO_OK) << "COM" << com;
        // The helper saves the round as the keep-alive, so anything below 3 is a later save that
        // was lost.
        EXPECT_EQ(port.keepAlive, 3) << "COM" << com;
    }
}

// A program killed at any point of a run of saves leaves a store that parses, in which every
// port holds either the mapping it had or the one being saved: ports saved in this round show
// this round, the rest the round before.
TEST_F(LumoTest, KilledInTheMiddleOfSavesLeavesEveryPortOldOrNew)
{
    // A fixed seed gives the same series of delays on each run, though where a kill lands still
    // varies with the machine.
    std::mt19937 random(1);
    for (int attempt = 0; attempt < 50; ++attempt) {
        fs::remove_all(store.parent_path());
        ASSERT_NE(InitLumoDriver(0), 0);
        // Far more rounds than fit into the delay, so that the kill arrives while saves are under
        // way.
        const pid_t child = Spawn({"sets", "2", "40", "100000"});
        // A delay of 1,000 to 40,999 microseconds, so kills fall at startup as well as deep in the
        // saves.
        usleep(static_cast<useconds_t>(1000 + random() % 40000));
        kill(child, SIGKILL);
        ASSERT_EQ(Wait(child), -SIGKILL) << "the saves ended before the kill";

        ASSERT_NE(InitLumoDriver(0), 0) << "attempt " << attempt << ":\n" << ReadText(store);
        std::vector<int> rounds;
        for (int com = 2; com <= 40; ++com) {
            const Port port = Get(com);
            if (port.result != LUMO_OK) {
                // A port not yet mapped counts as round 0, the state before the first round, so a
                // kill during round 1 follows the same rule as a later one.
                rounds.push_back(0);
                continue;
            }
            // The address and device port follow from the COM number and the mode from the round,
            // as the helper writes them. A line mixing fields of two saves would break one of
            // these.
            EXPECT_EQ(port.address, 0x0A000000u + static_cast<std::uint32_t>(com));
            EXPECT_EQ(port.devicePort, com);
            EXPECT_EQ(port.notifyMode, port.keepAlive % 3);
            rounds.push_back(port.keepAlive);
        }
        const int latest = rounds.front();
        for (std::size_t i = 1; i < rounds.size(); ++i) {
            // Ports are saved in ascending order, so the rounds may drop by one, once. With
            // `latest` 7, the series 7 7 6 6 passes; 7 6 7 fails at the rise and 7 5 fails as a
            // save lost.
            ASSERT_TRUE(rounds[i] == rounds[i - 1] || (rounds[i] == latest - 1 && rounds[i - 1] == latest))
                << "attempt " << attempt << ", COM" << i + 2 << " holds round " << rounds[i];
        }
    }
}

// The port table through the library loaded at run time, as the program does it.
TEST_F(LumoTest, PortTableRoundTripThroughTheLoadedLibrary)
{
    const std::unique_ptr<LumoDriver> driver = LoadLumoLibrary(LUMO_LIBRARY);
    ASSERT_TRUE(driver);
    ASSERT_NE(driver->InitLumoDriver(0), 0);
    PortTable table;
    LoadPorts(*driver, table, {});
    // Rows count from zero, so row 0 is COM1, the faked UART, and row 4 is COM5.
    EXPECT_EQ(table[0].nState, PORT_SYSTEM);
    ASSERT_EQ(ApplyPortSettings({4, 0xC0A8010Au, u"2", 2, u"60"}, table[4]), nullptr);
    // MarkDeleted changes the row only; the port itself is dealt with when SavePorts passes the
    // table to the driver. Deleting a port that was never mapped must leave it free.
    MarkDeleted(table[9]);
    SavePorts(*driver, table);

    // A fresh table, so that what is read can only have come back through the library.
    PortTable again;
    LoadPorts(*driver, again, {});
    EXPECT_EQ(again[4].nState, PORT_MAPPED);
    EXPECT_EQ(RowTexts(again[4]), (std::array<std::string, 4>{"192.168.1.10", "2", "周期发送", "60"}));
    EXPECT_EQ(again[9].nState, PORT_FREE);

    // A library that cannot be loaded gives an empty pointer, which the caller has to test before
    // use.
    EXPECT_FALSE(LoadLumoLibrary("liblumo-missing.so"));
}

}  // namespace
}  // namespace mavo
