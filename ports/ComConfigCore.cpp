/*
 * Keeps the port table and the configure, delete and unsaved flags, and tells the window through
 * ComConfigPlatform what to show. OnFirstPaint has to come first: it fills m_ports from the
 * driver, and until then IsRow refuses every row. Edits and deletions change only the records in
 * m_ports; Save hands them to the driver. RefreshLinkStates runs beside this and touches only the
 * link column.
 */
#include "ports/ComConfigCore.h"

#include "common/ComName.h"
#include "common/Substitute.h"
#include "ports/LinkStates.h"
#include "res/ResourceIds.h"
#include "res/Strings.h"

namespace mavo {

ComConfigCore::ComConfigCore(ComConfigPlatform& platform, LumoDriver* driver) : m_platform(platform), m_driver(driver)
{
}

void ComConfigCore::OnFirstPaint()
{
    if (m_bInitialized)
        return;
    // Set before the driver is tried, so a paint that arrives while the failure is being shown
    // does not start a second attempt.
    m_bInitialized = true;
    if (!m_driver || !m_driver->InitLumoDriver(m_platform.WindowHandle())) {
        // A null driver has no reason to give, so an empty one is passed. If this call returns,
        // m_ports stays empty and clicks do nothing.
        m_platform.DriverInitFailed(DriverInitFailureText(m_driver ? m_driver->LastReason() : lumo::Reason{}));
        return;
    }
    m_platform.AddListColumns();
    SetUnsaved(false);
    SetCanDelete(false);
    SetCanConfigure(false);
    m_ports.assign(PORT_COUNT, SPortRecord{});
    // Every row must exist before LoadPorts runs, because its callback writes texts into rows by
    // index.
    for (int i = 0; i < PORT_COUNT; ++i)
        m_platform.AppendRow(mavo::ComName(i + 1));
    LoadPorts(*m_driver, m_ports, [this](int index) { UpdateRow(m_ports[static_cast<std::size_t>(index)]); });
}

void ComConfigCore::RefreshLinkStates()
{
    if (!m_driver || m_ports.empty())
        return;
    const std::optional<std::string> states = m_driver->LinkStates();
    // No answer from the driver and an answer that lists no ports both give an empty map; `states`
    // tells them apart below, where only the first marks mapped ports as having no running
    // service.
    const std::map<int, lumo::PortStatus> links = states ? lumo::ParseStatus(*states) : std::map<int, lumo::PortStatus>{};
    m_linkTexts.resize(m_ports.size());
    for (std::size_t row = 0; row < m_ports.size(); ++row) {
        const auto link = links.find(m_ports[row].nCom);
        std::string text;
        std::string tip;
        if (link != links.end()) {
            text = Substitute(Tr(text::kLinkStateAndPath), {LinkStateText(link->second), link->second.path});
            tip = text + "\n" + LinkCountersText(link->second);
        } else if (!states && m_ports[row].nState == PORT_MAPPED) {
            text = tip = Tr(text::kServiceNotRunning);
        }
        // The tip contains the cell's text, so comparing the tip alone notices a change in either.
        // A port that drops out of the answer gets an empty tip, which clears its cell once.
        if (tip != m_linkTexts[row]) {
            m_linkTexts[row] = tip;
            m_platform.SetLinkText(static_cast<int>(row), text, tip);
        }
    }
}

void ComConfigCore::OnClick(int row)
{
    if (!IsRow(row))
        return;
    m_platform.SelectRow(row);
    UpdateCommandStates(m_ports[static_cast<std::size_t>(row)].nState);
}

void ComConfigCore::OnDoubleClick(int row)
{
    if (!IsRow(row))
        return;
    m_platform.SelectRow(row);
    if (m_ports[static_cast<std::size_t>(row)].nState == PORT_SYSTEM) {
        SetCanConfigure(false);
    } else {
        SetCanConfigure(true);
        EditPort(row);
    }
    // Read after EditPort, since the dialog may have changed the record's state.
    const std::int32_t state = m_ports[static_cast<std::size_t>(row)].nState;
    SetCanDelete(state == PORT_MAPPED || state == PORT_CHANGED);
}

void ComConfigCore::Configure()
{
    const int row = m_platform.SelectedRow();
    if (IsRow(row))
        EditPort(row);
}

void ComConfigCore::Delete()
{
    const int row = m_platform.SelectedRow();
    if (IsRow(row)) {
        // The driver hears of the deletion only on Save; until then the row is just blank and the
        // table unsaved.
        MarkDeleted(m_ports[static_cast<std::size_t>(row)]);
        m_platform.SetRowTexts(row, {"", "", "", ""});
        SetUnsaved(true);
    }
    SetCanDelete(false);
}

void ComConfigCore::Save()
{
    // Lowered first and raised again only if SavePorts reports a failure.
    SetUnsaved(false);
    if (!m_driver)
        return;
    // A change the driver did not make stays unsaved, and the operator is told why.
    if (const auto failure = SavePorts(*m_driver, m_ports)) {
        SetUnsaved(true);
        m_platform.SaveFailed(*failure);
    }
}

void ComConfigCore::OnDestroy()
{
    // The question is asked only when something is unsaved; on No the changes go with the window.
    if (m_bUnsaved && m_platform.AskSaveChanges())
        Save();
}

void ComConfigCore::EditPort(int row)
{
    // The dialog writes straight into the table through this reference, so m_ports must not be
    // resized while it is open. Callers check the row beforehand.
    SPortRecord& record = m_ports[static_cast<std::size_t>(row)];
    if (!m_platform.RunConfigDialog(record))
        return;
    UpdateRow(record);
    SetUnsaved(true);
}

void ComConfigCore::UpdateRow(const SPortRecord& record)
{
    // Rows count from 0 and ports from 1: COM5 is row 4.
    m_platform.SetRowTexts(record.nCom - 1, RowTexts(record));
}

std::optional<int> ComConfigCore::MonitorablePort() const
{
    const int row = m_platform.SelectedRow();
    // A changed port is refused too, as the driver does not have its new settings yet.
    if (!IsRow(row) || m_ports[static_cast<std::size_t>(row)].nState != PORT_MAPPED)
        return std::nullopt;
    return m_ports[static_cast<std::size_t>(row)].nCom;
}

// A system port allows neither command, a mapped or changed one both, and a port in another state
// only configuring.
void ComConfigCore::UpdateCommandStates(std::int32_t state)
{
    SetCanConfigure(state != PORT_SYSTEM);
    SetCanDelete(state == PORT_MAPPED || state == PORT_CHANGED);
}

void ComConfigCore::SetCanConfigure(bool can)
{
    // The flag is set before the platform is told, so that menu items updated from CanConfigure
    // see the new value.
    m_bCanConfigure = can;
    m_platform.EnableButton(IDC_CONFIGURE_BUTTON, can);
    m_platform.UpdateCommandStates();
}

void ComConfigCore::SetCanDelete(bool can)
{
    m_bCanDelete = can;
    m_platform.EnableButton(IDC_DELETE_BUTTON, can);
    m_platform.UpdateCommandStates();
}

void ComConfigCore::SetUnsaved(bool unsaved)
{
    m_bUnsaved = unsaved;
    m_platform.EnableButton(IDC_SAVE_BUTTON, unsaved);
    m_platform.UpdateCommandStates();
}

}  // namespace mavo
