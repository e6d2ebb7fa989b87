/*
 * Runs the two scanning commands on a ScanSession: register a device callback, start the core,
 * then let RunUntil carry it. The callback comes first because the session drops device lists that
 * arrive without one. Results go to stdout, while tips and failures go to stderr, so that scripts
 * can read the output.
 */
#include "cli/ScanCommands.h"

#include "cli/ScanSession.h"
#include "res/Strings.h"
#include "scan/ScanTexts.h"

#include <algorithm>
#include <cstdio>

namespace mavo::cli {
namespace {

// Why nothing could be sent, as people read it, on standard error.
void ReportNothingSent(const ScanSession& session)
{
    if (session.SocketFailed())
        std::fprintf(stderr, "mavo: %s\n", Tr(text::kScanPortError).c_str());
    if (session.NoInterfaceToAsk())
        std::fprintf(stderr, "mavo: %s\n", Tr(text::kNoInterface).c_str());
}

// Tells whether the session failed to send at all; meaningful only after RunUntil, as is the
// report above.
bool NothingSent(const ScanSession& session)
{
    return session.SocketFailed() || session.NoInterfaceToAsk();
}

}  // namespace

int RunScan(const ScanOptions& options)
{
    ScanSession session(options.interfaces, options.receiveBufferBytes);
    std::string unknown;
    // Checked before the header is printed, so a usage error leaves stdout empty.
    if (session.UnknownInterface(unknown))
        throw UsageError("no interface named " + unknown);
    if (options.form == OutputForm::Table || options.form == OutputForm::Csv)
        std::fputs(Header(options.form).c_str(), stdout);
    session.OnDevices([&](std::span<const FoundDevice> devices) {
        for (const FoundDevice& device : devices)
            std::fputs(FormatDevice(device, options.form).c_str(), stdout);
        // Flushed after each batch, so a reader on a pipe sees devices as they are found.
        std::fflush(stdout);
    });
    if (options.ranges)
        session.Core().ScanRanges(*options.ranges, kDefaultRangeRate);
    else
        session.Core().Scan();
    const auto deadline = ScanSession::Clock::now() + std::chrono::duration_cast<ScanSession::Clock::duration>(
                                                          std::chrono::duration<double>(options.seconds));
    // The condition is never met, so the session listens for the whole time asked for, even once
    // the scan itself has ended; late answers are still printed.
    session.RunUntil([] { return false; }, deadline);
    ReportNothingSent(session);
    if (NothingSent(session))
        return 1;
    if (session.Summary())
        std::fprintf(stderr, "%s\n", SummaryTip(*session.Summary()).c_str());
    return 0;
}

int RunTempIp(const TempIpOptions& options)
{
    ScanSession session({});
    // The index of the first match, which AssignTempIp takes; -1 while there is none. Later
    // matches are ignored.
    int found = -1;
    session.OnDevices([&](std::span<const FoundDevice> devices) {
        for (const FoundDevice& device : devices) {
            const SPortRecord& record = device.record;
            // Matched by MAC address when one was given, else by present IP address, so `current`
            // must hold a value whenever `mac` does not.
            if (found < 0 &&
                (options.mac ? std::equal(options.mac->begin(), options.mac->end(), record.byMac)
                             : record.dwIp == *options.current))
                found = device.index;
        }
    });
    session.Core().Scan();
    // The scan runs to its end (the device may be found at once) before anything else is sent.
    session.RunUntil([&] { return session.ScanOver(); }, ScanSession::Clock::now() + std::chrono::seconds(10));
    // Nothing sent also means nobody could answer, so both messages may appear.
    if (found < 0 || NothingSent(session)) {
        ReportNothingSent(session);
        std::fprintf(stderr, "mavo: no device %s answered\n", options.device.c_str());
        return 1;
    }
    session.Core().AssignTempIp(found, options.wanted);
    session.RunUntil([&] { return session.TempIp() != ScanSession::TempIpOutcome::Waiting; },
                     ScanSession::Clock::now() + std::chrono::seconds(5));
    // Anything but a confirmation fails, including an outcome still Waiting when the 5 seconds are
    // up.
    const bool confirmed = session.TempIp() == ScanSession::TempIpOutcome::Confirmed;
    if (confirmed)
        std::printf("%s\n", FormatIp(options.wanted).c_str());
    else
        std::fprintf(stderr, "mavo: the device did not confirm %s within 3 s (%s)\n", FormatIp(options.wanted).c_str(),
                     Tr(text::kTempIpFailed).c_str());
    return confirmed ? 0 : 1;
}

}  // namespace mavo::cli
