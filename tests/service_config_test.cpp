// The port service's settings file: values taken, and every bad line named with the default kept.

#include "lumod/ServiceConfig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumo {
namespace {

TEST(ServiceConfig, ValuesAndProblems)
{
    std::vector<std::string> problems;
    const ServiceConfig config = ParseServiceConfig("# settings\n"
                                                    "tcp_port_base = 5000\n"
                                                    "COM5.format = 7E1\n"
                                                    "COM6.protocol = raw\n"
                                                    "COM7.format = 9X9\n"
                                                    "colour = blue\n"
                                                    "COM300.format = 8N1\n"
                                                    "tcp_port_base = -3\n"
                                                    "no equals sign\n",
                                                    problems);
    EXPECT_EQ(config.tcpPortBase, 5000) << "a bad later value keeps the one before";
    ASSERT_TRUE(config.Port(5).format);
    EXPECT_EQ(config.Port(5).format->dataBits, 7);
    EXPECT_EQ(config.Port(5).format->parity, 3);
    EXPECT_EQ(config.Port(6).protocol, LinkProtocol::Raw);
    EXPECT_FALSE(config.Port(7).format);
    EXPECT_EQ(config.Port(8).protocol, LinkProtocol::Auto);
    ASSERT_EQ(problems.size(), 5u);
    EXPECT_EQ(problems[0].rfind("line 5:", 0), 0u) << problems[0];
    EXPECT_NE(problems[1].find("colour"), std::string::npos);
}

TEST(ServiceConfig, HoldPerPort)
{
    struct Case {
        const char* line;
        std::chrono::milliseconds hold;
        bool problem;
    };
    const Case cases[] = {
        {"COM5.hold = 0", std::chrono::milliseconds(0), false},
        {"COM5.hold = 2500", std::chrono::milliseconds(2500), false},
        {"COM5.hold = -1", PortOptions::kDefaultHold, true},
        {"COM5.hold = soon", PortOptions::kDefaultHold, true},
        {"COM5.hold = 99999999999", PortOptions::kDefaultHold, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> problems;
        const ServiceConfig config = ParseServiceConfig(c.line, problems);
        EXPECT_EQ(config.Port(5).hold, c.hold) << c.line;
        EXPECT_EQ(!problems.empty(), c.problem) << c.line;
        EXPECT_EQ(config.Port(6).hold, PortOptions::kDefaultHold) << "other ports keep the default";
    }
}

// As setserial words it: none waits not at all, infinite without a limit.
TEST(ServiceConfig, ClosingWaitPerPort)
{
    using std::chrono::seconds;
    struct Case {
        const char* line;
        std::optional<seconds> wait;
        bool problem;
    };
    const Case cases[] = {
        {"COM5.closing_wait = 5", seconds(5), false},
        {"COM5.closing_wait = 0", seconds(0), false},
        {"COM5.closing_wait = none", seconds(0), false},
        {"COM5.closing_wait = infinite", std::nullopt, false},
        {"COM5.closing_wait = -3", PortOptions::kDefaultClosingWait, true},
        {"COM5.closing_wait = 1.5", PortOptions::kDefaultClosingWait, true},
        {"COM5.closing_wait = 86401", PortOptions::kDefaultClosingWait, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> problems;
        const ServiceConfig config = ParseServiceConfig(c.line, problems);
        EXPECT_EQ(config.Port(5).closingWait, c.wait) << c.line;
        EXPECT_EQ(!problems.empty(), c.problem) << c.line;
        EXPECT_EQ(config.Port(6).closingWait, seconds(30)) << "other ports keep the tty layer's default";
    }
}

}  // namespace
}  // namespace lumo
