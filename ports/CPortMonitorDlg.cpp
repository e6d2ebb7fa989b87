#include "ports/CPortMonitorDlg.h"

#include "common/ComName.h"
#include "common/Substitute.h"
#include "common/Translation.h"
#include "common/Utf8.h"
#include "lumo/ServiceClient.h"
#include "res/Strings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <unistd.h>

namespace mavo {
namespace {

// A direction other than these two gives an empty cell, not the raw word.
QString Words(const std::string& direction)
{
    if (direction == "to-device")
        return TrQ(text::kMonitorToDevice);
    if (direction == "from-device")
        return TrQ(text::kMonitorFromDevice);
    return {};
}

}  // namespace

CPortMonitorDlg::CPortMonitorDlg(int com, std::string runDirectory, QWidget* parent)
    : QDialog(parent), m_com(com), m_runDirectory(std::move(runDirectory)),
      m_askPath([](QWidget* owner) { return QFileDialog::getSaveFileName(owner); })
{
    setWindowTitle(QString::fromStdString(Substitute(Tr(text::kMonitorTitle), {mavo::ComName(com)})));
    setAttribute(Qt::WA_DeleteOnClose);
    m_table = new QTableWidget(0, 4, this);
    m_table->setAccessibleName(windowTitle());
    m_table->setHorizontalHeaderLabels({TrQ(text::kMonitorTime), TrQ(text::kMonitorDirection), TrQ(text::kMonitorHex),
                                        TrQ(text::kMonitorText)});
    m_table->verticalHeader()->hide();
    // A fixed row height: measuring each added row would make a busy port's view crawl.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setColumnWidth(0, 150);
    m_table->setColumnWidth(1, 80);
    m_table->setColumnWidth(2, 300);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);

    m_pause = new QPushButton(TrQ(text::kMonitorPause), this);
    m_clear = new QPushButton(TrQ(text::kMonitorClear), this);
    m_save = new QPushButton(TrQ(text::kMonitorSave), this);
    m_modbus = new QCheckBox(TrQ(text::kMonitorModbus), this);
    m_timeStyle = new QComboBox(this);
    m_timeStyle->addItems(
        {TrQ(text::kMonitorTimeClock), TrQ(text::kMonitorTimeRelative), TrQ(text::kMonitorTimeDelta)});
    m_timeStyle->setAccessibleName(TrQ(text::kMonitorTimeStyle));
    auto* timeLabel = new QLabel(TrQ(text::kMonitorTimeStyle), this);
    timeLabel->setBuddy(m_timeStyle);
    m_state = new QLabel(this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_pause);
    buttons->addWidget(m_clear);
    buttons->addWidget(m_save);
    buttons->addWidget(m_modbus);
    buttons->addWidget(timeLabel);
    buttons->addWidget(m_timeStyle);
    buttons->addStretch();
    buttons->addWidget(m_state);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    layout->addLayout(buttons);
    resize(760, 420);

    connect(m_pause, &QPushButton::clicked, this, [this] {
        m_bPaused = !m_bPaused;
        m_pause->setText(TrQ(m_bPaused ? text::kMonitorResume : text::kMonitorPause));
    });
    connect(m_clear, &QPushButton::clicked, this, [this] {
        m_table->setRowCount(0);
        m_kept.clear();
        if (m_timeline)
            m_timeline->SayDateAgain();
    });
    connect(m_save, &QPushButton::clicked, this, [this] {
        if (const QString path = m_askPath(this); !path.isEmpty())
            SaveTo(path);
    });
    connect(m_modbus, &QCheckBox::toggled, this, [this] { Restart(); });
    connect(m_timeStyle, &QComboBox::currentIndexChanged, this,
            [this](int index) { TellTimes(static_cast<MonitorTimeStyle>(index)); });
    m_frameEnd = new QTimer(this);
    m_frameEnd->setSingleShot(true);
    connect(m_frameEnd, &QTimer::timeout, this, [this] {
        std::vector<PortMonitor::Row> rows;
        m_monitor.Flush(lumo::WatchTime(), rows);
        Show(rows);
    });
    m_askAgain = new QTimer(this);
    m_askAgain->setSingleShot(true);
    connect(m_askAgain, &QTimer::timeout, this, [this] { AskAgain(); });
}

CPortMonitorDlg::~CPortMonitorDlg()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CPortMonitorDlg::Start(lumo::Reason& error)
{
    lumo::WatchEvent first;
    const int fd = lumo::OpenWatch(m_runDirectory, m_com, first, error);
    if (fd < 0)
        return false;
    // The first event is the service's time when the watch began: the monitor's start.
    if (!m_timeline)
        m_timeline.emplace(static_cast<MonitorTimeStyle>(m_timeStyle->currentIndex()), StreamLineTime(first.time));
    std::vector<PortMonitor::Row> rows;
    m_monitor.Take(first, rows);
    Read(fd);
    return true;
}

void CPortMonitorDlg::Read(int fd)
{
    m_state->clear();
    m_fd = fd;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { OnReadable(); });
}

// Framing is chosen for what comes next: the watch starts again, with the port's baud rate.
// While the service is away, the watch asked for again comes with it.
void CPortMonitorDlg::Restart()
{
    m_monitor = PortMonitor(MonitorFormat::Text, m_modbus->isChecked());
    if (m_askAgain->isActive())
        return;
    delete m_notifier;
    m_notifier = nullptr;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    lumo::Reason error;
    if (!Start(error))
        m_state->setText(QString::fromStdString(Substitute(Tr(text::kMonitorFailed), {lumo::Worded(error)})));
}

void CPortMonitorDlg::OnEnded()
{
    delete m_notifier;
    m_notifier = nullptr;
    ::close(m_fd);
    m_fd = -1;
    std::vector<PortMonitor::Row> rows;
    m_monitor.Finish(rows);
    Show(rows);
    m_follower.Ended(m_monitor.Said(), lumo::WatchTime(), WatchFollower::Clock::now());
    AskAgain();
}

void CPortMonitorDlg::AskAgain()
{
    const auto next = m_follower.NextAsk();
    if (!next) {
        m_state->setText(QString::fromStdString(m_follower.GoneWords()));
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - WatchFollower::Clock::now());
    if (wait.count() > 0) {
        m_askAgain->start(wait);
        return;
    }
    lumo::WatchEvent first;
    lumo::Reason error;
    const int fd = lumo::OpenWatch(m_runDirectory, m_com, first, error);
    if (fd >= 0) {
        std::vector<PortMonitor::Row> rows;
        m_monitor.Resume(first, m_follower.Resumed(first), rows);
        Show(rows);
        Read(fd);
    } else if (lumo::NoServiceAnswered(error)) {
        m_follower.Unanswered(WatchFollower::Clock::now());
        AskAgain();
    } else {
        m_state->setText(QString::fromStdString(Substitute(Tr(text::kMonitorFailed), {lumo::Worded(error)})));
    }
}

void CPortMonitorDlg::OnReadable()
{
    char buffer[65536];
    const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
    std::vector<PortMonitor::Row> rows;
    if (got <= 0) {
        OnEnded();
        return;
    }
    const bool readable = m_monitor.TakeStream(std::string_view(buffer, static_cast<std::size_t>(got)), rows);
    Show(rows);
    if (!readable) {
        m_notifier->setEnabled(false);
        m_state->setText(QString::fromStdString(
            Substitute(Tr(text::kMonitorFailed), {"the port service's watch stream is unreadable"})));
        return;
    }
    if (const auto deadline = m_monitor.Deadline())
        m_frameEnd->start(lumo::MillisecondsUntil(*deadline));
}

void CPortMonitorDlg::Show(std::vector<PortMonitor::Row>& rows)
{
    // Rows that arrive during a pause are dropped, not queued, since the callers' vectors are
    // local; resuming shows only what comes afterwards.
    if (m_bPaused || rows.empty())
        return;
    m_table->setUpdatesEnabled(false);
    for (const PortMonitor::Row& row : rows) {
        const MonitorTimeline::Stamp stamp = m_timeline->Next(row.time);
        if (!stamp.date.empty())
            PlaceDate(m_table->rowCount(), stamp.date);
        // Counted after the date row went in, so the line lands below its date.
        const int at = m_table->rowCount();
        m_table->insertRow(at);
        const QString cells[] = {
            QString::fromStdString(stamp.time), Words(row.direction), QString::fromStdString(row.hex),
            row.lost ? QString::fromStdString(Substitute(Tr(text::kMonitorLost), {std::to_string(row.lost)}))
                     : QString::fromStdString(row.text)};
        for (int column = 0; column < 4; ++column)
            m_table->setItem(at, column, new QTableWidgetItem(cells[column]));
        // Keeping stamp.previous with the row lets the time since the row before be told even
        // after that row was trimmed.
        m_kept.push_back({{}, row.time, stamp.previous, row.line});
    }
    // With 10003 rows the excess is 3. If entry 3 is a date, rows 0 to 2 go and 10000 stay. If it
    // is a line, the excess becomes 4, and a date placed above the remaining 9999 makes 10000
    // again; when entry 4 is itself a date, none is added and 9999 stay.
    int excess = m_table->rowCount() - kMaxRows;
    if (excess > 0) {
        // The rows left begin with their date: where they would not, a row more makes room for it.
        if (m_kept[excess].date.empty())
            ++excess;
        for (int i = 0; i < excess; ++i)
            m_table->removeRow(0);
        m_kept.erase(m_kept.begin(), m_kept.begin() + excess);
        if (m_kept.front().date.empty())
            PlaceDate(0, MonitorDateText(m_kept.front().time));
    }
    m_table->setUpdatesEnabled(true);
    m_table->scrollToBottom();
    rows.clear();
}

// Inserts at the same index in the table and in m_kept. The non-empty date is what marks the entry
// as a date row for TellTimes, SaveTo and the trimming in Show.
void CPortMonitorDlg::PlaceDate(int at, const std::string& date)
{
    m_table->insertRow(at);
    m_table->setItem(at, 0, new QTableWidgetItem(QString::fromStdString(date)));
    m_table->setSpan(at, 0, 1, m_table->columnCount());
    m_kept.insert(m_kept.begin() + at, Kept{date, {}, {}, {}});
}

// Before Start there is neither a timeline nor a row to retell; Start reads the style from the
// combo box itself.
void CPortMonitorDlg::TellTimes(MonitorTimeStyle style)
{
    if (!m_timeline)
        return;
    m_timeline->SetStyle(style);
    for (std::size_t row = 0; row < m_kept.size(); ++row) {
        const Kept& kept = m_kept[row];
        if (kept.date.empty())
            m_table->item(static_cast<int>(row), 0)->setText(QString::fromStdString(
                MonitorTimeText(style, kept.time, m_timeline->Start(), kept.previous)));
    }
}

// Works the times out again from m_kept in the current style, so the file agrees with the table.
// The timeline is read for line rows alone, and those exist only once Start has set it. An
// existing file is replaced.
bool CPortMonitorDlg::SaveTo(const QString& path) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    std::string text;
    for (const Kept& kept : m_kept) {
        text += kept.date.empty() ? MonitorTimedLine(MonitorTimeText(m_timeline->Style(), kept.time,
                                                                     m_timeline->Start(), kept.previous),
                                                     kept.line)
                                  : MonitorDateLine(kept.date);
        text += '\n';
    }
    file.write(text.data(), static_cast<qint64>(text.size()));
    return file.error() == QFileDevice::NoError;
}

}  // namespace mavo
