#pragma once
// The live view of what crosses one mapped port: the port monitor's columns (time, direction,
// hex, text), with pause, clear and save to a text file, and Modbus RTU frames on request.
// Reads the port service's watch without ever holding the port up: a view that falls behind
// loses rows and says how many.

#include "lumo/Reason.h"
#include "ports/PortMonitor.h"

#include <QDialog>

#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;
class QSocketNotifier;
class QTableWidget;
class QTimer;

namespace mavo {

class CPortMonitorDlg : public QDialog {
    Q_OBJECT
public:
    // The most rows kept; older ones make room.
    static constexpr int kMaxRows = 10000;

    CPortMonitorDlg(int com, std::string runDirectory, QWidget* parent = nullptr);
    ~CPortMonitorDlg() override;

    // Starts watching. False with the service's reason when the port cannot be watched.
    bool Start(lumo::Reason& error);

    QTableWidget* Table() const { return m_table; }
    QPushButton* PauseButton() const { return m_pause; }
    QPushButton* ClearButton() const { return m_clear; }
    QCheckBox* ModbusBox() const { return m_modbus; }
    // Writes every row kept as text lines. False when the file cannot be written.
    bool SaveTo(const QString& path) const;
    // Where Save asks to write; tests put their own.
    void SetSavePathFunction(std::function<QString(QWidget*)> ask) { m_askPath = std::move(ask); }

private:
    void OnReadable();
    void Show(std::vector<PortMonitor::Row>& rows);
    void Restart();

    int m_com;
    std::string m_runDirectory;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_frameEnd = nullptr;
    PortMonitor m_monitor{MonitorFormat::Text, false};
    std::vector<std::string> m_lines;  // as saved
    bool m_bPaused = false;
    QTableWidget* m_table = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_save = nullptr;
    QCheckBox* m_modbus = nullptr;
    QLabel* m_state = nullptr;
    std::function<QString(QWidget*)> m_askPath;
};

}  // namespace mavo
