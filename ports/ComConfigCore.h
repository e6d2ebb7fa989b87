#pragma once
// What the port configuration window does, without a window: the port table, its three
// command flags, and how clicks, commands and closing change them.

#include "ports/AdvancedSettings.h"
#include "ports/LumoDriver.h"
#include "ports/PortTable.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mavo {

// Everything the port window's logic asks of its window.
class ComConfigPlatform {
public:
    virtual ~ComConfigPlatform() = default;

    virtual std::uintptr_t WindowHandle() const = 0;
    // Shows the failure (see DriverInitFailureText) and ends the program with status 1; does not
    // return in the program.
    virtual void DriverInitFailed(const std::string& message) = 0;
    virtual void AddListColumns() = 0;
    virtual void AppendRow(const std::string& portName) = 0;
    virtual void SetRowTexts(int row, const std::array<std::string, 4>& texts) = 0;
    // The link state column, after the specified ones; its cell's tip is LinkTip's.
    virtual void SetLinkText(int row, const std::string& text) = 0;
    virtual void SelectRow(int row) = 0;
    virtual int SelectedRow() const = 0;
    virtual void EnableButton(int controlId, bool enable) = 0;
    // The command flags changed: menu items must follow them.
    virtual void UpdateCommandStates() = 0;
    // The settings dialog on one record and the port's other settings: true when it answered
    // OK (and wrote both).
    virtual bool RunConfigDialog(SPortRecord& record, SettingsDraft& settings) = 0;
    // "Save the changes?": true for Yes.
    virtual bool AskSaveChanges() = 0;
    // The driver did not make a change (the machine's port service refused it): says why.
    virtual void SaveFailed(const std::string& reason) = 0;
};

class ComConfigCore {
public:
    // The driver is null when its library could not be loaded: that is a failed initialisation.
    ComConfigCore(ComConfigPlatform& platform, LumoDriver* driver);

    // The first paint; later calls do nothing.
    void OnFirstPaint();
    // A click or double-click whose position lies on the label of `row`, or on none (-1).
    void OnClick(int row);
    void OnDoubleClick(int row);
    void Configure();
    void Delete();
    void Save();
    // The window is going: offer to save what is unsaved.
    void OnDestroy();
    // Asks the port service how each mapped port's link is, and shows it.
    void RefreshLinkStates();
    // The link cell's tip: the link, what the service counted and each setting in force with
    // where it comes from, asked for when someone looks.
    std::string LinkTip(int row);

    bool IsInitialized() const { return m_bInitialized; }
    bool CanConfigure() const { return m_bCanConfigure; }
    // The selected port, when it is mapped as saved: what a port monitor can watch.
    std::optional<int> MonitorablePort() const;
    bool CanDelete() const { return m_bCanDelete; }
    bool IsUnsaved() const { return m_bUnsaved; }
    const PortTable& Ports() const { return m_ports; }

private:
    void EditPort(int row);
    void UpdateRow(const SPortRecord& record);
    void UpdateCommandStates(std::int32_t state);
    void SetCanConfigure(bool can);
    void SetCanDelete(bool can);
    void SetUnsaved(bool unsaved);
    bool IsRow(int row) const { return row >= 0 && row < static_cast<int>(m_ports.size()); }

    ComConfigPlatform& m_platform;
    LumoDriver* m_driver;
    PortTable m_ports;
    std::vector<std::string> m_linkTexts;  // as shown, so only changes reach the window
    std::vector<std::string> m_linkTips;   // the link and its counters, as last told
    std::map<int, SettingChanges> m_settingChanges;  // by COM number, not saved yet
    bool m_bInitialized = false;
    bool m_bCanConfigure = false;
    bool m_bCanDelete = false;
    bool m_bUnsaved = false;
};

}  // namespace mavo
