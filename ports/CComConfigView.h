#pragma once
// The port configuration window's form: the 256 COM ports in a list, and the configure,
// delete and save buttons, between the operator, the driver and the port logic.

#include "framework/CFormView.h"
#include "ports/CComConfigDoc.h"
#include "ports/CertificateLook.h"
#include "ports/ComConfigCore.h"

#include <functional>

class QAction;
class QPushButton;
class QTimer;

namespace mavo {

class CListCtrlEx;

class CComConfigView : public CFormView, private ComConfigPlatform {
    Q_OBJECT
public:
    // The driver may be null (its library is missing): the first paint then fails as a
    // failed initialisation does.
    CComConfigView(CComConfigDoc* document, LumoDriver* driver, QWidget* parent = nullptr);
    ~CComConfigView() override;

    CComConfigDoc* GetDocument() const { return static_cast<CComConfigDoc*>(CView::GetDocument()); }
    QAction* CommandAction(int commandId) const;
    QPushButton* Button(int controlId) const;
    CListCtrlEx* List() const { return m_list; }
    const ComConfigCore& Core() const { return m_core; }

    // The window is going: asks to save unsaved changes.
    void OnDestroy() override;
    // Unsaved changes are then dropped: nobody can be asked whether to save them.
    void OnEndSession() override { m_bSessionEnding = true; }

    void SetQuestionFunction(QuestionFunction ask) { m_ask = std::move(ask); }
    // How the settings dialog looks at a TLS device's certificate; without one it cannot.
    void SetCertificateLook(CertificateLook look) { m_look = std::move(look); }
    // What ends the program when the driver cannot be initialised; tests put their own.
    void SetExitFunction(std::function<void(int status)> exit) { m_exit = std::move(exit); }

private:
    // Initialises the driver and reads the ports.
    void OnInitialUpdate() override;
    void CreateControls();
    void CreateCommands();
    // Opens the live view of the selected mapped port.
    void OpenMonitor();

    // ComConfigPlatform
    std::uintptr_t WindowHandle() const override;
    void DriverInitFailed(const std::string& message) override;
    void SaveFailed(const std::string& reason) override;
    void AddListColumns() override;
    void AppendRow(const std::string& portName) override;
    void SetRowTexts(int row, const std::array<std::string, 4>& texts) override;
    void SetLinkText(int row, const std::string& text) override;
    void SelectRow(int row) override;
    int SelectedRow() const override;
    void EnableButton(int controlId, bool enable) override;
    void UpdateCommandStates() override;
    bool RunConfigDialog(SPortRecord& record, SettingsDraft& settings) override;
    bool AskSaveChanges() override;

    CListCtrlEx* m_list = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_configureButton = nullptr;
    QAction* m_configureAction = nullptr;
    QAction* m_deleteAction = nullptr;
    QAction* m_saveAction = nullptr;
    QAction* m_aboutAction = nullptr;
    QAction* m_monitorAction = nullptr;
    QTimer* m_linkRefresh = nullptr;
    QuestionFunction m_ask;
    CertificateLook m_look;
    std::function<void(int status)> m_exit;
    bool m_bSessionEnding = false;
    ComConfigCore m_core;
};

}  // namespace mavo
