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
    const std::map<int, lumo::PortStatus> links = states ? lumo::ParseStatus(*states) : std::map<int, lumo::PortStatus>{};
    m_linkTexts.resize(m_ports.size());
    m_linkTips.resize(m_ports.size());
    for (std::size_t row = 0; row < m_ports.size(); ++row) {
        const auto link = links.find(m_ports[row].nCom);
        std::string text;
        std::string tip;
        if (link != links.end()) {
            text = Substitute(Tr(text::kLinkStateAndPath), {LinkStateText(link->second), link->second.path});
            tip = text + "\n" + LinkCountersText(link->second);
        } else if (!states && m_ports[row].nState == PORT_MAPPED) {
            text = Tr(text::kServiceNotRunning);
        }
        m_linkTips[row] = std::move(tip);
        if (text != m_linkTexts[row]) {
            m_linkTexts[row] = text;
            m_platform.SetLinkText(static_cast<int>(row), text);
        }
    }
}

std::string ComConfigCore::LinkTip(int row)
{
    if (row < 0 || row >= static_cast<int>(m_linkTips.size()))
        return {};
    const auto at = static_cast<std::size_t>(row);
    // Without a link the cell's text says all there is.
    if (m_linkTips[at].empty())
        return m_linkTexts[at];
    std::string tip = m_linkTips[at];
    if (const auto settings = ReadSettingsInForce(*m_driver, m_ports[at].nCom); settings && !settings->empty())
        tip += "\n" + Tr(text::kSettingsInForceHeading) + "\n" + SettingsInForceText(*settings);
    return tip;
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
        MarkDeleted(m_ports[static_cast<std::size_t>(row)]);
        m_settingChanges.erase(m_ports[static_cast<std::size_t>(row)].nCom);
        m_platform.SetRowTexts(row, {"", "", "", ""});
        SetUnsaved(true);
    }
    SetCanDelete(false);
}

void ComConfigCore::Save()
{
    SetUnsaved(false);
    if (!m_driver)
        return;
    // A change the driver did not make stays unsaved, and the operator is told why. The settings
    // go first, so that a port the mapping makes is made with them (its kind among them).
    std::optional<std::string> failure = SaveSettings(*m_driver, m_settingChanges);
    if (const std::optional<std::string> mappingFailure = SavePorts(*m_driver, m_ports); !failure)
        failure = mappingFailure;
    if (failure) {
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
    SPortRecord& record = m_ports[static_cast<std::size_t>(row)];
    SettingsDraft settings;
    settings.inForce = ReadSettingsInForce(*m_driver, record.nCom);
    if (const auto changes = m_settingChanges.find(record.nCom); changes != m_settingChanges.end())
        settings.changes = changes->second;
    if (!m_platform.RunConfigDialog(record, settings))
        return;
    if (settings.changes.empty())
        m_settingChanges.erase(record.nCom);
    else
        m_settingChanges[record.nCom] = std::move(settings.changes);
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
