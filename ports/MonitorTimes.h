#pragma once
// How a port monitor tells a person when each line happened: the time of day (local, to the
// microsecond), or the seconds since the monitor started or since the line before, as protocol
// analysers offer; and the date, said before the first line and again where the day (or the
// offset from UTC) changes.
// Every time is the port service's own (the watch stream's), never the clock of the monitor,
// which sees the events up to a batch late.

#include "ports/ModbusFrames.h"

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace mavo {

enum class MonitorTimeStyle { Clock, Relative, Delta };

// "clock", "relative", "delta": the words of `mavo monitor --time`.
std::optional<MonitorTimeStyle> ParseMonitorTimeStyle(std::string_view word);

// A watch stream's seconds since the epoch, to the nearest microsecond. A time no service
// could have written (not a number, or past the year 5000) is held at that bound.
LineTime StreamLineTime(double seconds);

// The time of day where the monitor runs (TZ): "16:12:11.751316".
std::string MonitorClockText(LineTime time);
// The date there with its offset from UTC: "2026-12-16 UTC+08:00".
std::string MonitorDateText(LineTime time);
// A line's time as `style` tells it; `previous` is the line before's (the start's for the first).
// Relative and delta are seconds with six decimals, negative when the service's clock stepped back.
std::string MonitorTimeText(MonitorTimeStyle style, LineTime time, LineTime start, LineTime previous);

// The text lines: the date's own line, and a line with its time in front.
std::string MonitorDateLine(std::string_view date);                        // "--- 2026-12-16 UTC+08:00 ---"
std::string MonitorTimedLine(std::string_view time, std::string_view body);  // "16:12:11.751316 to-device ..."

// The times of a monitor's lines, one after the other.
class MonitorTimeline {
public:
    struct Stamp {
        std::string date;   // MonitorDateText when this line begins a day (or an offset, or the
                            // timeline); else empty
        std::string time;   // MonitorTimeText
        LineTime previous;  // what a delta counts from
    };

    MonitorTimeline(MonitorTimeStyle style, LineTime start);

    Stamp Next(LineTime time);
    // The next line says its date again, as the first line of a page does.
    void SayDateAgain() { m_lastDate.clear(); }
    void SetStyle(MonitorTimeStyle style) { m_style = style; }
    MonitorTimeStyle Style() const { return m_style; }
    LineTime Start() const { return m_start; }

private:
    MonitorTimeStyle m_style;
    LineTime m_start;
    LineTime m_previous;
    std::string m_lastDate;
    // The local time of the last whole second seen: a busy port's lines share their second, and
    // the system's conversion costs more than the rest of a line's time.
    std::optional<std::time_t> m_second;
    std::string m_secondClock;
    std::string m_secondDate;
};

}  // namespace mavo
