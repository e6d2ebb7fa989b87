// mavo: the device servers and virtual COM ports from a terminal or a script.

#include "cli/CommandLine.h"
#include "cli/Language.h"
#include "cli/MonitorCommand.h"
#include "cli/PortCommands.h"
#include "cli/ScanCommands.h"

#include <cstdio>

namespace mavo::cli {
namespace {

// For a command line that cannot be carried out as written; scripts can tell it from kRefused.
constexpr int kUsageError = 2;
constexpr int kRefused = 1;

// Hands the parsed line to its command, whose return value becomes the exit status.
int Run(const CommandLine& line)
{
    switch (line.action) {
    case CommandLine::Action::Help:
        std::fputs(Help(line.helpFor).c_str(), stdout);
        return 0;
    case CommandLine::Action::Version:
        std::printf("mavo %s\n", MAVO_VERSION);
        return 0;
    case CommandLine::Action::Scan:
        return RunScan(line.scan);
    case CommandLine::Action::TempIp:
        return RunTempIp(line.tempIp);
    case CommandLine::Action::Ports:
        return RunPorts(line.json);
    case CommandLine::Action::PortsExport:
        return RunPortsExport();
    case CommandLine::Action::PortsApply:
        return RunPortsApply(line.apply);
    case CommandLine::Action::PortSet:
        return RunPortSet(line.port);
    case CommandLine::Action::PortShow:
        return RunPortShow(line.port);
    case CommandLine::Action::PortDelete:
        return RunPortDelete(line.port);
    case CommandLine::Action::PortTrust:
        return RunPortTrust(line.port);
    case CommandLine::Action::Monitor:
        return RunMonitor(line.monitor);
    }
    // Reached only if the action matches no case above.
    return kUsageError;
}

int Main(int argc, char* argv[])
{
    try {
        Arguments arguments(argv + 1, argv + argc);
        // The language is set before parsing, so that help and the messages of a failed parse can
        // already use it. The call works on `arguments` itself, ahead of ParseCommandLine.
        SpeakLanguage(TakeLanguageOption(arguments));
        return Run(ParseCommandLine(arguments));
    } catch (const UsageError& error) {
        // Commands run inside the same try, so a UsageError thrown by one of them also ends here,
        // with the general help after it.
        std::fprintf(stderr, "mavo: %s\n%s", error.what(), Help("").c_str());
        return kUsageError;
    } catch (const RefusedValue& refused) {
        // The value was refused, not the way the command was written, so no help follows.
        std::fprintf(stderr, "mavo: %s\n", refused.what());
        return kRefused;
    }
}

}  // namespace
}  // namespace mavo::cli

int main(int argc, char* argv[])
{
    return mavo::cli::Main(argc, argv);
}
