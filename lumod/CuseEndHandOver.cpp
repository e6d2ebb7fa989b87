/*
 * Turns a served device port into text plus a descriptor, and back into a port in the next
 * process. HandOver writes the port's state as named fields, with waiting calls numbered within
 * their kind, then lets go of those calls and returns a duplicate of the kernel connection. Adopt
 * takes both in, and Restore looks the same names up again, so a name changed on one side has to
 * change on the other too. Restore parses into locals first and touches the members only after its
 * last check.
 */
#include "lumod/CuseEnd.h"

#include "lumod/SavedFields.h"

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// A device port going from one service to the next: what a successor needs to answer the
// calls its programs wait in, as this one would have.

namespace lumo {
namespace {

// A saved record: its fields by name.
using Record = std::vector<std::pair<std::string, std::uint64_t>>;

// Records as numbered fields, "dev.KIND.N.NAME", and their count, "dev.KINDs", as Restore
// reads them back.
template <typename Items, typename Fields>
void PutList(SavedFields& fields, const std::string& kind, const Items& items, Fields recordOf)
{
    // Numbers the records and ends up as their count: two reads give "dev.read.0.req",
    // "dev.read.1.req" and so on, then "dev.reads" = 2. An empty list still writes its count of 0,
    // without which Restore would refuse the state.
    std::size_t n = 0;
    for (const auto& item : items) {
        const std::string at = "dev." + kind + "." + std::to_string(n++) + ".";
        for (const auto& [name, value] : recordOf(item))
            fields.Put(at + name, value);
    }
    fields.Put("dev." + kind + "s", n);
}

}  // namespace

// The result is fcntl's: a new descriptor that the caller has to close or pass on, or -1.
int CuseEnd::HandOver(std::string& state)
{
    // Has to come before the first field is written: settling answers reads and queues output, so
    // fields saved earlier would no longer fit those saved later.
    Settle(Clock::now());
    SavedFields fields;
    m_line.Save(fields);
    fields.Put("dev.opens", static_cast<std::uint64_t>(m_opens));
    fields.Put("dev.next_handle", m_nextHandle);
    fields.Put("dev.exclusive", m_exclusive);
    fields.PutBytes("dev.winsize", std::string_view(reinterpret_cast<const char*>(&m_winsize), sizeof m_winsize));
    fields.PutBytes("dev.output", m_output);
    fields.Put("dev.written", m_written);
    fields.Put("dev.taken", m_taken);
    // Shifted by one so that 0 can mean no character: 0x11 is saved as 18, a NUL as 1. The cast to
    // an unsigned byte comes first, or a char of -1 would become 0 and read as none; this way it
    // is 256, the largest value Restore takes.
    fields.Put("dev.flow_char", m_flowChar ? static_cast<std::uint8_t>(*m_flowChar) + 1u : 0u);
    // One bit each, so DTR with a break on is 5 and all three together are 7, Restore's upper
    // limit.
    fields.Put("dev.lines", (m_dtr ? 1u : 0u) | (m_rts ? 2u : 0u) | (m_breakOn ? 4u : 0u));
    fields.Put("dev.modem_in", m_modemIn);
    fields.Put("dev.line_state", m_lineState);
    fields.Put("dev.polled", m_polledMask);
    fields.Put("dev.flushed", m_control.flushed);
    const auto time = [](Clock::time_point at) { return static_cast<std::uint64_t>(at.time_since_epoch().count()); };
    std::size_t n = 0;
    // The number in the name is the place in CountList, so reordering that list changes what a
    // saved count means. The cast keeps a negative count within 32 bits: -1 goes out as
    // 4294967295, where a plain widening would give a value above Restore's limit.
    for (const int* count : CountList())
        fields.Put("dev.count." + std::to_string(n++), static_cast<std::uint32_t>(*count));
    PutList(fields, "read", m_reads, [&](const QueuedRead& read) {
        return Record{{"req", read.req}, {"size", read.read.requested}, {"since", time(read.read.startedAt)},
                      {"nonblocking", read.read.nonBlocking}, {"file", read.file}};
    });
    PutList(fields, "waiting_open", m_waitingOpens,
            [](const WaitingOpen& open) { return Record{{"req", open.req}, {"file", open.file}}; });
    fields.Put("dev.hung_up_through", m_hungUpThrough);
    fields.Put("dev.set_by_program", m_bSetByProgram);
    PutList(fields, "write", m_writes, [](const PendingWrite& write) {
        return Record{{"req", write.req}, {"size", write.size}, {"end", write.end}};
    });
    // The kind is saved as its enumerator's value (BreakEnds 0, Drain 1, ModemChange 2), which
    // makes the order of that enum part of the saved form.
    PutList(fields, "call", m_calls, [&](const PendingCall& call) {
        Record record{{"req", call.req}, {"what", static_cast<std::uint64_t>(call.what)}, {"until", time(call.until)},
                      {"mask", static_cast<std::uint32_t>(call.mask)}, {"flush", call.flushInput}};
        for (std::size_t line = 0; line < call.counts.size(); ++line)
            record.emplace_back("count." + std::to_string(line), static_cast<std::uint32_t>(call.counts[line]));
        return record;
    });
    // The settings go apart from the record, which holds numbers only. Both loops walk m_calls in
    // the same order, so the numbers here match those PutList gave. A call without settings gets
    // an empty value, since Restore wants the field for every call.
    n = 0;
    for (const PendingCall& call : m_calls) {
        const std::string then =
            call.then ? std::string(reinterpret_cast<const char*>(&*call.then), sizeof(Termios)) : std::string();
        fields.PutBytes("dev.call." + std::to_string(n++) + ".then", then);
    }
    PutList(fields, "poller", m_pollers, [](const auto& poller) {
        return Record{{"file", poller.first}, {"handle", poller.second}};
    });
    state = fields.Text();
    // The requests are in the text now and the successor's to answer. Left in these queues, they
    // could be answered from here as well, and each may be answered once.
    m_reads.clear();
    m_waitingOpens.clear();
    m_writes.clear();
    m_calls.clear();
    m_pollers.clear();
    m_bHandedOver = true;
    // Counting from 3 keeps the duplicate off standard input, output and error, even if one of
    // those is closed.
    return ::fcntl(m_channel.Fd(), F_DUPFD_CLOEXEC, 3);
}

bool CuseEnd::Adopt(int fd, const std::string& state, int com, const std::string& linkPath, std::string& error)
{
    m_com = com;
    m_nodePath = "/dev/" + NodeName(com);
    // Given to the channel before any check, so that the descriptor has an owner on the failing
    // returns below too.
    m_channel.Adopt(fd);
    // Only a connection to the kernel's CUSE (the misc device 10:203) is served.
    struct stat connection {};
    if (::fstat(fd, &connection) != 0 || !S_ISCHR(connection.st_mode) || connection.st_rdev != makedev(10, 203)) {
        error = "the descriptor handed over is no CUSE connection";
        return false;
    }
    const auto fields = SavedFields::Parse(state);
    // Kept in a local until Restore has succeeded as well. If the text cannot be parsed, `line` is
    // empty and the next test stops there, before *fields is used.
    auto line = fields ? LineDiscipline::Restore(*fields) : std::nullopt;
    if (!line || !Restore(*fields)) {
        error = "the device port's state handed over is not whole";
        return false;
    }
    m_line = std::move(*line);
    // What may have become ready meanwhile: the bridge and the pollers look again.
    m_happened = EPOLLIN | EPOLLOUT;
    m_polledMask = 0;
    return m_link.Place(linkPath, m_nodePath, error);
}

// Each number is read with the largest value it may have, and an empty result for any required
// field ends the restore. A return of false leaves the members as they were, because assigning
// starts after the last check.
bool CuseEnd::Restore(const SavedFields& fields)
{
    constexpr std::uint64_t kAny = UINT64_MAX;
    const auto number = [&](const std::string& name, std::uint64_t max) { return fields.Number(name, max); };
    const auto opens = number("dev.opens", INT32_MAX), nextHandle = number("dev.next_handle", kAny);
    const auto exclusive = number("dev.exclusive", 1);
    const auto winsize = fields.Bytes("dev.winsize"), output = fields.Bytes("dev.output");
    const auto written = number("dev.written", kAny), taken = number("dev.taken", kAny);
    const auto flowChar = number("dev.flow_char", 256), lines = number("dev.lines", 7);
    const auto modemIn = number("dev.modem_in", 255), lineState = number("dev.line_state", 255);
    const auto polled = number("dev.polled", UINT32_MAX), flushed = number("dev.flushed", 3);
    const auto hungUpThrough = number("dev.hung_up_through", kAny);
    const auto setByProgram = number("dev.set_by_program", 1);
    // Bytes taken can't exceed bytes written, as the difference is what still waits: 500 written
    // and 480 taken leave 20. The size of winsize is checked here because the memcpy below copies
    // that many bytes.
    if (!opens || !nextHandle || !exclusive || !winsize || winsize->size() != sizeof m_winsize || !output || !written ||
        !taken || *taken > *written || !flowChar || !lines || !modemIn || !lineState || !polled || !flushed ||
        !hungUpThrough || !setByProgram)
        return false;
    std::vector<int> counts;
    for (std::size_t n = 0; n < CountList().size(); ++n) {
        const auto count = number("dev.count." + std::to_string(n), UINT32_MAX);
        if (!count)
            return false;
        // Undoes the widening in HandOver: 4294967295 becomes -1 again.
        counts.push_back(static_cast<int>(static_cast<std::uint32_t>(*count)));
    }
    const auto time = [](std::uint64_t count) { return Clock::time_point(Clock::duration(static_cast<Clock::rep>(count))); };
    // Reads the count of a kind, then each record's fields in the order of `names`, so `add` finds
    // them by position: for "read", v[0] is the request and v[2] the start time. Changing the
    // names means changing the indexes with them. A count of 0 succeeds without calling `add`; one
    // above 1048576 is refused.
    const auto list = [&](const char* kind, const std::vector<const char*>& names,
                          const std::function<void(const std::vector<std::uint64_t>&)>& add) {
        const auto size = number(std::string("dev.") + kind + "s", 1u << 20);
        if (!size)
            return false;
        for (std::uint64_t n = 0; n < *size; ++n) {
            std::vector<std::uint64_t> values;
            for (const char* name : names) {
                const auto value = number("dev." + std::string(kind) + "." + std::to_string(n) + "." + name, kAny);
                if (!value)
                    return false;
                values.push_back(*value);
            }
            add(values);
        }
        return true;
    };
    std::deque<QueuedRead> reads;
    std::deque<PendingWrite> writes;
    std::vector<PendingCall> calls;
    std::map<std::uint64_t, std::uint64_t> pollers;
    bool whole = true;
    whole = whole && list("read", {"req", "size", "since", "nonblocking", "file"}, [&](const auto& v) {
        reads.push_back({v[0], {static_cast<std::size_t>(v[1]), time(v[2]), v[3] != 0}, v[4]});
    });
    std::vector<WaitingOpen> waitingOpens;
    whole = whole && list("waiting_open", {"req", "file"}, [&](const auto& v) { waitingOpens.push_back({v[0], v[1]}); });
    whole = whole && list("write", {"req", "size", "end"}, [&](const auto& v) {
        writes.push_back({v[0], static_cast<std::size_t>(v[1]), v[2]});
    });
    whole = whole && list("call", {"req", "what", "until", "mask", "count.0", "count.1", "count.2", "count.3"},
                          [&](const auto& v) {
                              if (v[1] > static_cast<std::uint64_t>(PendingCall::What::ModemChange)) {
                                  whole = false;
                                  return;
                              }
                              calls.push_back({static_cast<PendingCall::What>(v[1]), v[0], time(v[2]),
                                               static_cast<int>(v[3]),
                                               {static_cast<int>(v[4]), static_cast<int>(v[5]),
                                                static_cast<int>(v[6]), static_cast<int>(v[7])},
                                               std::nullopt, false});
                          });
    for (std::size_t n = 0; whole && n < calls.size(); ++n) {
        const std::string at = "dev.call." + std::to_string(n) + ".";
        const auto then = fields.Bytes(at + "then");
        const auto flush = number(at + "flush", 1);
        // The bytes are the struct as it lies in memory, so a state from a build whose Termios has
        // another size is refused rather than copied in part. Empty means that the call carries no
        // settings.
        whole = then && flush && (then->empty() || then->size() == sizeof(Termios));
        if (whole && !then->empty()) {
            Termios settings;
            std::memcpy(&settings, then->data(), sizeof settings);
            calls[n].then = settings;
        }
        calls[n].flushInput = whole && *flush;
    }
    whole = whole && list("poller", {"file", "handle"}, [&](const auto& v) { pollers[v[0]] = v[1]; });
    if (!whole)
        return false;
    m_opens = static_cast<int>(*opens);
    m_nextHandle = *nextHandle;
    m_exclusive = *exclusive;
    std::memcpy(&m_winsize, winsize->data(), sizeof m_winsize);
    m_output = *output;
    m_written = *written;
    m_taken = *taken;
    // Takes the shift off again: 0 is no character, 18 is 0x11.
    m_flowChar = *flowChar ? std::optional(static_cast<char>(*flowChar - 1)) : std::nullopt;
    m_dtr = *lines & 1;
    m_rts = *lines & 2;
    m_breakOn = *lines & 4;
    m_modemIn = static_cast<std::uint8_t>(*modemIn);
    m_lineState = static_cast<std::uint8_t>(*lineState);
    m_control.flushed = static_cast<unsigned>(*flushed);
    // A flush that was still to be reported is marked as waiting, so the bridge gets to hear of it
    // from this end.
    m_controlWaiting = m_control.flushed != 0;
    std::size_t n = 0;
    for (int* count : CountList())
        *count = counts[n++];
    m_reads = std::move(reads);
    m_waitingOpens = std::move(waitingOpens);
    m_hungUpThrough = *hungUpThrough;
    m_bSetByProgram = *setByProgram;
    m_writes = std::move(writes);
    m_calls = std::move(calls);
    m_pollers = std::move(pollers);
    return true;
}

}  // namespace lumo
