#!/usr/bin/python3
"""A port served as a character device of its own (port_kind = device), used as programs use a
serial port's line discipline: canonical reads and echo, output processing, stty, VMIN and
VTIME, flow control both ways, a break from the device. The device is an RFC 2217 server whose
serial side is the test itself.

Needs CUSE (/dev/cuse) and root; where the kernel has none, through the VM:
    tools/cuse-vm -- /usr/bin/python3 tests/e2e/device_line_discipline_e2e.py LUMO_CLIENT LUMOD [CASE...]
1. `head` reads lines the device sends, edited as typed, and the device sees their echo;
   `echo AT > PORT` gives the device "AT\\r\\n".
2. stty raw and sane: read back as set, and the output follows them.
3. VMIN and VTIME: a read waits for VMIN bytes, for VTIME after the last byte, or VTIME in all.
4. Output flow: TCOOFF holds the output, TCIOFF's STOP goes even so, a device's STOP and START
   under IXON hold it and let it go, a flush drops what was held.
5. Input flow: a program that does not read has the device told to wait, by RTS (CRTSCTS) or
   by STOP (IXOFF), and told to go on once it reads; nothing is lost.
6. A break from the device reads as PARMRK marks it and is counted; with BRKINT it flushes.
   INTR flushes the line being typed.
7. A blocking write of more than every buffer on the way holds, while the device does not read,
   and returns once it reads again; every byte arrives.
"""

import array
import fcntl
import os
import select
import socket
import subprocess
import sys
import termios
import threading
import time
import tty

import serial
import serial.rfc2217

from port_fixture import Service
from waiting import wait_for

LUMO_CLIENT, LUMOD = sys.argv[1], sys.argv[2]
COM = 5
BASE = 4000  # the default tcp_port_base: serial port n is at TCP 4000 + n
IAC, SB, SE = 0xFF, 0xFA, 0xF0
COM_PORT_OPTION, SERVER_NOTIFY_LINESTATE = 44, 106
LINE_BREAK = 0x10
TIOCGICOUNT = 0x545D
ICOUNT_FIELDS = ("cts", "dsr", "rng", "dcd", "rx", "tx", "frame", "overrun", "parity", "brk", "buf_overrun")


class Device:
    """An RFC 2217 device server at TCP port `port`: what the port sends its serial line is kept
    in `received`; send() is what the line sends the port. The line's settings and RTS are
    pyserial's server's, kept on a loop:// line that carries no data."""

    def __init__(self, port):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        # Set before listen so that accepted connections start with this window.
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(8)
        self.reading = threading.Event()  # cleared: the device reads nothing for now
        self.reading.set()
        self.received = bytearray()
        self.connections = 0
        self.lock = threading.Lock()
        self.line = None
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            connection, _ = self.listener.accept()
            lock = threading.Lock()

            class Network:
                @staticmethod
                def write(data):
                    with lock:
                        connection.sendall(data)

            line = serial.serial_for_url("loop://")
            manager = serial.rfc2217.PortManager(line, Network)
            with self.lock:
                self.line, self._manager, self._network = line, manager, Network
                self.connections += 1
            threading.Thread(target=self._receive, args=(connection, manager), daemon=True).start()

    def _receive(self, connection, manager):
        try:
            while self.reading.wait() and (data := connection.recv(65536)):
                carried = b"".join(manager.filter(data))
                with self.lock:
                    self.received += carried
        except OSError:
            pass

    def send(self, data):
        self._network.write(b"".join(self._manager.escape(data)))

    def line_state(self, bits):
        self._network.write(bytes([IAC, SB, COM_PORT_OPTION, SERVER_NOTIFY_LINESTATE, bits, IAC, SE]))

    def take(self):
        with self.lock:
            taken = bytes(self.received)
            self.received.clear()
        return taken

    def expect(self, what, expected):
        """Waits until the line has received `expected` and nothing else since the last time."""
        wait_for(what, lambda: bytes(self.received) == expected)
        self.take()


class Port:
    """The program's side: the port opened (by the test, or by a program it starts) with its
    own link to the device, and that link gone again once it is closed."""

    def __init__(self, service, device):
        self.service, self.device = service, device
        self.path = os.path.join(service.folder, "run", "COM%d" % COM)
        wait_for(self.path, lambda: os.path.exists(self.path))

    def linked(self, before):
        wait_for("the device's link", lambda: self.device.connections > before and
                 self.service.state(COM) == "rfc2217")
        self.device.take()  # nothing yet: a fresh line

    def unlinked(self):
        wait_for("the link to end", lambda: self.service.state(COM) == "no-application")

    def open(self):
        before = self.device.connections
        fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY)
        self.linked(before)
        return fd

    def close(self, fd):
        os.close(fd)
        self.unlinked()

    def run(self, *command):
        """A program run to its end, which opens the port itself: its output."""
        done = subprocess.run(command, capture_output=True, timeout=30)
        assert done.returncode == 0, (command, done)
        self.unlinked()
        return done.stdout.decode()


def change(fd, iflag=(0, 0), oflag=(0, 0), cflag=(0, 0), lflag=(0, 0), cc=()):
    """Flags (on, off) and control characters (index, value) changed, as a program changes them."""
    attributes = termios.tcgetattr(fd)
    for index, (on, off) in enumerate((iflag, oflag, cflag, lflag)):
        attributes[index] = (attributes[index] | on) & ~off
    for index, value in cc:
        attributes[6][index] = value
    termios.tcsetattr(fd, termios.TCSANOW, attributes)


def queued(fd, request):
    """FIONREAD or TIOCOUTQ."""
    count = array.array("i", [0])
    fcntl.ioctl(fd, request, count)
    return count[0]


def counters(fd):
    fields = array.array("i", [0] * 20)
    fcntl.ioctl(fd, TIOCGICOUNT, fields)
    return dict(zip(ICOUNT_FIELDS, fields))


def readable(fd):
    return bool(select.select([fd], [], [], 0)[0])


def read_exactly(fd, count, seconds=10.0):
    data = b""
    until = time.monotonic() + seconds
    while len(data) < count:
        assert select.select([fd], [], [], max(0.0, until - time.monotonic()))[0], \
            "%d of %d bytes read: %r" % (len(data), count, data[-64:])
        data += os.read(fd, count - len(data))
    return data


def timed_read(fd, size):
    started = time.monotonic()
    data = os.read(fd, size)
    return data, time.monotonic() - started


def canonical_reads_and_output_processing(port, device):
    before = device.connections
    head = subprocess.Popen(["head", "-n", "2", port.path], stdout=subprocess.PIPE)
    port.linked(before)
    device.send(b"hello\rwor\x7fld\r")
    out, _ = head.communicate(timeout=15)
    assert (head.returncode, out) == (0, b"hello\nwold\n"), (head.returncode, out)
    echo = b"hello\r\nwor\b \bld\r\n"
    device.expect("the echo at the device", echo)
    port.unlinked()
    port.run("sh", "-c", "echo AT > " + port.path)
    device.expect("AT at the device", b"AT\r\n")
    print("ok: head reads the lines the device sends, edited (ERASE) and echoed; echo AT > PORT sends AT\\r\\n")


def stty_raw_and_sane(port, device):
    words = lambda: port.run("stty", "-F", port.path, "-a").replace(";", " ").split()
    port.run("stty", "-F", port.path, "raw", "-echo")
    assert {"-icanon", "-echo", "-opost", "-icrnl", "-isig"} <= set(words()), words()
    port.run("sh", "-c", "printf 'AT\\n' > " + port.path)
    device.expect("AT\\n unchanged at the device", b"AT\n")
    port.run("stty", "-F", port.path, "sane")
    assert {"icanon", "echo", "opost", "onlcr", "icrnl", "isig"} <= set(words()), words()
    port.run("stty", "-F", port.path, "57600", "cs7", "parenb", "parodd", "cstopb")
    assert {"57600", "cs7", "parenb", "parodd", "cstopb"} <= set(words()), words()
    port.run("stty", "-F", port.path, "9600", "cs8", "-parenb", "-parodd", "-cstopb")
    port.run("sh", "-c", "printf 'AT\\n' > " + port.path)
    device.expect("AT\\r\\n at the device", b"AT\r\n")
    print("ok: stty raw and sane (and 57600 7O2) read back as set; the output follows them")


def vmin_and_vtime(port, device):
    fd = port.open()
    try:
        tty.setraw(fd)
        change(fd, cc=[(termios.VMIN, 0), (termios.VTIME, 5)])
        data, timeout = timed_read(fd, 10)
        assert data == b"" and 0.45 <= timeout < 10, (data, timeout)
        change(fd, cc=[(termios.VMIN, 3), (termios.VTIME, 0)])
        device.send(b"ab")
        wait_for("two bytes queued", lambda: queued(fd, termios.FIONREAD) == 2)
        assert not readable(fd), "readable with fewer than VMIN bytes"
        device.send(b"c")
        assert read_exactly(fd, 3) == b"abc"
        change(fd, cc=[(termios.VMIN, 5), (termios.VTIME, 3)])
        device.send(b"de")
        wait_for("two bytes queued", lambda: queued(fd, termios.FIONREAD) == 2)
        data, gap = timed_read(fd, 10)
        assert data == b"de" and 0.25 <= gap < 10, (data, gap)
        fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)
        try:
            os.read(fd, 10)
            assert False, "a read without blocking and without input did not fail"
        except BlockingIOError:
            pass
    finally:
        port.close(fd)
    print("ok: VMIN 0 VTIME 5 times out empty after %.2f s; VMIN 3 waits for three (and poll too); VMIN 5 VTIME 3"
          " gives two %.2f s after the last; O_NONBLOCK: EAGAIN" % (timeout, gap))


def output_flow(port, device):
    fd = port.open()
    try:
        tty.setraw(fd)
        termios.tcflow(fd, termios.TCOOFF)
        os.write(fd, b"held")
        assert queued(fd, termios.TIOCOUTQ) == 4
        termios.tcflow(fd, termios.TCIOFF)
        device.expect("STOP ahead of the held output", b"\x13")
        termios.tcflow(fd, termios.TCOON)
        device.expect("the held output", b"held")

        change(fd, iflag=(termios.IXON, 0))
        device.send(b"\x13z")
        assert read_exactly(fd, 1) == b"z", "STOP read"
        os.write(fd, b"y")
        assert queued(fd, termios.TIOCOUTQ) == 1, "output not held by the device's STOP"
        device.send(b"\x11")
        device.expect("the output after START", b"y")

        termios.tcflow(fd, termios.TCOOFF)
        os.write(fd, b"gone")
        termios.tcflush(fd, termios.TCOFLUSH)
        assert queued(fd, termios.TIOCOUTQ) == 0
        termios.tcflow(fd, termios.TCOON)
        os.write(fd, b"kept")
        device.expect("only what was written after the flush", b"kept")
    finally:
        port.close(fd)
    print("ok: TCOOFF holds output and TCIOFF's STOP goes ahead of it; the device's STOP/START hold and release"
          " it (IXON); TCOFLUSH drops what was held")


def input_flow(port, device):
    sent = bytes(range(32, 127)) * 64  # 6080 bytes: more than the program's queue holds
    for name, iflag, cflag in (("RTS (CRTSCTS)", 0, termios.CRTSCTS), ("STOP and START (IXOFF)", termios.IXOFF, 0)):
        fd = port.open()
        try:
            tty.setraw(fd)
            change(fd, iflag=(iflag, 0), cflag=(cflag, 0))
            device.send(sent)
            if cflag:
                wait_for("RTS off at the device", lambda: device.line.rts is False)
            else:
                device.expect("STOP at the device", b"\x13")
            assert read_exactly(fd, len(sent)) == sent, "bytes lost"
            if cflag:
                wait_for("RTS on again", lambda: device.line.rts is True)
            else:
                device.expect("START at the device", b"\x11")
            assert counters(fd)["buf_overrun"] == 0
        finally:
            port.close(fd)
        print("ok: a program that does not read has the device told to wait by %s, and to go on once it reads;"
              " all %d bytes read" % (name, len(sent)))


def breaks_and_signals(port, device):
    fd = port.open()
    try:
        tty.setraw(fd)
        change(fd, iflag=(termios.PARMRK, termios.IGNBRK | termios.BRKINT))
        # The port hears of the line's state as it is: a break begins, is seen, and ends.
        def line_break(count):
            device.line_state(LINE_BREAK)
            wait_for("break %d counted" % count, lambda: counters(fd)["brk"] == count)
            device.line_state(0)

        device.send(b"a")
        line_break(1)
        assert read_exactly(fd, 4) == b"a\xff\x00\x00"
        change(fd, iflag=(termios.BRKINT, 0))
        device.send(b"abc")
        wait_for("three bytes queued", lambda: queued(fd, termios.FIONREAD) == 3)
        line_break(2)
        assert queued(fd, termios.FIONREAD) == 0, "not flushed by the break"

        change(fd, iflag=(termios.ICRNL, 0), lflag=(termios.ICANON | termios.ISIG | termios.ECHO, 0))
        device.send(b"abc\x03d\r")
        assert read_exactly(fd, 2) == b"d\n"
        wait_for("the echo after INTR", lambda: bytes(device.received).endswith(b"^Cd\n"))
    finally:
        port.close(fd)
    print("ok: a break reads as \\377\\0\\0 with PARMRK and is counted; with BRKINT it flushes the input; INTR"
          " flushes the line being typed")


def blocking_write_waits_for_the_device(port, device):
    sent = bytes(range(32, 127)) * 2800  # 266000 bytes: more than the port, the link and the sockets hold
    fd = port.open()
    try:
        tty.setraw(fd)
        device.reading.clear()
        def write():
            written = 0
            while written < len(sent):
                written += os.write(fd, sent[written:])

        writer = threading.Thread(target=write)
        writer.start()
        # Full all the way: the port holds more than a blocking write may leave behind.
        wait_for("the port's output held back", lambda: queued(fd, termios.TIOCOUTQ) > 16 * 1024)
        assert writer.is_alive(), "the write returned while its bytes could not go"
        device.reading.set()
        writer.join(60)
        assert not writer.is_alive(), "the write did not return once the device read"
        device.expect("every byte at the device", sent)
    finally:
        device.reading.set()
        port.close(fd)
    print("ok: a blocking write of %d bytes waits while the device does not read, and returns once it does;"
          " every byte arrives" % len(sent))


CASES = [canonical_reads_and_output_processing, stty_raw_and_sane, vmin_and_vtime, output_flow, input_flow,
         breaks_and_signals, blocking_write_waits_for_the_device]


def main():
    if not os.access("/dev/cuse", os.R_OK | os.W_OK):
        print("no /dev/cuse here: run this through tools/cuse-vm")
        return 77
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    chosen = [case for case in CASES if not sys.argv[3:] or case.__name__ in sys.argv[3:]]
    device = Device(BASE + COM)
    with Service(LUMO_CLIENT, LUMOD, "port_kind = device\nCOM%d.protocol = rfc2217\n" % COM) as service:
        service.map(COM, COM, notify=1, keep_alive=5)
        port = Port(service, device)
        for case in chosen:
            try:
                case(port, device)
            except BaseException:
                print("the device received %r; the port: %s" % (bytes(device.received[-200:]), service.status(COM)))
                print(service.log()[-4000:])
                raise
    return 0


if __name__ == "__main__":
    sys.exit(main())
