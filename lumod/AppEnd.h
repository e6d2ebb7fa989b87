#pragma once
// The application's end of a port: what programs open as the serial port. Two kinds, a
// pseudo-terminal (PtyEnd) and a character device served here (CuseEnd); the bridge, the hold,
// the closing wait and the monitor speak to either through this alone.

#include "lumod/Clock.h"
#include "lumod/PortSettings.h"

#include <cstdint>
#include <optional>
#include <string>

namespace lumo {

// Told by an end that reports its applications' opens and closes itself.
class AppEndListener {
public:
    virtual ~AppEndListener() = default;
    virtual void OnApplicationOpened() = 0;
    // The last application has closed the port; what it wrote may still be read.
    virtual void OnApplicationClosed() = 0;
    // How long a last close waits for what was written to reach the device (none: for ever).
    // A program may set it as setserial sets a serial port's; the port's settings, applied
    // again, set it back.
    virtual std::optional<std::chrono::seconds> ClosingWait() const = 0;
    virtual void SetClosingWait(std::optional<std::chrono::seconds> wait) = 0;
};

// Watches a node for opens and closes, for an end that cannot tell them itself.
class OpenWatcher {
public:
    virtual ~OpenWatcher() = default;
    // A watch id, or -1 with errno set.
    virtual int WatchOpens(const std::string& node) = 0;
    virtual void ForgetOpens(int watch) = 0;
};

enum class PortKind { Pty, Device };
const char* PortKindName(PortKind kind);

// The rate, stop bits and flow control of a line as termios flags (Linux's values) say them,
// for the device.
LineSettings LineSettingsOf(std::uint32_t cflag, std::uint32_t iflag, std::uint32_t outputSpeed);

class AppEnd {
public:
    enum class Read { Data, Control, Empty, Closed };
    // What a flush threw away, as bits.
    static constexpr unsigned kFlushedOutput = 1;  // what the application wrote and was not yet sent
    static constexpr unsigned kFlushedInput = 2;   // what waited for the application to read

    // What the application asked of the port besides bytes: one packet can carry several.
    struct Control {
        std::optional<LineSettings> line;  // its line settings, changed
        unsigned flushed = 0;
        bool modemChanged = false;         // its modem lines or break: Outputs() has them
    };

    virtual ~AppEnd() = default;

    virtual PortKind Kind() const = 0;
    // The descriptor the loop watches for this end, and the events it wants on it given
    // whether the bridge can take the application's bytes and has bytes for it. An end whose
    // descriptor cannot tell that its bytes wait keeps that, and is due (Deadline) meanwhile.
    virtual int Fd() const = 0;
    virtual std::uint32_t WantedEvents(bool wantsBytes, bool hasBytesForApp) = 0;
    // What the link leads to, for the log and the status.
    virtual const std::string& NodePath() const = 0;

    // Hears of opens: through `watcher` where the end cannot tell them itself. False with the
    // reason.
    virtual bool WatchOpens(OpenWatcher& watcher, std::string& error) = 0;
    virtual void ForgetOpens(OpenWatcher& watcher) = 0;
    // The descriptor's events; what they mean for the bridge, as epoll events: bytes or a
    // control from the application to read (EPOLLIN), room for bytes to it (EPOLLOUT).
    virtual std::uint32_t OnEvents(std::uint32_t events) = 0;

    virtual bool ApplicationHasOpen() const = 0;
    // The application's line settings as they are.
    virtual std::optional<LineSettings> CurrentSettings() = 0;
    // The application's modem lines and break; none where the end has none.
    virtual std::optional<ModemOutputs> Outputs() const = 0;
    // What the device's side says of its lines (RFC 2217 modem and line state: CTS, DSR, RI,
    // DCD; break, framing, parity, overrun) and whether a link carries the port at all:
    // without one the inputs read as a pulled cable.
    virtual void DeviceLines(std::uint8_t modemState, std::uint8_t lineState, bool linkUp) = 0;

    // One packet: data appended to `data`, or (Control) what else the application asked.
    // Empty when nothing waits; Closed when no application has the port open any more.
    virtual Read ReadPacket(std::string& data, Control& control) = 0;
    // Whether a full read left more behind.
    virtual bool MoreWaiting() const = 0;
    // Bytes taken for the application, or -1 when its side is full for now (or gone).
    virtual long Write(const char* bytes, std::size_t length) = 0;
    // Throws away what waits for the application, as a serial port's last close flushes its input.
    virtual void DiscardToApplication() = 0;
    // Throws away what the application wrote and is still waiting here: the bytes thrown away.
    virtual std::size_t DiscardFromApplication() = 0;

    // Whether a program waits until what it wrote has reached the device (tcdrain, TCSETSW):
    // the bridge then tells Delivered() once nothing it took from the end is on its way.
    virtual bool AwaitsDelivery() const = 0;
    virtual void Delivered() = 0;

    // For a successor: a descriptor of its own for the end (-1 with errno when none can be
    // made), and in `state` what it needs beside it where the kernel does not keep the end's
    // state itself. The end serves nothing more from then on; its destruction ends nothing.
    virtual int HandOver(std::string& state) = 0;

    // The end's own timers (a break's length, a read's VTIME).
    virtual std::optional<Clock::time_point> Deadline() const = 0;
    virtual void OnTime(Clock::time_point now) = 0;
};

}  // namespace lumo
