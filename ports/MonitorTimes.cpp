/*
 * Turns microsecond times into the text in front of a monitor's lines and into the date lines
 * between them. Split parts a time into whole second and fraction, and DescribeSecond makes local
 * clock and date of the second. MonitorTimeline keeps the last second converted, the last date
 * said and the previous line's time, so Next has to be called once a line, in the order shown.
 */
#include "ports/MonitorTimes.h"

#include "common/SecondsText.h"

#include <cmath>

namespace mavo {
namespace {

constexpr long long kMicrosPerSecond = 1'000'000;
// The year 5138: far past any service's clock, and well inside what the system converts.
constexpr double kLatestSeconds = 1e11;

struct SplitTime {
    std::time_t second;
    long long micros;  // after it, 0 to 999999 also before 1970
};

// Division truncates toward zero, so a time before 1970 leaves a negative remainder: -1 µs gives
// second 0 and -1, corrected here to second -1 and 999999.
SplitTime Split(LineTime time)
{
    long long second = time.count() / kMicrosPerSecond;
    long long micros = time.count() % kMicrosPerSecond;
    if (micros < 0) {
        micros += kMicrosPerSecond;
        --second;
    }
    return {static_cast<std::time_t>(second), micros};
}

// Pads with zeros and drops digits beyond width: 42 at width 6 is "000042". The value must not be
// negative and width must not exceed the 8-byte buffer.
void AppendDigits(std::string& out, long long value, int width)
{
    char digits[8];
    for (int at = width - 1; at >= 0; --at, value /= 10)
        digits[at] = static_cast<char>('0' + value % 10);
    out.append(digits, static_cast<std::size_t>(width));
}

// A second's local time of day ("16:12:11") and date ("2026-12-16 UTC+08:00").
void DescribeSecond(std::time_t second, std::string& clock, std::string& date)
{
    std::tm local{};
    ::localtime_r(&second, &local);
    clock.clear();
    AppendDigits(clock, local.tm_hour, 2);
    clock += ':';
    AppendDigits(clock, local.tm_min, 2);
    clock += ':';
    AppendDigits(clock, local.tm_sec, 2);
    date = std::to_string(local.tm_year + 1900) + '-';
    AppendDigits(date, local.tm_mon + 1, 2);
    date += '-';
    AppendDigits(date, local.tm_mday, 2);
    const long offsetMinutes = local.tm_gmtoff / 60;
    // The sign is written apart because / and % on a negative offset would hand AppendDigits
    // negative values: -210 minutes reads "UTC-03:30".
    const long magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    date += offsetMinutes < 0 ? " UTC-" : " UTC+";
    AppendDigits(date, magnitude / 60, 2);
    date += ':';
    AppendDigits(date, magnitude % 60, 2);
}

std::string ClockText(const std::string& secondClock, long long micros)
{
    std::string text = secondClock + '.';
    AppendDigits(text, micros, 6);
    return text;
}

std::string SecondsText(LineTime span)
{
    std::string text;
    AppendSeconds(text, span.count());
    return text;
}

}  // namespace

std::optional<MonitorTimeStyle> ParseMonitorTimeStyle(std::string_view word)
{
    if (word == "clock")
        return MonitorTimeStyle::Clock;
    if (word == "relative")
        return MonitorTimeStyle::Relative;
    if (word == "delta")
        return MonitorTimeStyle::Delta;
    return std::nullopt;
}

LineTime StreamLineTime(double seconds)
{
    // Written as a negated range so that NaN, which fails every comparison, is caught too; it ends
    // at the lower bound. The bound times 1e6 is 1e17, which fits 64 bits.
    if (!(seconds > -kLatestSeconds && seconds < kLatestSeconds))
        seconds = seconds > 0 ? kLatestSeconds : -kLatestSeconds;
    return LineTime(std::llround(seconds * 1e6));
}

std::string MonitorClockText(LineTime time)
{
    const SplitTime split = Split(time);
    std::string clock, date;
    DescribeSecond(split.second, clock, date);
    return ClockText(clock, split.micros);
}

std::string MonitorDateText(LineTime time)
{
    std::string clock, date;
    DescribeSecond(Split(time).second, clock, date);
    return date;
}

std::string MonitorTimeText(MonitorTimeStyle style, LineTime time, LineTime start, LineTime previous)
{
    switch (style) {
    case MonitorTimeStyle::Clock:
        return MonitorClockText(time);
    case MonitorTimeStyle::Relative:
        return SecondsText(time - start);
    case MonitorTimeStyle::Delta:
        return SecondsText(time - previous);
    }
    return {};
}

std::string MonitorDateLine(std::string_view date)
{
    return "--- " + std::string(date) + " ---";
}

std::string MonitorTimedLine(std::string_view time, std::string_view body)
{
    std::string line;
    line.reserve(time.size() + 1 + body.size());
    return line.append(time).append(1, ' ').append(body);
}

MonitorTimeline::MonitorTimeline(MonitorTimeStyle style, LineTime start)
    : m_style(style), m_start(start), m_previous(start)
{
}

MonitorTimeline::Stamp MonitorTimeline::Next(LineTime time)
{
    const SplitTime split = Split(time);
    // An empty m_second differs from any value, so the first call always converts.
    if (split.second != m_second) {
        DescribeSecond(split.second, m_secondClock, m_secondDate);
        m_second = split.second;
    }
    Stamp stamp;
    // The date text includes the UTC offset, so a change of offset within a day is announced too.
    if (m_secondDate != m_lastDate) {
        stamp.date = m_secondDate;
        m_lastDate = m_secondDate;
    }
    stamp.time = m_style == MonitorTimeStyle::Clock ? ClockText(m_secondClock, split.micros)
                                                    : MonitorTimeText(m_style, time, m_start, m_previous);
    stamp.previous = m_previous;
    // Kept in every style, so a switch to delta counts from the line just before. It must follow
    // the uses of m_previous above, or each delta would be zero.
    m_previous = time;
    return stamp;
}

}  // namespace mavo
