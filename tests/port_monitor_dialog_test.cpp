// The window's port monitor against a stand-in port service that streams a watch: rows with
// the monitor's columns in the window's words, the date where the day changes, the times told
// as chosen, pause, clear, save, and a refusal said.

#include "lumo/ServicePaths.h"
#include "lumo/ServiceProtocol.h"
#include "ports/CPortMonitorDlg.h"
#include "res/Strings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace mavo {
namespace {

namespace fs = std::filesystem;

// Listens where the service would and answers one watch after the other, each with its
// lines: each stream but the last ends once its lines are sent, as a service that ends does;
// the last stays open until the window lets go, unless it is to end too.
class StandInService {
public:
    // The socket is bound and listening before the constructor returns, so a dialog started right
    // afterwards can connect even if the thread has not reached its accept yet.
    StandInService(const fs::path& runDirectory, std::vector<std::string> answers, bool lastEnds = false)
        : m_answers(std::move(answers)), m_lastEnds(lastEnds)
    {
        fs::create_directories(runDirectory);
        const std::string path = lumo::ControlSocketPath(runDirectory.string());
        // The zeroed structure supplies the terminator after the path, because std::string::copy
        // writes none itself.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, path.size());
        m_listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 1);
        // One connection is served per answer, in the order given. A test therefore has to bring
        // about as many connections as it supplies answers, or the thread stays in accept and the
        // destructor's join never returns.
        m_thread = std::thread([this] {
            for (std::size_t answer = 0; answer < m_answers.size(); ++answer) {
                const int client = ::accept(m_listener, nullptr, nullptr);
                // Zero-filled, with the last byte kept out of the recv below, so whatever arrives
                // can be stored as a terminated string.
                char request[64] = {};
                ::recv(client, request, sizeof request - 1, 0);
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_requests.push_back(request);
                }
                ::send(client, m_answers[answer].data(), m_answers[answer].size(), MSG_NOSIGNAL);
                char byte;
                // Earlier streams skip this wait and close at once. For the last one the recv
                // returns when the dialog closes its end, so the stream does not end while a test
                // still looks at the table.
                if (answer + 1 == m_answers.size() && !m_lastEnds)
                    ::recv(client, &byte, 1, 0);  // until the window lets go
                ::close(client);
            }
        });
    }
    StandInService(const fs::path& runDirectory, std::string lines)
        : StandInService(runDirectory, std::vector<std::string>{std::move(lines)})
    {
    }
    // The join returns only once the last stream is over, and that may wait for the dialog to
    // disconnect. The tests therefore destroy the dialog first, through an inner block or by
    // declaring it after the service.
    ~StandInService()
    {
        // The thread accepts on the listener, so it has to finish before the descriptor is closed.
        m_thread.join();
        ::close(m_listener);
    }
    // Returns a copy made under the lock, as the service thread may still be adding requests while
    // the test compares.
    std::vector<std::string> Requests() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    std::vector<std::string> m_answers;
    bool m_lastEnds;
    int m_listener = -1;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

// One event as the text the service would stream. The fields are time in seconds since the epoch,
// kind, bytes, and a number: the baud rate for Baud, the count of missing chunks for Lost. Results
// joined with + make up one stream.
std::string Event(lumo::WatchEvent event)
{
    std::string line;
    lumo::FormatWatchEvent(event, line);
    return line;
}

}  // namespace

// Qt Test runs each private slot as a test. Each one works in its own temporary folder named with
// the process id, so runs side by side do not meet on one socket. The time zone belongs to the
// whole process, so the tests that compare dates or clock times set it themselves.
class PortMonitorDialogTest : public QObject {
    Q_OBJECT

private slots:
    void rowsPauseClearAndSave();
    void rowsBeyondTheMostBeginWithTheirDate();
    void refusalIsSaid();
    void theWatchGoesOnAfterARestart();
    void aStopForGoodIsSaid();
    void anOlderServiceIsAskedForItsWatch();
};

// Four events become five rows: the baud rate gets none, and a date row precedes the first chunk
// and the first event after midnight. The POSIX zone CST-8 means eight hours ahead of UTC, which
// puts 1797436800 at exactly 00:00:00 on 17 December.
void PortMonitorDialogTest::rowsPauseClearAndSave()
{
    const fs::path folder = fs::temp_directory_path() / ("port_monitor_dialog_test_" + std::to_string(getpid()));
    fs::remove_all(folder);
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    using Kind = lumo::WatchEvent::Kind;
    // The watch starts at 23:59:50 and runs past midnight.
    StandInService service(folder / "run", Event({1797436790.0, Kind::Baud, {}, 9600}) +
                                               Event({1797436795.25, Kind::ToDevice, "AT\r", 0}) +
                                               Event({1797436799.999999, Kind::FromDevice, "OK\xff", 0}) +
                                               Event({1797436800.000001, Kind::Lost, {}, 3}));
    {
        CPortMonitorDlg dialog(5, (folder / "run").string());
        // The dialog lives on the stack, so Qt must not delete it when it closes.
        dialog.setAttribute(Qt::WA_DeleteOnClose, false);
        lumo::Reason error;
        QVERIFY2(dialog.Start(error), lumo::English(error).c_str());
        dialog.show();
        QTableWidget* table = dialog.Table();
        // Rows arrive through the event loop after Start has returned, so the check is repeated
        // until all five are there.
        QTRY_COMPARE(table->rowCount(), 5);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("端口监视 - COM5"));
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("2026-12-16 UTC+08:00"));
        QCOMPARE(table->columnSpan(0, 0), 4);
        // 1797436795.25 is 5.25 s after 23:59:50. The carriage return is 0d in the hex column and
        // a dot in the text column.
        const QStringList first{"23:59:55.250000", "发往设备", "41 54 0d", "AT."};
        for (int column = 0; column < 4; ++column)
            QCOMPARE(table->item(1, column)->text(), first[column]);
        QCOMPARE(table->item(2, 1)->text(), QStringLiteral("来自设备"));
        QCOMPARE(table->item(2, 2)->text(), QStringLiteral("4f 4b ff"));
        // The neighbours of this date row are only two microseconds apart, at .999999 before
        // midnight and .000001 after it, so rounding either time would move it to the wrong day.
        QCOMPARE(table->item(3, 0)->text(), QStringLiteral("2026-12-17 UTC+08:00"));
        QCOMPARE(table->item(4, 0)->text(), QStringLiteral("00:00:00.000001"));
        QCOMPARE(table->item(4, 3)->text(), QStringLiteral("丢失 3 段"));

        // The time told otherwise, on the rows already shown: since the start, since the row before.
        QComboBox* times = dialog.TimeStyleBox();
        QCOMPARE(times->accessibleName(), QStringLiteral("时间显示"));
        QCOMPARE(times->count(), 3);
        // The enum value serves as the index, so the entries of the box have to keep the order of
        // MonitorTimeStyle.
        times->setCurrentIndex(static_cast<int>(MonitorTimeStyle::Relative));
        // Counted from the baud event that opened the stream, not from the first visible row:
        // 795.25 - 790 = 5.25.
        QCOMPARE(table->item(1, 0)->text(), QStringLiteral("5.250000"));
        QCOMPARE(table->item(4, 0)->text(), QStringLiteral("10.000001"));
        times->setCurrentIndex(static_cast<int>(MonitorTimeStyle::Delta));
        // 799.999999 - 795.25 = 4.749999. The loss below is measured from this chunk, giving
        // 0.000002; the date row between them does not count as a row before, and keeps its text
        // in every style.
        QCOMPARE(table->item(2, 0)->text(), QStringLiteral("4.749999"));
        QCOMPARE(table->item(4, 0)->text(), QStringLiteral("0.000002"));
        QCOMPARE(table->item(3, 0)->text(), QStringLiteral("2026-12-17 UTC+08:00"));

        const fs::path saved = folder / "saved.txt";
        QVERIFY(dialog.SaveTo(QString::fromStdString(saved.string())));
        std::ifstream file(saved);
        QStringList lines;
        // Runs of spaces are collapsed, so the comparison does not depend on how the file pads its
        // columns.
        for (std::string line; std::getline(file, line);)
            lines << QString::fromStdString(line).simplified();
        // The file follows the time style chosen last, here the time since the row before; the
        // first chunk has none and is measured from the start of the watch. Directions are written
        // in the file's own English words, not the window's.
        QCOMPARE(lines, QStringList({"--- 2026-12-16 UTC+08:00 ---", "5.250000 to-device 41 54 0d |AT.|",
                                     "4.749999 from-device 4f 4b ff |OK.|", "--- 2026-12-17 UTC+08:00 ---",
                                     "0.000002 lost 3 chunks"}));

        dialog.PauseButton()->click();
        QCOMPARE(dialog.PauseButton()->text(), QStringLiteral("继续"));
        dialog.ClearButton()->click();
        QCOMPARE(table->rowCount(), 0);
    }
    // Changing the time style, saving, pausing and clearing sent nothing further: the service saw
    // a single request.
    QCOMPARE(service.Requests(), std::vector<std::string>{"follow COM5\n"});
    fs::remove_all(folder);
}

// The oldest rows make room, the date row among them; the rows kept still say their date first.
void PortMonitorDialogTest::rowsBeyondTheMostBeginWithTheirDate()
{
    const fs::path folder = fs::temp_directory_path() / ("port_monitor_dialog_most_" + std::to_string(getpid()));
    fs::remove_all(folder);
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    using Kind = lumo::WatchEvent::Kind;
    std::string events = Event({1797436790.0, Kind::Baud, {}, 9600});
    // Chunks come one millisecond apart, five more than the table holds. The times expected below
    // rest on a kMaxRows of 10000: the last chunk is number 10004, at 10.004 s. Changing the
    // constant means changing those texts.
    for (int chunk = 0; chunk < CPortMonitorDlg::kMaxRows + 5; ++chunk)
        events += Event({1797436800.0 + chunk / 1000.0, Kind::ToDevice, "x", 0});
    StandInService service(folder / "run", events);
    {
        CPortMonitorDlg dialog(5, (folder / "run").string());
        dialog.setAttribute(Qt::WA_DeleteOnClose, false);
        lumo::Reason error;
        QVERIFY2(dialog.Start(error), lumo::English(error).c_str());
        QTableWidget* table = dialog.Table();
        // An empty table gives row -1, for which item returns null; the empty string then lets the
        // wait below go on.
        const auto lastTime = [table] {
            const QTableWidgetItem* last = table->item(table->rowCount() - 1, 0);
            return last ? last->text() : QString();
        };
        // Waits for the last time and not for the row count, which reaches its limit before the
        // last chunks have come and then stands still.
        QTRY_COMPARE(lastTime(), QStringLiteral("16:00:10.004000"));
        QCOMPARE(table->rowCount(), CPortMonitorDlg::kMaxRows);
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("2026-12-16 UTC+00:00"));
        QCOMPARE(table->columnSpan(0, 0), 4);
        // The date row takes one of the 10000 places, leaving 9999 for chunks. Of 10005 the first
        // six, 0 to 5, are dropped, so the oldest one kept is at .006.
        QCOMPARE(table->item(1, 0)->text(), QStringLiteral("16:00:00.006000"));

        const fs::path saved = folder / "saved.txt";
        QVERIFY(dialog.SaveTo(QString::fromStdString(saved.string())));
        std::ifstream file(saved);
        std::string line;
        std::getline(file, line);
        QCOMPARE(QString::fromStdString(line), QStringLiteral("--- 2026-12-16 UTC+00:00 ---"));
    }
    fs::remove_all(folder);
}

void PortMonitorDialogTest::refusalIsSaid()
{
    const fs::path folder = fs::temp_directory_path() / ("port_monitor_dialog_refused_" + std::to_string(getpid()));
    fs::remove_all(folder);
    {
        // The refusal takes the place of a stream, and Start itself reports it by returning false.
        // The reason travels as a key with its argument "9", and Worded turns it into the window's
        // language.
        StandInService service(folder / "run", lumo::FormatChangeAnswer({lumo::ChangeAnswer::Kind::Refused,
                                                                         {text::kReasonNotMapped, {"9"}}}));
        CPortMonitorDlg dialog(9, (folder / "run").string());
        dialog.setAttribute(Qt::WA_DeleteOnClose, false);
        lumo::Reason error;
        QVERIFY(!dialog.Start(error));
        QCOMPARE(QString::fromStdString(lumo::Worded(error)), QStringLiteral("COM9 未映射"));
    }
    fs::remove_all(folder);
}

// The service restarts: a row says so and how long the port went unseen, and the rows of the
// new watch follow it.
void PortMonitorDialogTest::theWatchGoesOnAfterARestart()
{
    const fs::path folder = fs::temp_directory_path() / ("port_monitor_dialog_restart_" + std::to_string(getpid()));
    fs::remove_all(folder);
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    using Kind = lumo::WatchEvent::Kind;
    // The first stream closes after its Restarting event, and the second answers the dialog's new
    // connection. The gap runs from that event to the first event of the new stream: 791.625 -
    // 791.5 = 0.125 s.
    StandInService service(folder / "run", {Event({1797436790.0, Kind::Baud, {}, 9600}) +
                                                Event({1797436791.0, Kind::ToDevice, "AT\r", 0}) +
                                                Event({1797436791.5, Kind::Restarting, {}, 4242}),
                                            Event({1797436791.625, Kind::Baud, {}, 9600}) +
                                                Event({1797436792.0, Kind::FromDevice, "OK", 0})});
    {
        CPortMonitorDlg dialog(5, (folder / "run").string());
        dialog.setAttribute(Qt::WA_DeleteOnClose, false);
        lumo::Reason error;
        QVERIFY2(dialog.Start(error), lumo::English(error).c_str());
        QTableWidget* table = dialog.Table();
        QTRY_COMPARE(table->rowCount(), 4);
        QCOMPARE(table->item(1, 2)->text(), QStringLiteral("41 54 0d"));
        // The restart row bears the time at which the new stream begins, not the time the old one
        // ended.
        QCOMPARE(table->item(2, 0)->text(), QStringLiteral("15:59:51.625000"));
        QCOMPARE(table->item(2, 3)->text(), QStringLiteral("端口服务已重启：两次监视之间 0.125000 秒未见"));
        QCOMPARE(table->item(3, 1)->text(), QStringLiteral("来自设备"));
        QCOMPARE(table->item(3, 2)->text(), QStringLiteral("4f 4b"));
        // Once the new watch runs, the restart is told by its row alone and no message remains in
        // the state label.
        QVERIFY(dialog.StateLabel()->text().isEmpty());

        const fs::path saved = folder / "saved.txt";
        QVERIFY(dialog.SaveTo(QString::fromStdString(saved.string())));
        std::ifstream file(saved);
        QStringList lines;
        for (std::string line; std::getline(file, line);)
            lines << QString::fromStdString(line);
        // The third line, after the date and the chunk. Asking through value gives an empty string
        // if the file is shorter, so the comparison fails instead of reading past the list.
        QCOMPARE(lines.value(2), QStringLiteral("15:59:51.625000 --- 端口服务已重启：两次监视之间 0.125000 秒未见 ---"));
    }
    QCOMPARE(service.Requests(), std::vector<std::string>({"follow COM5\n", "follow COM5\n"}));
    fs::remove_all(folder);
}

void PortMonitorDialogTest::aStopForGoodIsSaid()
{
    const fs::path folder = fs::temp_directory_path() / ("port_monitor_dialog_stop_" + std::to_string(getpid()));
    fs::remove_all(folder);
    using Kind = lumo::WatchEvent::Kind;
    {
        // The last stream is made to end here, since the default would hold it open. Its final
        // event is Stopping and not Restarting, and the window then shows the stop in its state
        // label.
        StandInService service(folder / "run",
                               {Event({1797436790.0, Kind::Baud, {}, 9600}) + Event({1797436791.0, Kind::Stopping, {}, 0})},
                               true);
        CPortMonitorDlg dialog(5, (folder / "run").string());
        dialog.setAttribute(Qt::WA_DeleteOnClose, false);
        lumo::Reason error;
        QVERIFY2(dialog.Start(error), lumo::English(error).c_str());
        QTRY_COMPARE(dialog.StateLabel()->text(), QStringLiteral("端口服务已停止"));
        QCOMPARE(service.Requests().size(), 1u);
    }
    fs::remove_all(folder);
}

// A service older than the follow request answers it as unknown: its plain watch is asked for.
void PortMonitorDialogTest::anOlderServiceIsAskedForItsWatch()
{
    const fs::path folder = fs::temp_directory_path() / ("port_monitor_dialog_older_" + std::to_string(getpid()));
    fs::remove_all(folder);
    using Kind = lumo::WatchEvent::Kind;
    // The first connection gets only the unknown answer and is closed, so the second request has
    // to come over a new connection.
    StandInService service(folder / "run", {std::string(lumo::answer::kUnknown) + "\n",
                                            Event({1797436790.0, Kind::Baud, {}, 9600}) +
                                                Event({1797436791.0, Kind::ToDevice, "AT", 0})});
    {
        CPortMonitorDlg dialog(5, (folder / "run").string());
        dialog.setAttribute(Qt::WA_DeleteOnClose, false);
        lumo::Reason error;
        QVERIFY2(dialog.Start(error), lumo::English(error).c_str());
        // The date row and the one chunk; the baud event adds no row in a plain watch either.
        QTRY_COMPARE(dialog.Table()->rowCount(), 2);
        QCOMPARE(dialog.Table()->item(1, 2)->text(), QStringLiteral("41 54"));
    }
    QCOMPARE(service.Requests(), std::vector<std::string>({"follow COM5\n", "watch COM5\n"}));
    fs::remove_all(folder);
}

}  // namespace mavo

// Supplies main with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(mavo::PortMonitorDialogTest)
#include "port_monitor_dialog_test.moc"
