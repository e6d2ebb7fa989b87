#pragma once
// The live view of what crosses one mapped port: the port monitor's columns (time, direction,
// hex, text), a row with the date where the day changes, with pause, clear and save to a text
// file, Modbus RTU frames on request, and the time told as the time of day or as seconds since
// the start or since the row before.
// Reads the port service's watch without ever holding the port up: a view that falls behind
// loses rows and says how many. Follows the port through restarts of the service, with a row
// where it went on; says so when the service stops for good.

#include "lumo/Reason.h"
#include "ports/PortMonitor.h"
#include "ports/WatchFollower.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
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
    // What became of the watch, when it did not go on: why it ended or could not be had.
    QLabel* StateLabel() const { return m_state; }
    // Its choices in the order of MonitorTimeStyle.
    QComboBox* TimeStyleBox() const { return m_timeStyle; }
    // Writes every row kept as text lines, times as shown, the date first. False when the file
    // cannot be written.
    bool SaveTo(const QString& path) const;
    // Where Save asks to write; tests put their own.
    void SetSavePathFunction(std::function<QString(QWidget*)> ask) { m_askPath = std::move(ask); }

private:
    // A row of the table: a date, or a line of the monitor with what its time is told from.
    struct Kept {
        std::string date;  // a date row's alone
        LineTime time{};
        LineTime previous{};
        std::string line;  // as saved, after its time
    };

    void OnReadable();
    // The stream ended: the watch is asked for again, paced, until the service is back or gone.
    void OnEnded();
    void AskAgain();
    // Reads the new watch's stream from `fd`.
    void Read(int fd);
    void Show(std::vector<PortMonitor::Row>& rows);
    // A row that says the date, spanning the table, before row `at`.
    void PlaceDate(int at, const std::string& date);
    void TellTimes(MonitorTimeStyle style);
    void Restart();

    int m_com;
    std::string m_runDirectory;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_frameEnd = nullptr;
    QTimer* m_askAgain = nullptr;
    PortMonitor m_monitor{MonitorFormat::Text, false};
    WatchFollower m_follower;
    // From the first watch's start; a restart for framing goes on with it.
    std::optional<MonitorTimeline> m_timeline;
    std::vector<Kept> m_kept;  // one a table row
    bool m_bPaused = false;
    QTableWidget* m_table = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_save = nullptr;
    QCheckBox* m_modbus = nullptr;
    QComboBox* m_timeStyle = nullptr;
    QLabel* m_state = nullptr;
    std::function<QString(QWidget*)> m_askPath;
};

}  // namespace mavo
