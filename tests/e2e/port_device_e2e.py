#!/usr/bin/python3
"""A device port (a character device the service serves through CUSE) used as serial programs
use /dev/ttyS0, against peers nobody here wrote: pyserial's RFC 2217 server on its loop:// port
(a loopback plug: what is sent comes back, CTS and DSR follow RTS and DTR), ser2net, stty.
Each case runs a service of its own. Needs a kernel with CUSE: run it as root in Debian's own
kernel through tools/cuse-vm (tests/CMakeLists.txt does):
    tools/cuse-vm -- /usr/bin/python3 tests/e2e/port_device_e2e.py LUMO_CLIENT LUMOD MAVO_DEVSIM [CASE...]
1. What the program sets reads back as set and reaches the device: data bits, parity, stop
   bits, the rate (250000 too), by pyserial and by stty.
2. DTR and RTS come back through the plug as DSR and CTS; TIOCMIWAIT wakes on it and
   TIOCGICOUNT counts it; a break reaches the device; the last close drops DTR (HUPCL); while
   the device is away the inputs read as a pulled cable.
3. The tty layer's reading rules: O_NONBLOCK gives EAGAIN, VMIN/VTIME, poll, a signal
   interrupts a blocked read, and canonical input as `cat` and `echo AT >` meet it.
4. ser2net behind the port: the data size and parity the program sets are what ser2net is told,
   and the status says what ser2net did not confirm (DTR and RTS on).
5. tcdrain and TCSETSW return once the device has every byte written before them, as a tty's
   return once its UART has sent them, against a device that does not read for a while; the
   closing wait TIOCSSERIAL sets (as setserial does, root only) is the one a last close waits.
6. Without CLOCAL, carrier is honoured: an open waits for it, and its loss hangs the port up.
7. A table of calls: those the tty layer answers are answered as a pseudo-terminal answers
   them; those only a serial port takes (modem lines, break, counts) reach the device.
8. The device simulator's RFC 2217 server is a loopback plug: DTR to DSR and DCD, RTS to CTS,
   data size, parity and break taken and confirmed.
"""

import array
import errno
import fcntl
import os
import select
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

import serial

from device_peers import LoopPlug, Peer, reads_after, reads_all
from port_fixture import Service, listening, serial_line, start_ser2net
from waiting import wait_for

LUMO_CLIENT, LUMOD, SIMULATOR = sys.argv[1], sys.argv[2], sys.argv[3]
BASE = 4000
CONFIG = "port_kind = device\n"
BOUND = 15.0  # seconds: anything awaited comes well within it, even under emulation
TIOCMIWAIT, TIOCGICOUNT = 0x545C, 0x545D


def device_port(service, com, rfc2217=True):
    service.map(com, com, notify=1, keep_alive=5)
    path = os.path.join(service.folder, "run", "COM%d" % com)
    wait_for(path, lambda: os.path.exists(path))
    assert os.path.realpath(path) == "/dev/ttyLUMO%d" % com, os.path.realpath(path)
    assert service.status(com)["kind"] == "device", service.status(com)
    return path


def modem_bits(fd):
    bits = array.array("i", [0])
    fcntl.ioctl(fd, termios.TIOCMGET, bits, True)
    return bits[0]


def settings_read_back_and_reach_the_device():
    # (bytesize, parity, stopbits) as pyserial names them; what the plug's port is told
    rows = [(8, "E", 1), (7, "O", 2), (8, "N", 1), (7, "M", 1), (8, "S", 2), (5, "N", 1)]
    with tempfile.TemporaryDirectory() as folder, Service(LUMO_CLIENT, LUMOD, CONFIG) as service:
        plug = LoopPlug(BASE + 5, os.path.join(folder, "plug.log"))
        path = device_port(service, 5)
        port = serial.Serial(path, 9600, timeout=1)
        wait_for("com-port control", lambda: service.state(5) == "rfc2217")
        for bytesize, parity, stopbits in rows:
            port.bytesize, port.parity, port.stopbits = bytesize, parity, stopbits
            cflag = termios.tcgetattr(port.fd)[2]
            assert cflag & termios.CSIZE == {5: termios.CS5, 7: termios.CS7, 8: termios.CS8}[bytesize], (bytesize, cflag)
            assert bool(cflag & termios.PARENB) == (parity != "N"), (parity, cflag)
            assert bool(cflag & termios.CSTOPB) == (stopbits == 2), (stopbits, cflag)
            wait_for("%d%s%d at the device" % (bytesize, parity, stopbits),
                     lambda: (plug.lines[-1].bytesize, plug.lines[-1].parity, plug.lines[-1].stopbits) ==
                     (bytesize, parity, stopbits), seconds=BOUND)
        port.baudrate = 250000  # no Bxxx code: BOTHER through TCSETS2
        wait_for("250000 at the device", lambda: plug.lines[-1].baudrate == 250000, seconds=BOUND)
        port.bytesize, port.parity, port.stopbits = 8, "N", 1
        port.write(b"the bytes come back through the plug\n")
        assert port.readline() == b"the bytes come back through the plug\n"
        port.close()

        stty = subprocess.run(["stty", "-F", path, "19200", "cs7", "parenb", "parodd", "cstopb"],
                              capture_output=True, text=True)
        assert stty.returncode == 0, stty.stderr
        shown = subprocess.run(["stty", "-F", path, "-a"], capture_output=True, text=True, check=True).stdout
        words = shown.replace(";", " ").split()
        assert "19200" in words and {"cs7", "parenb", "parodd", "cstopb"} <= set(words), shown
    print("ok: %d line formats, 250000 baud and stty's 19200 7O2 read back as set and reached the device"
          % len(rows))


def modem_lines_and_break_reach_the_device():
    with tempfile.TemporaryDirectory() as folder, Service(LUMO_CLIENT, LUMOD, CONFIG) as service:
        service.map(6, 6, notify=1, keep_alive=5)  # nothing listens yet: the device is away
        path = os.path.join(service.folder, "run", "COM6")
        wait_for(path, lambda: os.path.exists(path))
        port = serial.Serial(path, 115200, timeout=1)
        away = modem_bits(port.fd)
        assert away & (termios.TIOCM_CTS | termios.TIOCM_DSR | termios.TIOCM_CD | termios.TIOCM_RI) == 0, hex(away)
        assert away & termios.TIOCM_DTR and away & termios.TIOCM_RTS, "the open raises DTR and RTS: %#x" % away
        plug = LoopPlug(BASE + 6, os.path.join(folder, "plug.log"))
        wait_for("the link", lambda: service.state(6) == "rfc2217", seconds=BOUND)
        wait_for("DSR and CTS back through the plug", lambda: port.dsr and port.cts, seconds=BOUND)

        # A thread waits in TIOCMIWAIT for DSR while this one drops DTR.
        woke = []
        waiter = threading.Thread(target=lambda: woke.append(fcntl.ioctl(port.fd, TIOCMIWAIT, termios.TIOCM_DSR)))
        before = array.array("i", [0] * 20)
        fcntl.ioctl(port.fd, TIOCGICOUNT, before, True)
        waiter.start()
        time.sleep(0.2)  # in the kernel by now, or soon: either way the change below wakes it
        port.dtr = False
        waiter.join(BOUND)
        assert woke == [0], "TIOCMIWAIT did not wake for DSR"
        wait_for("DSR low", lambda: not port.dsr, seconds=BOUND)
        port.rts = False
        wait_for("CTS low", lambda: not port.cts, seconds=BOUND)
        after = array.array("i", [0] * 20)
        fcntl.ioctl(port.fd, TIOCGICOUNT, after, True)
        assert after[1] > before[1] and after[0] > before[0], (list(before[:4]), list(after[:4]))  # dsr, cts

        port.send_break(0.25)
        wait_for("the break at the device", lambda: "changed BREAK to active" in plug.log() and
                 "changed BREAK to inactive" in plug.log(), seconds=BOUND)
        port.dtr = True
        wait_for("DSR high again", lambda: port.dsr, seconds=BOUND)
        port.close()  # HUPCL: the last close drops DTR
        wait_for("DTR dropped at the close", lambda: plug.lines and not plug.lines[-1].dtr, seconds=BOUND)
    print("ok: DTR and RTS came back as DSR and CTS, TIOCMIWAIT woke, the break and the close's hang-up"
          " reached the device; away, the inputs read low")


def reading_follows_the_tty_rules():
    with tempfile.TemporaryDirectory() as folder, Service(LUMO_CLIENT, LUMOD, CONFIG) as service:
        LoopPlug(BASE + 7, os.path.join(folder, "plug.log"))
        path = device_port(service, 7)
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            os.read(fd, 10)
            raise AssertionError("a non-blocking read of nothing returned")
        except BlockingIOError:
            pass
        wait_for("the link", lambda: service.state(7) == "rfc2217", seconds=BOUND)

        attributes = termios.tcgetattr(fd)
        raw = list(attributes)
        raw[3] &= ~(termios.ICANON | termios.ECHO)
        raw[1] &= ~termios.OPOST
        raw[0] &= ~termios.ICRNL
        raw[6] = list(raw[6])
        raw[6][termios.VMIN], raw[6][termios.VTIME] = 0, 5
        termios.tcsetattr(fd, termios.TCSANOW, raw)
        os.set_blocking(fd, True)
        started = time.monotonic()
        assert os.read(fd, 10) == b"", "VMIN 0 VTIME 5 with nothing to read"
        assert 0.3 < time.monotonic() - started < BOUND
        raw[6][termios.VMIN], raw[6][termios.VTIME] = 5, 0
        termios.tcsetattr(fd, termios.TCSANOW, raw)
        os.write(fd, b"12345678")
        assert os.read(fd, 100) in (b"12345", b"12345678")  # at least VMIN, as much as is there
        termios.tcflush(fd, termios.TCIFLUSH)

        # Canonical, as the port opens (without echo: through a loopback plug the echoes would
        # come back to be echoed again): a line is read whole, `echo AT >` sends AT\r\n (ONLCR)
        # and the \r that comes back reads as a \n (ICRNL).
        canonical = list(attributes)
        canonical[3] &= ~termios.ECHO
        termios.tcsetattr(fd, termios.TCSANOW, canonical)
        os.write(fd, b"AT\n")
        assert os.read(fd, 100) == b"AT\n"
        assert os.read(fd, 100) == b"\n", "the \\r\\n that came back is two lines"
        termios.tcsetattr(fd, termios.TCSANOW, raw)

        # A signal interrupts a read that waits.
        class Interrupted(Exception):
            pass

        def interrupt(*_):
            raise Interrupted()

        previous = signal.signal(signal.SIGALRM, interrupt)
        signal.setitimer(signal.ITIMER_REAL, 0.5)
        try:
            os.read(fd, 10)
            raise AssertionError("the read ended without the signal")
        except Interrupted:
            pass
        finally:
            signal.signal(signal.SIGALRM, previous)
        os.close(fd)
    print("ok: EAGAIN, VMIN/VTIME, a canonical line with its mapping, and a signal ending a blocked read")


def ser2net_is_told_data_size_and_parity():
    with tempfile.TemporaryDirectory() as folder, Service(LUMO_CLIENT, LUMOD, CONFIG) as service:
        socat, _, device, settings = serial_line(folder, BASE + 8)
        ser2net = start_ser2net(settings)
        try:
            subprocess.run(["ip", "addr", "add", "127.0.0.2/8", "dev", "lo"], stderr=subprocess.DEVNULL)
            wait_for("ser2net to listen", lambda: listening(BASE + 8), seconds=BOUND)
            path = device_port(service, 8)
            port = serial.Serial(path, 9600, bytesize=7, parity="E", timeout=1)
            wait_for("com-port control", lambda: service.state(8) == "rfc2217", seconds=BOUND)
            # ser2net answers each setting with the value it took (RFC 2217: 100 + the command).
            wait_for("ser2net's answers", lambda: "answered command 102 with 7" in service.log() and
                     "answered command 103 with 3" in service.log(), seconds=BOUND)
            # ser2net leaves DTR and RTS on unanswered: the status says so, and the program's
            # calls went on regardless.
            unconfirmed = set(service.status(8)["unconfirmed"].split(","))
            assert {"dtr", "rts"} <= unconfirmed and not {"data-size", "parity"} & unconfirmed, unconfirmed
            port.dtr = False
            port.close()
        finally:
            for process in (ser2net, socat):
                process.kill()
                process.wait()
    print("ok: ser2net was told 7 data bits and even parity and answered with them; DTR and RTS on it left"
          " unconfirmed, as the status says")


def drains_wait_for_the_device():
    # A device that keeps its window shut for a while: what the program wrote is on its way
    # (in the service and in the kernel) until it reads.
    def at_the_device(peer):
        unread = array.array("i", [0])
        if peer.connections:
            fcntl.ioctl(peer.connections[0].fileno(), termios.FIONREAD, unread, True)
        return len(peer.received) + unread[0]
    config = CONFIG + "COM9.protocol = raw\n"
    with Service(LUMO_CLIENT, LUMOD, config) as service, Peer(BASE + 9, reads_after(2.0), receive_buffer=4096) as peer:
        path = device_port(service, 9)
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd)
        wait_for("the link", lambda: service.state(9) == "raw", seconds=BOUND)
        os.write(fd, b"d" * 12000)
        termios.tcdrain(fd)
        assert at_the_device(peer) == 12000, ("tcdrain returned before the device had the bytes", at_the_device(peer))
        os.write(fd, b"s" * 12000)
        attributes = termios.tcgetattr(fd)
        attributes[4] = attributes[5] = termios.B19200
        termios.tcsetattr(fd, termios.TCSADRAIN, attributes)
        assert at_the_device(peer) == 24000, ("TCSETSW set before the device had the bytes", at_the_device(peer))
        assert termios.tcgetattr(fd)[4] == termios.B19200
        os.close(fd)
    print("ok: tcdrain and TCSETSW returned once the device had every byte written before them")


def setserial_sets_the_closing_wait():
    # struct serial_struct as TIOCGSERIAL fills it; closing_wait in hundredths of a second
    TIOCGSERIAL, TIOCSSERIAL, CLOSING_WAIT = 0x541E, 0x541F, 40
    def closing_wait(fd):
        serial_info = bytearray(72)
        fcntl.ioctl(fd, TIOCGSERIAL, serial_info, True)
        return serial_info, int.from_bytes(serial_info[CLOSING_WAIT:CLOSING_WAIT + 2], "little")
    config = CONFIG + "COM10.protocol = raw\n"
    with Service(LUMO_CLIENT, LUMOD, config) as service, Peer(BASE + 10, reads_after(60.0), receive_buffer=4096):
        path = device_port(service, 10)
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        serial_info, wait = closing_wait(fd)
        assert wait == 3000, wait  # the port's 30 s
        serial_info[CLOSING_WAIT:CLOSING_WAIT + 2] = (100).to_bytes(2, "little")
        # As a serial driver does, it takes a privileged user to change it.
        child = os.fork()
        if child == 0:
            os.setresuid(1000, 1000, 1000)
            try:
                fcntl.ioctl(fd, TIOCSSERIAL, serial_info)
                os._exit(1)
            except PermissionError:
                os._exit(0)
        assert os.waitpid(child, 0)[1] == 0, "another user changed the closing wait"
        fcntl.ioctl(fd, TIOCSSERIAL, serial_info)
        assert closing_wait(fd)[1] == 100
        wait_for("the link", lambda: service.state(10) == "raw", seconds=BOUND)
        os.write(fd, b"w" * 8000)
        os.close(fd)
        wait_for("the bytes dropped after a second, not thirty", lambda: "within the closing wait: dropped" in service.log(),
                 seconds=BOUND)
    print("ok: TIOCSSERIAL's closing wait, set by root and refused to others, is the one a last close waits")


def carrier_is_honoured_without_clocal():
    config = CONFIG + "COM11.protocol = raw\n"
    with Service(LUMO_CLIENT, LUMOD, config) as service:
        path = device_port(service, 11)
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        attributes = termios.tcgetattr(fd)
        attributes[2] &= ~termios.CLOCAL
        termios.tcsetattr(fd, termios.TCSANOW, attributes)
        os.close(fd)
        # No device yet, so no carrier: an open without O_NONBLOCK waits, and a signal ends it.
        waits = subprocess.run([sys.executable, "-c", """if True:
            import os, signal, sys
            class Alarm(Exception): pass
            def ring(*_): raise Alarm()
            signal.signal(signal.SIGALRM, ring)
            signal.alarm(1)
            try:
                os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
            except Alarm:
                sys.exit(0)
            sys.exit(1)""", path], timeout=BOUND)
        assert waits.returncode == 0, "an open without carrier did not wait, or no signal ended it"
        opened = {}
        opener = threading.Thread(target=lambda: opened.update(fd=os.open(path, os.O_RDWR | os.O_NOCTTY)))
        opener.start()
        with Peer(BASE + 11, reads_all) as peer:
            opener.join(BOUND)
            assert "fd" in opened, "the open did not come back with carrier"
            fd = opened["fd"]
            tty.setraw(fd)
            attributes = termios.tcgetattr(fd)
            attributes[2] &= ~termios.CLOCAL
            termios.tcsetattr(fd, termios.TCSANOW, attributes)
            got = {}
            reader = threading.Thread(target=lambda: got.update(read=os.read(fd, 10)))
            reader.start()
            time.sleep(0.2)
        # The device gone, carrier with it: the port hangs up as a tty does.
        reader.join(BOUND)
        assert got.get("read") == b"", got
        for call in (lambda: os.write(fd, b"x"), lambda: termios.tcgetattr(fd)):
            try:
                call()
                raise AssertionError("a hung-up port took a call")
            except (OSError, termios.error) as failure:
                assert failure.args[0] == errno.EIO, failure
        os.close(fd)
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        termios.tcgetattr(fd)  # a new open is a port again
        os.close(fd)
    print("ok: without CLOCAL an open waits for carrier (a signal ends the wait), and carrier lost hangs up:"
          " reads end, writes and calls fail with EIO, until the port is opened again")


def every_call_answers_as_a_serial_port():
    """Each call on a device port beside a pseudo-terminal's answer where the kernel's tty layer
    answers it, and, where only a serial port can answer it, what reached the device."""
    TIOCGEXCL, TIOCSBRK, TIOCCBRK = 0x80045440, 0x5427, 0x5428
    def outcome(call, fd):
        try:
            return ("ok", call(fd))
        except (OSError, termios.error) as failure:
            return ("errno", failure.args[0])
    def int_ioctl(request, value=0, reads=False):
        def call(fd):
            buffer = array.array("i", [value])
            fcntl.ioctl(fd, request, buffer, reads)
            return buffer[0] if reads else None
        return call
    def flock_twice(path):
        def call(fd):
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            other = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            try:
                fcntl.flock(other, fcntl.LOCK_EX | fcntl.LOCK_NB)
            finally:
                os.close(other)
                fcntl.flock(fd, fcntl.LOCK_UN)
        return call
    def excl_then_nxcl(fd):
        fcntl.ioctl(fd, termios.TIOCEXCL)
        held = int_ioctl(TIOCGEXCL, reads=True)(fd)
        fcntl.ioctl(fd, termios.TIOCNXCL)
        return held, int_ioctl(TIOCGEXCL, reads=True)(fd)
    with tempfile.TemporaryDirectory() as folder, Service(LUMO_CLIENT, LUMOD, CONFIG) as service:
        plug = LoopPlug(BASE + 12, os.path.join(folder, "plug.log"))
        path = device_port(service, 12)
        device = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        master, slave = os.openpty()
        tty.setraw(device)
        tty.setraw(slave)
        wait_for("com-port control", lambda: service.state(12) == "rfc2217", seconds=BOUND)
        pty_path = os.ttyname(slave)
        # Each made for the port's path: (what it is, the call)
        same = [
            ("isatty", lambda path: os.isatty),
            ("ttyname names the node", lambda path: lambda fd: os.ttyname(fd) == os.path.realpath(path)),
            ("FIONREAD", lambda path: int_ioctl(termios.FIONREAD, reads=True)),
            ("TIOCOUTQ", lambda path: int_ioctl(termios.TIOCOUTQ, reads=True)),
            ("TCXONC off and on", lambda path: lambda fd: (termios.tcflow(fd, termios.TCOOFF),
                                                            termios.tcflow(fd, termios.TCOON))),
            ("TCXONC, a bad action", lambda path: int_ioctl(termios.TCXONC, 9)),
            ("TCFLSH, a bad queue", lambda path: int_ioctl(termios.TCFLSH, 7)),
            ("TIOCEXCL, TIOCGEXCL, TIOCNXCL", lambda path: excl_then_nxcl),
            ("flock held by another open file", flock_twice),
            ("no such call", lambda path: int_ioctl(0x54F0)),
        ]
        for name, make in same:
            on_device, on_pty = outcome(make(path), device), outcome(make(pty_path), slave)
            assert on_device == on_pty, (name, on_device, on_pty)
        # What only a serial port can do: a pseudo-terminal refuses it (or takes a break and
        # nothing comes of it), the device hears it.
        refused, nothing = ("errno", errno.ENOTTY), ("ok", 0)
        serial_only = [
            ("TIOCMBIC DTR", int_ioctl(termios.TIOCMBIC, termios.TIOCM_DTR), refused, "changed DTR to inactive"),
            ("TIOCMBIS DTR", int_ioctl(termios.TIOCMBIS, termios.TIOCM_DTR), refused, "changed DTR to active"),
            ("TIOCMSET RTS alone", int_ioctl(termios.TIOCMSET, termios.TIOCM_RTS), refused, "changed DTR to inactive"),
            ("TIOCSBRK", lambda fd: fcntl.ioctl(fd, TIOCSBRK), nothing, "changed BREAK to active"),
            ("TIOCCBRK", lambda fd: fcntl.ioctl(fd, TIOCCBRK), nothing, "changed BREAK to inactive"),
            ("TIOCGICOUNT", lambda fd: fcntl.ioctl(fd, TIOCGICOUNT, bytes(80)) and None, refused, None),
        ]
        for name, call, on_pty, heard in serial_only:
            before = plug.log().count(heard) if heard else 0
            assert outcome(call, slave) == on_pty, (name, outcome(call, slave))
            assert outcome(call, device)[0] == "ok", (name, outcome(call, device))
            if heard:
                wait_for("%s at the device" % name, lambda: plug.log().count(heard) > before, seconds=BOUND)
        before = plug.log().count("purge")
        termios.tcflush(device, termios.TCIOFLUSH)
        wait_for("the purge at the device", lambda: plug.log().count("purge") > before, seconds=BOUND)
        for fd in (device, master, slave):
            os.close(fd)
    print("ok: %d calls answered as the kernel's tty layer answers them; %d that only a serial port takes reached"
          " the device, and a flush purged it" % (len(same), len(serial_only)))


def the_simulator_is_a_loopback_plug():
    config = CONFIG + "tcp_port_base = 6000\n"
    device = subprocess.Popen([SIMULATOR, "--port", "9910", "--serial-base", "6000", "--verbose", "--device",
                               "plug;001122334455;127.0.0.1;16"], stderr=subprocess.PIPE, text=True)
    try:
        wait_for("the simulator's serial port", lambda: listening(6014), seconds=BOUND)
        with Service(LUMO_CLIENT, LUMOD, config) as service:
            path = device_port(service, 14)
            port = serial.Serial(path, 19200, bytesize=7, parity="E", timeout=1)
            wait_for("com-port control", lambda: service.state(14) == "rfc2217", seconds=BOUND)
            wait_for("DSR, DCD and CTS through the simulator", lambda: port.dsr and port.cd and port.cts, seconds=BOUND)
            port.dtr = False
            wait_for("DSR and DCD low", lambda: not port.dsr and not port.cd and port.cts, seconds=BOUND)
            port.rts = False
            wait_for("CTS low", lambda: not port.cts, seconds=BOUND)
            port.send_break(0.25)
            port.write(b"round the loop\n")
            assert port.read_until(b"\n") == b"round the loop\n"
            unconfirmed = service.status(14)["unconfirmed"]
            assert unconfirmed == "-", unconfirmed
            port.close()
    finally:
        device.terminate()
        log = device.communicate(timeout=BOUND)[1]
    for told in ("line 7E1", "DTR off", "RTS off", "break on"):
        assert told in log, (told, log[-2000:])
    print("ok: the simulator's serial port took 7E1 and a break, wired DTR to DSR and DCD and RTS to CTS, and"
          " confirmed every control")


CASES = [settings_read_back_and_reach_the_device, modem_lines_and_break_reach_the_device, reading_follows_the_tty_rules,
         ser2net_is_told_data_size_and_parity, drains_wait_for_the_device,
         setserial_sets_the_closing_wait, carrier_is_honoured_without_clocal, every_call_answers_as_a_serial_port,
         the_simulator_is_a_loopback_plug]

subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
for case in CASES:
    if len(sys.argv) == 4 or case.__name__ in sys.argv[4:]:
        case()
