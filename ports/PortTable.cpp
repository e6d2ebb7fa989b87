/*
 * Carries port mappings between the driver and an in-memory table, and words records for display.
 * Loading leaves each record free, system or mapped; edits then mark records changed or deleted,
 * and saving sends only those two states. The table is const while saving, so the marks outlast
 * it.
 */
#include "ports/PortTable.h"

#include "common/ComName.h"
#include "common/Ipv4Text.h"
#include "common/Substitute.h"

#include <arpa/inet.h>

namespace mavo {

void LoadPorts(LumoDriver& driver, PortTable& table, const std::function<void(int index)>& refreshRow)
{
    table.resize(PORT_COUNT);
    for (int com = 1; com <= PORT_COUNT; ++com) {
        std::uint32_t address = 0;
        int devicePort = 0, notifyMode = 0, keepAlive = 0, reserved = 0;
        const int result = driver.GetLumoPort(com, &address, &devicePort, &notifyMode, &keepAlive, &reserved);
        SPortRecord record;
        record.nCom = com;
        if (result == kGetPortMapped) {
            record.nState = PORT_MAPPED;
            // The address arrives in network order and is kept in host order; SavePorts turns it
            // back.
            record.dwIp = ntohl(address);
            record.nDevicePort = devicePort;
            record.nKeepAlive = keepAlive;
            record.nNotifyMode = notifyMode;
        } else {
            record.nState = result == kGetPortSystem ? PORT_SYSTEM : PORT_FREE;
        }
        table[static_cast<std::size_t>(com - 1)] = record;
        if (refreshRow)
            refreshRow(com - 1);
    }
}

std::optional<std::string> SavePorts(LumoDriver& driver, const PortTable& table)
{
    std::optional<std::string> failure;
    const auto check = [&](int result, int com) {
        // Worded at once, because the reason is the driver's last one and the calls for later
        // records still follow; their failures are not kept.
        if (result != 0 && !failure)
            failure = DriverRefusal(driver, com, result);
    };
    for (const SPortRecord& record : table) {
        if (record.nState == PORT_CHANGED) {
            // The set is tried even when the delete is refused, and the delete's refusal is then
            // the one reported.
            check(driver.DeleteLumoPort(record.nCom), record.nCom);
            check(driver.SetLumoPort(record.nCom, htonl(record.dwIp), record.nDevicePort, record.nNotifyMode,
                                     record.nKeepAlive, 0, 1),
                  record.nCom);
        } else if (record.nState == PORT_DELETED) {
            check(driver.DeleteLumoPort(record.nCom), record.nCom);
        }
    }
    return failure;
}

std::string DriverRefusal(LumoDriver& driver, int com, int result)
{
    const lumo::Reason reason = driver.LastReason();
    return Substitute(Tr(text::kBecause),
                      {mavo::ComName(com), reason.Empty() ? Substitute(Tr(text::kReasonErrorNumber), {std::to_string(result)})
                                                          : lumo::Worded(reason)});
}

void MarkDeleted(SPortRecord& record)
{
    record.nState = PORT_DELETED;
}

std::string NotifyModeText(std::int32_t mode)
{
    // Modes 0 to 2 have a text; -1 or 3 would index outside the array, so they come out as digits.
    if (mode >= 0 && mode < static_cast<std::int32_t>(kNotifyModeTexts.size()))
        return Tr(kNotifyModeTexts[static_cast<std::size_t>(mode)]);
    return std::to_string(mode);
}

std::array<std::string, 4> RowTexts(const SPortRecord& record)
{
    switch (record.nState) {
    case PORT_SYSTEM:
        return {Tr(text::kSystemPort), "", "", ""};
    case PORT_MAPPED:
    case PORT_CHANGED:
        return {FormatIp(record.dwIp), std::to_string(record.nDevicePort), NotifyModeText(record.nNotifyMode),
                std::to_string(record.nKeepAlive)};
    // Free and deleted rows are blank alike, so a deleted mapping leaves the view before SavePorts
    // removes it from the driver.
    default:
        return {"", "", "", ""};
    }
}

}  // namespace mavo
