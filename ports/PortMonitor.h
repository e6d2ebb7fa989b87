#pragma once
// What a port monitor shows, from the events of a port's watch stream: a row for each chunk,
// or for each Modbus RTU frame when asked (framed at the port's baud rate as the application
// changes it), a row for what was lost, and one where the watch goes on after a restart of the
// port service. The same rows for `mavo monitor` and the window.

#include "lumo/ServiceProtocol.h"
#include "ports/ModbusFrames.h"
#include "ports/MonitorLines.h"
#include "ports/MonitorTimes.h"

#include <optional>
#include <string>
#include <vector>

namespace mavo {

class PortMonitor {
public:
    struct Row {
        LineTime time{};  // the service's, as the stream told it
        std::string direction;
        std::string hex;
        std::string text;  // the printable bytes, or for a frame what it means
        std::string line;  // the whole row in the monitor's format (a text line without its time)
        std::uint64_t lost = 0;  // a row that says chunks were lost: how many
    };

    // Without `columns` a row has its line alone (a program reading lines needs no more).
    PortMonitor(MonitorFormat format, bool modbus, bool columns = true);

    // One event of the stream; the rows it completes are appended.
    void Take(const lumo::WatchEvent& event, std::vector<Row>& rows);
    // Bytes of the stream as read, in any pieces: each whole event is taken. False once they
    // are no watch stream (nothing more is taken then).
    bool TakeStream(std::string_view bytes, std::vector<Row>& rows);
    // When the frame being gathered is over if nothing follows, in the stream's seconds.
    std::optional<double> Deadline() const;
    // The frame being gathered, once `now` (the stream's seconds) has passed its deadline.
    void Flush(double now, std::vector<Row>& rows);
    // The frame being gathered, at the end of the stream.
    void Finish(std::vector<Row>& rows);
    // The service's word on why the stream ended (Restarting or Stopping), once it said one.
    const std::optional<lumo::WatchEvent>& Said() const { return m_said; }
    // A new stream after the service restarted, `first` its first event, the port not seen for
    // `unseen` before it: the row that says so, and the new stream taken from here on.
    void Resume(const lumo::WatchEvent& first, LineTime unseen, std::vector<Row>& rows);

private:
    Row FrameRow(const ModbusFrame& frame) const;

    MonitorFormat m_format;
    bool m_columns;
    std::optional<ModbusFramer> m_framer;
    lumo::WatchStreamReader m_stream;
    std::optional<lumo::WatchEvent> m_said;
};

}  // namespace mavo
