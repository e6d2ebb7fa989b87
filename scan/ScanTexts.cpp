/*
 * Words scan results for display, with no state kept: device values and summary counts are
 * formatted and set into translated patterns through Substitute.
 */
#include "scan/ScanTexts.h"

#include "common/Substitute.h"
#include "res/Strings.h"

namespace mavo {

std::array<std::string, kDeviceColumnCount> DeviceRowTexts(const FoundDevice& device)
{
    const std::string& where = device.foundOn.name;
    // The order must follow DeviceColumn, whose values index the array.
    return {device.name, FormatIp(device.record.dwIp), FormatMac(device.record.byMac),
            std::to_string(device.record.nDevicePort),
            where.empty() || device.reachable ? where : Substitute(Tr(text::kSubnetMismatch), {where})};
}

std::string InterfaceTip(const FoundDevice& device)
{
    if (device.reachable)
        return {};
    const NetworkInterface& network = device.foundOn;
    int prefix = 0;
    for (std::uint32_t mask = network.netmask; mask & 0x80000000u; mask <<= 1)
        ++prefix;
    return Substitute(Tr(text::kSubnetMismatchTip),
                      {FormatIp(device.record.dwIp), network.name,
                       FormatIp(network.address & network.netmask) + "/" + std::to_string(prefix)});
}

std::string SummaryTip(const ScanSummary& summary)
{
    std::string asked;
    for (const std::string& name : summary.interfacesAsked)
        asked += (asked.empty() ? "" : Tr(text::kListSeparator)) + name;
    std::string tip = Substitute(Tr(text::kScanSummaryTip),
                                 {asked.empty() ? Tr(text::kNoInterfaceAsked) : asked,
                                  std::to_string(summary.staleChallenge), std::to_string(summary.wrongDigest),
                                  std::to_string(summary.wrongLengthOrType)});
    if (summary.listFull)
        tip += std::string("\n") + Tr(text::kDeviceListFull);
    const ReceiveBuffer& buffer = summary.receiveBuffer;
    // Said only when the system granted less than was asked; a granted size of 0 means unknown.
    // With 212992 of 4194304 bytes the figures are 208 and 4096.
    if (buffer.granted > 0 && buffer.granted < buffer.asked)
        tip += std::string("\n") + Substitute(Tr(text::kReceiveBufferShort),
                                              {std::to_string(buffer.granted / 1024), std::to_string(buffer.asked / 1024)});
    return tip;
}

}  // namespace mavo
