#pragma once
// The application's end of a port: a pseudo-terminal master in packet mode with EXTPROC, so
// that the application's line settings and flushes arrive as packets beside its data, and the
// link at which applications open the port.

#include "lumod/LinkSession.h"

#include <optional>
#include <string>
#include <sys/types.h>

namespace lumo {

class PtyEnd {
public:
    enum class Read { Data, Control, Empty, Closed };
    // What a flush packet threw away, as bits.
    static constexpr unsigned kFlushedOutput = 1;  // what the application wrote and was not yet sent
    static constexpr unsigned kFlushedInput = 2;   // what waited for the application to read

    PtyEnd() = default;
    ~PtyEnd();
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
    // Whether an application has the port open.
    bool ApplicationHasOpen() const;
    // The application's line settings as they are.
    std::optional<LineSettings> CurrentSettings();

    int Fd() const { return m_master; }
    const std::string& SlavePath() const { return m_slavePath; }
    const std::string& LinkPath() const { return m_linkPath; }

    // One packet: its data appended to `data`, or (Control) what a flush threw away in
    // `flushed` and changed settings in `settings`; one packet can report both, as after a
    // change made with TCSAFLUSH. Empty when nothing waits; Closed when no application has the
    // port open any more.
    Read ReadPacket(std::string& data, std::optional<LineSettings>& settings, unsigned& flushed);
    // Whether a full read left more behind.
    bool MoreWaiting() const;
    // Bytes written, or -1 when the application's side is full for now (or gone).
    long Write(const char* bytes, std::size_t length);
    // Throws away what waits for the application, as a serial port's last close flushes its
    // input: a pseudo-terminal would keep it for whoever opens the port next. Opens the port
    // itself to do so, which an open watch hears as an application's.
    void DiscardToApplication();
    // Reads and throws away what the application wrote and is still waiting here: the bytes
    // thrown away.
    std::size_t DiscardFromApplication();

private:
    bool ReportChanges(std::string& error);
    bool MakeLink(const std::string& linkPath, const Access& access, std::string& error);

    int m_master = -1;
    int m_slaveHandle = -1;  // O_PATH: names the slave for the link without opening it
    std::string m_slavePath;
    std::string m_linkPath;
    std::string m_linkTarget;
};

}  // namespace lumo
