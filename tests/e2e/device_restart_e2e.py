#!/usr/bin/python3
"""What must hold of a device port (a character device the service serves through CUSE)
across `lumod --restart`, as it holds of a pseudo-terminal port: the programs that have it
open notice nothing. Against pyserial's RFC 2217 server on a serial line whose data and
carrier the test drives. Needs a kernel with CUSE: run it as root in Debian's own kernel
through tools/cuse-vm:
    tools/cuse-vm -- /usr/bin/python3 tests/e2e/device_restart_e2e.py LUMO_CLIENT LUMOD
A program blocked in a read and one blocked in TIOCMIWAIT keep waiting through the restart and
get their answers, the bytes the device sends after it and the carrier it raises after it; the
port's 19200 8E1 and DTR and RTS are as the program left them, on the port and at the device.
"""

import array
import fcntl
import os
import socket
import subprocess
import sys
import tempfile
import termios
import threading

import serial.urlhandler.protocol_loop

from device_peers import file_logger, serve_line
from port_fixture import Service, listening
from waiting import wait_for

LUMO_CLIENT, LUMOD = sys.argv[1], sys.argv[2]
COM = 5
BASE = 4000
BOUND = 15.0  # seconds: anything awaited comes well within it, even under emulation
TIOCMIWAIT = 0x545C
SYS_READ, SYS_IOCTL = 0, 16  # x86-64


class DeviceLine(serial.urlhandler.protocol_loop.Serial):
    """A device server's serial line, as its RFC 2217 server sets it: what the port sends it is
    kept in `received`, say() is what the device sends the port, and its carrier (DCD) is the
    test's to raise."""

    def __init__(self):
        super().__init__("loop://", timeout=0.2)
        self.received = bytearray()
        self.carrier = False

    def write(self, data):
        self.received += data
        return len(data)

    def say(self, data):
        super().write(data)

    cd = property(lambda self: self.carrier)


def read_line(fd):
    """Reads until a newline, in as many reads as it takes: the first may wait as long as it must."""
    data = b""
    while not data.endswith(b"\n"):
        data += os.read(fd, 100)
    return data


def line_of(port):
    return port.baudrate, port.bytesize, port.parity, port.stopbits


def in_call(thread, number):
    """Whether `thread` is blocked in system call `number` now."""
    with open("/proc/self/task/%d/syscall" % thread.native_id) as call:
        return call.read().split()[0] == str(number)


class Waiting(threading.Thread):
    """A program's call that blocks until its answer comes: the answer, or what it raised."""

    def __init__(self, call):
        super().__init__(daemon=True)
        self.call, self.answer = call, None

    def run(self):
        try:
            self.answer = self.call()
        except OSError as error:
            self.answer = error


def main():
    if not os.access("/dev/cuse", os.R_OK | os.W_OK):
        print("no /dev/cuse here: run this through tools/cuse-vm")
        return 77
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    wanted = (19200, 8, "E", 1)
    with tempfile.TemporaryDirectory() as folder, \
            Service(LUMO_CLIENT, LUMOD, "port_kind = device\nCOM%d.protocol = rfc2217\n" % COM) as service:
        listener = socket.create_server(("127.0.0.1", BASE + COM), reuse_port=True)
        lines = []
        threading.Thread(target=serve_line, args=(DeviceLine, listener, file_logger(os.path.join(folder, "server.log")),
                                                  lines), daemon=True).start()
        wait_for("the server to listen", lambda: listening(BASE + COM))
        service.map(COM, COM, notify=1, keep_alive=5)
        path = os.path.join(service.folder, "run", "COM%d" % COM)
        wait_for(path, lambda: os.path.exists(path))
        port = os.open(path, os.O_RDWR | os.O_NOCTTY)
        attributes = termios.tcgetattr(port)
        attributes[0] = 0
        attributes[1] = 0
        attributes[2] = termios.CS8 | termios.PARENB | termios.CREAD | termios.CLOCAL | termios.HUPCL
        attributes[3] = 0
        attributes[4] = attributes[5] = termios.B19200
        attributes[6][termios.VMIN], attributes[6][termios.VTIME] = 1, 0
        termios.tcsetattr(port, termios.TCSANOW, attributes)
        wait_for("19200 8E1 at the device", lambda: lines and line_of(lines[-1]) == wanted, seconds=BOUND)
        lines[-1].say(b"before\n")
        assert read_line(port) == b"before\n"

        reader = Waiting(lambda: read_line(port))
        waiter = Waiting(lambda: fcntl.ioctl(port, TIOCMIWAIT, termios.TIOCM_CD))
        for thread, call in ((reader, SYS_READ), (waiter, SYS_IOCTL)):
            thread.start()
            wait_for("a program blocked in its call", lambda: in_call(thread, call), seconds=BOUND)

        def served():
            for name, thread, call in (("the read", reader, SYS_READ), ("TIOCMIWAIT", waiter, SYS_IOCTL)):
                assert thread.is_alive() and in_call(thread, call), \
                    "%s ended at the restart: %r" % (name, thread.answer)
            return service.state(COM) == "rfc2217"

        service.hand_over()
        wait_for("the new service to serve COM%d" % COM, served, seconds=BOUND)
        print("ok: through lumod --restart, a read and a TIOCMIWAIT on the device port kept waiting")

        assert len(lines) == 1, "the device saw its connection made again"
        device = lines[-1]
        device.say(b"after the restart\n")
        reader.join(BOUND)
        assert reader.answer == b"after the restart\n", reader.answer
        device.carrier = True
        waiter.join(BOUND)
        assert waiter.answer == 0, waiter.answer
        print("ok: the read got the bytes the device sent after the restart; TIOCMIWAIT woke for its carrier")

        after = termios.tcgetattr(port)
        assert (after[2] & (termios.CSIZE | termios.PARENB | termios.PARODD | termios.CSTOPB),
                after[4]) == (termios.CS8 | termios.PARENB, termios.B19200), after
        bits = array.array("i", [0])
        fcntl.ioctl(port, termios.TIOCMGET, bits, True)
        assert bits[0] & termios.TIOCM_DTR and bits[0] & termios.TIOCM_RTS, hex(bits[0])
        wait_for("19200 8E1 at the device", lambda: line_of(lines[-1]) == wanted, seconds=BOUND)
        assert lines[-1].dtr and lines[-1].rts, (lines[-1].dtr, lines[-1].rts)
        os.write(port, b"still the same port\n")
        wait_for("the program's bytes at the device", lambda: lines[-1].received == b"still the same port\n",
                 seconds=BOUND)
        os.close(port)
    print("ok: the port kept 19200 8E1, DTR and RTS on the port and at the device, and carries on")
    return 0


if __name__ == "__main__":
    sys.exit(main())
