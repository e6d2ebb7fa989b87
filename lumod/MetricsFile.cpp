/*
 * Renders the status of the ports as Prometheus text and puts that text into a file for a
 * collector to read. FormatMetrics builds the whole text in memory, one metric family after
 * another, with a pass over the ports for each family; the helpers before it write headers,
 * samples and escaped labels. Update then takes such a text and skips the disk when it equals the
 * last one written. Otherwise it fills a temporary file and renames it over the real one, so a
 * reader finds either the old text or the new, not half of one.
 */
#include "lumod/MetricsFile.h"

#include "common/ComName.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumo {
namespace {

// Each state listed gets a sample for every port, even at 0. One left out would show up only while
// a port is in it, through the fallback in FormatMetrics.
constexpr LinkState kStates[] = {LinkState::NoApplication, LinkState::Connecting, LinkState::Negotiating,
                                 LinkState::Rfc2217,       LinkState::Telnet,     LinkState::Raw,
                                 LinkState::Unreachable};

// A label value as the format quotes it.
std::string Quoted(std::string_view value)
{
    std::string quoted = "\"";
    for (const char c : value) {
        // The backslash needs escaping as much as the quote: left bare, the \n in C:\new would be
        // read as a line break.
        if (c == '\\')
            quoted += "\\\\";
        else if (c == '"')
            quoted += "\\\"";
        else if (c == '\n')
            quoted += "\\n";
        else
            quoted += c;
    }
    return quoted + "\"";
}

std::string PortLabels(int com, const PortStatus& status)
{
    // Returned without braces, so that callers can append labels of their own before Sample closes
    // the set.
    return "com=" + Quoted(mavo::ComName(com)) + ",device=" + Quoted(status.device);
}

void Family(std::string& text, const char* name, const char* type, const char* help)
{
    // The help text goes in unescaped, so it must hold no line break or backslash.
    text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

void Sample(std::string& text, const char* name, const std::string& labels, std::uint64_t value)
{
    text += std::string(name) + "{" + labels + "} " + std::to_string(value) + "\n";
}

// One counter a port, from one field of its status.
void PortCounter(std::string& text, const std::map<int, PortStatus>& ports, const char* name, const char* help,
                 std::uint64_t PortStatus::*field)
{
    Family(text, name, "counter", help);
    // The map yields ports in ascending key order, so equal statuses give identical text, which
    // Update relies on to skip a write.
    for (const auto& [com, status] : ports)
        Sample(text, name, PortLabels(com, status), status.*field);
}

}  // namespace

std::string FormatMetrics(const std::map<int, PortStatus>& ports)
{
    std::string text;
    const char* bytes = "lumod_port_bytes_total";
    Family(text, bytes, "counter", "Bytes carried between the port's application and its device.");
    for (const auto& [com, status] : ports) {
        Sample(text, bytes, PortLabels(com, status) + ",direction=\"to_device\"", status.toDevice);
        Sample(text, bytes, PortLabels(com, status) + ",direction=\"from_device\"", status.fromDevice);
    }
    const char* dropped = "lumod_port_dropped_bytes_total";
    Family(text, dropped, "counter",
           "Bytes from the application that never reached the device: held too long while it was away "
           "(stale), or past a full queue or for an application that was gone (full).");
    for (const auto& [com, status] : ports) {
        Sample(text, dropped, PortLabels(com, status) + ",reason=\"stale\"", status.droppedStale);
        Sample(text, dropped, PortLabels(com, status) + ",reason=\"full\"", status.droppedFull);
    }
    PortCounter(text, ports, "lumod_port_unread_bytes_total",
                "Bytes from the device while no application had the port open: thrown away, as a closed serial "
                "port's are.",
                &PortStatus::droppedClosed);
    PortCounter(text, ports, "lumod_port_connects_total", "Connections made to the port's device.",
                &PortStatus::connects);
    PortCounter(text, ports, "lumod_port_disconnects_total", "Connections to the port's device that were lost.",
                &PortStatus::disconnects);
    const char* state = "lumod_port_link_state";
    Family(text, state, "gauge", "The port's link: 1 for the state it is in, 0 for each other.");
    for (const auto& [com, status] : ports) {
        // A listed state gives one 1 and six 0s; an empty one gives seven 0s and no extra sample.
        bool known = false;
        for (const LinkState each : kStates) {
            const bool current = status.state == LinkStateName(each);
            known = known || current;
            Sample(text, state, PortLabels(com, status) + ",state=" + Quoted(LinkStateName(each)), current ? 1 : 0);
        }
        // A state a newer service knows is still told, so a dashboard sees the port is in none of these.
        if (!known && !status.state.empty())
            Sample(text, state, PortLabels(com, status) + ",state=" + Quoted(status.state), 1);
    }
    return text;
}

bool MetricsFile::Update(const std::string& text, std::string& error)
{
    if (m_written == text)
        return true;
    // Placed beside the target, because rename cannot cross file systems. mkostemp replaces the
    // X's in this string, which later names the file to rename or unlink.
    std::string temporary = m_path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "metrics file " + m_path + ": " + std::strerror(errno);
        return false;
    }
    // mkostemp makes the file 0600: the collector may run as another user.
    int failure = ::fchmod(fd, 0644) == 0 ? 0 : errno;
    // A write may take only part: after 4096 of 10000 bytes the next starts at offset 4096. An
    // interrupted one is repeated from the same offset.
    for (std::size_t at = 0; failure == 0 && at < text.size();) {
        const ssize_t wrote = ::write(fd, text.data() + at, text.size() - at);
        if (wrote > 0)
            at += static_cast<std::size_t>(wrote);
        else if (wrote == 0)
            failure = EIO;
        else if (errno != EINTR)
            failure = errno;
    }
    // Some file systems report a failed write only at close, so this counts too, but an earlier
    // error is kept as the cause.
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure == 0 && std::rename(temporary.c_str(), m_path.c_str()) != 0)
        failure = errno;
    // The error was saved in failure because unlink may overwrite errno.
    if (failure != 0) {
        ::unlink(temporary.c_str());
        error = "metrics file " + m_path + ": " + std::strerror(failure);
        return false;
    }
    // Remembered only after the rename, so a failed update is tried again even when the text stays
    // the same.
    m_written = text;
    return true;
}

}  // namespace lumo
