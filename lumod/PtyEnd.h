#pragma once
// The application's end of a port as a pseudo-terminal: its master in packet mode with
// EXTPROC, so that the application's line settings and flushes arrive as packets beside its
// data, and the link at which applications open the port. It has no modem lines, break, data
// size or parity: a pseudo-terminal cannot carry them.

#include "lumod/AppEnd.h"
#include "lumod/PortLinkFile.h"

#include <optional>
#include <string>
#include <sys/types.h>

namespace lumo {

class PtyEnd final : public AppEnd {
public:
    PtyEnd() = default;
    ~PtyEnd() override;
    PtyEnd(const PtyEnd&) = delete;
    PtyEnd& operator=(const PtyEnd&) = delete;

    // Who may open the port besides its owner.
    struct Access {
        // The link leads through this process's own descriptor table, so it dies with the
        // process: after a crash it leads nowhere instead of to whichever terminal gets the
        // number next. Only the process's own user can follow such a link; a service for
        // every user links to the terminal itself, and its run directory goes with it.
        bool linkDiesWithProcess = true;
        std::optional<gid_t> group;  // may open it too (mode 0660), as with /dev/ttyS*
    };

    // Makes the pseudo-terminal, raw, and its link at `linkPath`. False with the reason.
    bool Open(const std::string& linkPath, const Access& access, std::string& error);
    // Takes `master` (owned from now on, closed by the destructor) as a pseudo-terminal a
    // predecessor made, keeping the application's settings, and makes its link at `linkPath`.
    // False with the reason, also when it is no pseudo-terminal master.
    bool Adopt(int master, const std::string& linkPath, const Access& access, std::string& error);
    PortKind Kind() const override { return PortKind::Pty; }
    int Fd() const override { return m_master; }
    std::uint32_t WantedEvents(bool wantsBytes, bool hasBytesForApp) override;
    const std::string& NodePath() const override { return m_slavePath; }
    // inotify on the slave's node, through `watcher`.
    bool WatchOpens(OpenWatcher& watcher, std::string& error) override;
    void ForgetOpens(OpenWatcher& watcher) override;
    std::uint32_t OnEvents(std::uint32_t events) override { return events; }

    bool ApplicationHasOpen() const override;
    std::optional<LineSettings> CurrentSettings() override;
    std::optional<ModemOutputs> Outputs() const override { return std::nullopt; }
    void DeviceLines(std::uint8_t, std::uint8_t, bool) override {}

    // A change made with TCSAFLUSH reports a flush and the settings in one packet.
    Read ReadPacket(std::string& data, Control& control) override;
    bool MoreWaiting() const override;
    long Write(const char* bytes, std::size_t length) override;
    // A pseudo-terminal would keep it for whoever opens the port next. The slave is opened to
    // do so, which an open watch would hear as an application's: forget it meanwhile.
    void DiscardToApplication() override;
    std::size_t DiscardFromApplication() override;

    // The kernel's pseudo-terminal drains into the master, whatever the device has.
    bool AwaitsDelivery() const override { return false; }
    void Delivered() override {}
    // The master alone: the kernel keeps the rest.
    int HandOver(std::string& state) override;

    std::optional<Clock::time_point> Deadline() const override { return std::nullopt; }
    void OnTime(Clock::time_point) override {}

private:
    bool ReportChanges(std::string& error);
    bool MakeLink(const std::string& linkPath, const Access& access, std::string& error);

    int m_watch = -1;
    int m_master = -1;
    int m_slaveHandle = -1;  // O_PATH: names the slave for the link without opening it
    std::string m_slavePath;
    PortLinkFile m_link;
};

}  // namespace lumo
