// The metrics for Prometheus: label values quoted as the format says, one link state set a port,
// and the file replaced whole, readable by the collector, only when its text changed.

#include "lumod/MetricsFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace lumo {
namespace {

// Keeps the order of the lines and drops their line breaks. A raw line break inside a label value
// would split its line here and so fail an exact comparison.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part)
{
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(part) != std::string::npos)
            found.push_back(line);
    return found;
}

TEST(MetricsFormat, LabelValuesQuoted)
{
    // The device name holds a quote, a backslash and a line break, the three characters that need
    // escaping. The byte count is the largest 64-bit value, which would lose digits if it passed
    // through a double.
    PortStatus odd;
    odd.state = std::string(LinkStateName(LinkState::Raw));
    odd.device = "a\"b\\c\nd";
    odd.toDevice = 18446744073709551615ull;
    const std::string text = FormatMetrics({{7, odd}});
    EXPECT_EQ(LinesWith(text, "direction=\"to_device\""),
              std::vector<std::string>{
                  R"(lumod_port_bytes_total{com="COM7",device="a\"b\\c\nd",direction="to_device"} 18446744073709551615)"});
    EXPECT_EQ(text.find("\nd\""), std::string::npos) << "no raw line break inside a value";
}

TEST(MetricsFormat, OneLinkStateSetAPort)
{
    struct Case {
        const char* state;
        std::vector<std::string> set;
        // How many state lines the port has, whatever their value. The sleeping case expects one
        // more than the others, and an empty state still gives the usual seven, none of them set.
        std::size_t lines;
    };
    const Case cases[] = {
        {"rfc2217", {R"(lumod_port_link_state{com="COM5",device="10.0.0.9:4001",state="rfc2217"} 1)"}, 7},
        {"unreachable", {R"(lumod_port_link_state{com="COM5",device="10.0.0.9:4001",state="unreachable"} 1)"}, 7},
        {"sleeping", {R"(lumod_port_link_state{com="COM5",device="10.0.0.9:4001",state="sleeping"} 1)"}, 8},
        {"", {}, 7},
    };
    for (const Case& c : cases) {
        PortStatus status;
        status.state = c.state;
        status.device = "10.0.0.9:4001";
        const std::string text = FormatMetrics({{5, status}});
        const auto states = LinesWith(text, "lumod_port_link_state{");
        EXPECT_EQ(states.size(), c.lines) << c.state;
        std::vector<std::string> set;
        // The value ends the line, so a final 1 marks the state that is set.
        for (const std::string& line : states)
            if (line.back() == '1')
                set.push_back(line);
        EXPECT_EQ(set, c.set) << c.state;
    }
}

class MetricsFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/metrics_file_test.XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so it needs a writable array and
        // not a string literal.
        ASSERT_TRUE(::mkdtemp(folder));
        m_folder = folder;
        // Under this umask a file created with mode 0644 would end up as 0600, so the mode check
        // below holds only if the mode is set explicitly. The umask belongs to the whole process,
        // so TearDown puts the old one back.
        m_umask = ::umask(077);
    }
    void TearDown() override
    {
        ::umask(m_umask);
        std::filesystem::remove_all(m_folder);
    }
    // Lists everything in the folder, so a leftover temporary file shows up under whatever name it
    // has.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder))
            names.push_back(entry.path().filename());
        return names;
    }
    static std::string Read(const std::string& path)
    {
        std::ifstream file(path);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    std::string m_folder;
    mode_t m_umask = 0;
};

TEST_F(MetricsFileTest, ReplacedWholeOnlyWhenTheTextChanged)
{
    const std::string path = m_folder + "/lumod.prom";
    MetricsFile file(path);
    std::string error;
    ASSERT_TRUE(file.Update("one 1\n", error)) << error;
    EXPECT_EQ(Read(path), "one 1\n");
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u) << "whatever the service's umask: the collector reads it";

    ::unlink(path.c_str());
    // The file was removed behind the object's back, so its absence after a successful Update
    // proves that nothing was written.
    EXPECT_TRUE(file.Update("one 1\n", error));
    EXPECT_TRUE(Names().empty()) << "the same text is not written again";

    ASSERT_TRUE(file.Update("two 2\n", error)) << error;
    EXPECT_EQ(Read(path), "two 2\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"lumod.prom"}) << "no temporary file left beside it";
}

TEST_F(MetricsFileTest, FailureIsToldAndTriedAgain)
{
    const std::string path = m_folder + "/later/lumod.prom";
    MetricsFile file(path);
    std::string error;
    // The folder does not exist yet. A text that failed to be written must not be remembered as
    // written, or the second call with the same text would skip the write and leave no file.
    EXPECT_FALSE(file.Update("one 1\n", error));
    EXPECT_EQ(error, "metrics file " + path + ": No such file or directory");

    ASSERT_EQ(::mkdir((m_folder + "/later").c_str(), 0755), 0);
    EXPECT_TRUE(file.Update("one 1\n", error)) << error;
    EXPECT_EQ(Read(path), "one 1\n");
}

}  // namespace
}  // namespace lumo
