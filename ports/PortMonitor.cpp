#include "ports/PortMonitor.h"

#include <utility>

namespace mavo {
namespace {

// The baud rate to frame at before the application has set any.
constexpr unsigned kAssumedBaud = 9600;

// The stream's events come up to kWatchLatency after they happened (and a little more when the
// service is busy): a frame is over once its silence has lasted that much longer, or a piece of
// it still on its way would be shown as a frame of its own.
constexpr LineTime kLateness = 2 * std::chrono::duration_cast<LineTime>(lumo::kWatchLatency);

}  // namespace

PortMonitor::PortMonitor(MonitorFormat format, bool modbus, bool columns) : m_format(format), m_columns(columns)
{
    if (modbus)
        m_framer.emplace(kAssumedBaud);
}

void PortMonitor::Take(const lumo::WatchEvent& event, std::vector<Row>& rows)
{
    const LineTime time = StreamLineTime(event.time);
    switch (event.kind) {
    case lumo::WatchEvent::Kind::Baud:
        if (m_framer && event.number > 0)
            m_framer->SetLine(static_cast<unsigned>(event.number));
        return;
    case lumo::WatchEvent::Kind::Lost:
        // What was lost may be the rest of the frame being gathered: it ends here, before the
        // loss is told, so that rows stay in the order of their times.
        if (m_framer)
            if (const auto frame = m_framer->Finish())
                rows.push_back(FrameRow(*frame));
        rows.push_back({time, {}, {}, {}, MonitorLostLine(m_format, time, event.number), event.number});
        return;
    case lumo::WatchEvent::Kind::Restarting:
    case lumo::WatchEvent::Kind::Stopping:
        m_said = event;
        return;
    case lumo::WatchEvent::Kind::ToDevice:
    case lumo::WatchEvent::Kind::FromDevice:
        break;
    }
    const LineDirection direction =
        event.kind == lumo::WatchEvent::Kind::ToDevice ? LineDirection::ToDevice : LineDirection::FromDevice;
    if (m_framer) {
        for (const ModbusFrame& frame : m_framer->Push(direction, event.data, time))
            rows.push_back(FrameRow(frame));
        return;
    }
    Row row;
    row.time = time;
    row.line = MonitorChunkLine(m_format, time, direction, event.data);
    if (m_columns) {
        row.direction = MonitorDirectionName(direction);
        row.hex = MonitorHex(event.data);
        row.text = MonitorPrintable(event.data);
    }
    rows.push_back(std::move(row));
}

bool PortMonitor::TakeStream(std::string_view bytes, std::vector<Row>& rows)
{
    m_stream.Append(bytes);
    while (const auto event = m_stream.Next())
        Take(*event, rows);
    return !m_stream.Broken();
}

PortMonitor::Row PortMonitor::FrameRow(const ModbusFrame& frame) const
{
    if (!m_columns)
        return {frame.time, {}, {}, {}, MonitorFrameLine(m_format, frame)};
    return {frame.time, std::string(MonitorDirectionName(frame.direction)), MonitorHex(frame.bytes),
            frame.summary, MonitorFrameLine(m_format, frame)};
}

std::optional<double> PortMonitor::Deadline() const
{
    if (!m_framer)
        return std::nullopt;
    const auto deadline = m_framer->Deadline();
    return deadline ? std::optional<double>(static_cast<double>((*deadline + kLateness).count()) / 1e6)
                    : std::nullopt;
}

void PortMonitor::Flush(double now, std::vector<Row>& rows)
{
    if (!m_framer)
        return;
    if (const auto frame = m_framer->Flush(StreamLineTime(now) - kLateness))
        rows.push_back(FrameRow(*frame));
}

void PortMonitor::Finish(std::vector<Row>& rows)
{
    if (!m_framer)
        return;
    if (const auto frame = m_framer->Finish())
        rows.push_back(FrameRow(*frame));
}

void PortMonitor::Resume(const lumo::WatchEvent& first, LineTime unseen, std::vector<Row>& rows)
{
    // What the old stream left unread is no part of the new one.
    m_stream = {};
    m_said.reset();
    const LineTime time = StreamLineTime(first.time);
    Row row{time, {}, {}, {}, MonitorRestartLine(m_format, time, unseen)};
    if (m_columns)
        row.text = MonitorRestartWords(unseen);
    rows.push_back(std::move(row));
    Take(first, rows);
}

}  // namespace mavo
