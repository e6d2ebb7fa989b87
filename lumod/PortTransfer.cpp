// The transfer of data between a port's pseudo-terminal and its device link: what is read
// from either side and when, the bound each way, and the copy a watcher gets.

#include "lumod/PortBridge.h"

#include <sys/epoll.h>

namespace lumo {
namespace {

void Count(std::uint64_t& total, std::uint64_t& sinceLinkUp, std::size_t bytes)
{
    total += bytes;
    sinceLinkUp += bytes;
}

}  // namespace

// While a link carries data, the wire bounds what is read; while the device is away,
// everything is read, so that each byte's age is known and the stale ones go.
bool PortBridge::WantsPty() const
{
    if (m_bHandingOver)
        return false;
    if (m_link.Carrying())
        return !m_link.WireFull();
    return m_downSince || !m_held.Full();
}

// Reads what is there, asking how much is left instead of reading until EAGAIN: a read that
// finds the pseudo-terminal empty waits for the kernel's flip-buffer work before it answers,
// which costs more than the read of data itself.
void PortBridge::ReadPty()
{
    const Clock::time_point now = Clock::now();
    std::string data;
    for (std::size_t taken = 0; ReadsPty() && taken < kTurnBudget && WantsPty();) {
        data.clear();
        AppEnd::Control control;
        const AppEnd::Read read = m_end->ReadPacket(data, control);
        if (read == AppEnd::Read::Empty)
            break;
        if (read == AppEnd::Read::Closed) {
            if (m_bAppOpen) {
                OnAllSlavesClosed(false);
                return;
            }
            m_bDraining = false;  // all the last application wrote has been read
            break;
        }
        if (read == AppEnd::Read::Control) {
            ApplyControl(control);
        } else {
            taken += data.size();
            if (m_link.Carrying() && !m_unreadSince) {
                m_link.Send(data.data(), data.size());
                Count(m_status.toDevice, m_status.linkToDevice, data.size());
                if (m_tap)
                    m_tap(WatchEvent::Kind::ToDevice, data, 0);
            } else {
                m_status.droppedFull += m_held.Push(data, m_unreadSince.value_or(now));
            }
            // Less than a full read means the line held no more just now.
            if (data.size() < 4096 || !m_end->MoreWaiting())
                break;
        }
    }
    std::string error;
    After(m_link.Flush(error), error);
}

void PortBridge::ApplyControl(const AppEnd::Control& control)
{
    // The application threw its bytes away: so does the device.
    if (control.flushed & AppEnd::kFlushedOutput) {
        m_held.Clear();
        m_link.Purge(true);
    }
    if (control.flushed & AppEnd::kFlushedInput) {
        m_toApp.clear();
        m_link.Purge(false);
    }
    if (control.line) {
        if (m_tap && Baud() != control.line->baud)
            m_tap(WatchEvent::Kind::Baud, {}, control.line->baud);
        m_settings.line = control.line;
        m_link.LineChanged();
    }
    if (control.modemChanged) {
        m_settings.outputs = m_end->Outputs();
        m_link.ModemChanged();
    }
}

void PortBridge::FlushHeld(Clock::time_point now)
{
    if (m_downSince)
        m_status.droppedStale += m_held.DropStale(now, *m_downSince, m_settings.options.hold);
    m_downSince.reset();
    if (m_held.Size() == 0)
        return;
    const std::string held = m_held.TakeAll();
    m_link.Send(held.data(), held.size());
    Count(m_status.toDevice, m_status.linkToDevice, held.size());
    if (m_tap)
        m_tap(WatchEvent::Kind::ToDevice, held, 0);
}

void PortBridge::WriteApp()
{
    if (!m_bAppOpen) {
        m_toApp.clear();
        return;
    }
    while (!m_toApp.empty()) {
        const long wrote = m_end->Write(m_toApp.data(), m_toApp.size());
        if (wrote < 0)
            return;  // full for now (EAGAIN), or the application has gone, which a read tells
        m_toApp.erase(0, static_cast<std::size_t>(wrote));
    }
}

void PortBridge::OnMasterEvents(std::uint32_t happened)
{
    const std::uint32_t events = m_end->OnEvents(happened);
    if (events & EPOLLOUT)
        WriteApp();
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR))
        ReadPty();
    UpdateWatches();
}

void PortBridge::OnTcpEvents(std::uint32_t events)
{
    const std::size_t before = m_toApp.size();
    std::string error;
    const DeviceLink::Outcome outcome = m_link.OnEvents(events, Clock::now(), m_toApp, kBufferLimit, error);
    Count(m_status.fromDevice, m_status.linkFromDevice, m_toApp.size() - before);
    if (m_tap && m_toApp.size() > before)
        m_tap(WatchEvent::Kind::FromDevice, std::string_view(m_toApp).substr(before), 0);
    m_status.droppedClosed += m_link.TakeDiscarded();
    if (!m_bAppOpen) {
        m_status.droppedClosed += m_toApp.size();
        m_toApp.clear();
    }
    After(outcome, error);
    WriteApp();
    // A link that tells no modem lines (raw, plain Telnet) is a cable with carrier while it carries.
    constexpr std::uint8_t kCarrier = 0x80;
    const bool toldLines = m_link.State() == LinkState::Rfc2217;
    m_end->DeviceLines(static_cast<std::uint8_t>(m_link.ModemState() | (m_link.Carrying() && !toldLines ? kCarrier : 0)),
                       m_link.LineState(), m_link.Carrying());
    UpdateWatches();
}

void PortBridge::UpdateWatches()
{
    if (m_end && m_end->Fd() >= 0) {
        // Without an application a pseudo-terminal's master reports a hang-up all the time,
        // and so it does once the application has closed while its last bytes wait for room:
        // a closed port is heard of when the master reads empty, after the last of them.
        const std::uint32_t events = m_end->WantedEvents(ReadsPty() && WantsPty(), ReadsPty() && !m_toApp.empty());
        if (events)
            m_host.Watch(m_com, m_end->Fd(), events);
        else
            m_host.Forget(m_end->Fd());
    }
    if (m_link.IsOpen()) {
        if (const auto events = m_link.WantedEvents(m_toApp.size() < kBufferLimit))
            m_host.Watch(m_com, m_link.Fd(), *events);
        else
            m_host.Forget(m_link.Fd());
    }
    if (m_end && m_end->AwaitsDelivery())
        CheckDelivery(Clock::now());
    else
        m_deliveryCheckAt.reset();
}

}  // namespace lumo
