#!/usr/bin/python3
"""Device ports (character devices the service serves through CUSE) used by programs nobody
here wrote, against pyserial's RFC 2217 server: picocom, stty and a Modbus master (pymodbus).
Each case runs a service of its own. Needs a kernel with CUSE: run it as root in Debian's own
kernel through tools/cuse-vm (tests/CMakeLists.txt does):
    tools/cuse-vm -- /usr/bin/python3 tests/e2e/device_programs_e2e.py LUMO_CLIENT LUMOD [CASE...]
1. picocom at 19200 7E2 behind a loopback plug: its settings reach the device, what is typed
   comes back, and its break, DTR toggles, baud change and exit reach the device.
2. stty's settings, made while a program has the port open, read back as set and reach the
   device.
3. A Modbus RTU master (pymodbus) at 19200 8E1 polls a slave behind the server, whose port is
   at 8E1 whenever a request comes: every request answered, none retried, no error.
"""

import os
import socket
import subprocess
import sys
import tempfile
import threading

import serial.urlhandler.protocol_loop
from pymodbus.client import ModbusSerialClient
from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.factory import ServerDecoder
from pymodbus.framer.rtu_framer import ModbusRtuFramer

from device_peers import LoopPlug, file_logger, serve_line
from port_fixture import Service, listening
from waiting import wait_for

LUMO_CLIENT, LUMOD = sys.argv[1], sys.argv[2]
BASE = 4000
CONFIG = "port_kind = device\n"
BOUND = 15.0  # seconds: anything awaited comes well within it, even under emulation


def device_port(service, com):
    service.map(com, com, notify=1, keep_alive=5)
    path = os.path.join(service.folder, "run", "COM%d" % com)
    wait_for(path, lambda: os.path.exists(path))
    assert service.status(com)["kind"] == "device", service.status(com)
    return path


def line_of(port):
    """A serial port's line as pyserial's server set it: (rate, data bits, parity, stop bits)."""
    return port.baudrate, port.bytesize, port.parity, port.stopbits


class Picocom:
    """picocom on a port, its keys typed on its standard input, its screen gathered."""

    ESCAPE = b"\x01"  # C-a

    def __init__(self, path, *options):
        self.process = subprocess.Popen(["picocom", "--quiet", *options, path], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, bufsize=0)
        self.screen = bytearray()
        self.reader = threading.Thread(target=self._gather)
        self.reader.start()

    def _gather(self):
        while piece := self.process.stdout.read(4096):
            self.screen += piece

    def type(self, keys):
        self.process.stdin.write(keys)

    def command(self, key):
        self.type(self.ESCAPE + key)

    def exit(self):
        self.command(b"\x18")  # C-x: the port's settings restored and its lines lowered
        assert self.process.wait(BOUND) == 0, self.screen
        self.reader.join()


def picocom_reaches_the_device():
    with tempfile.TemporaryDirectory() as folder, Service(LUMO_CLIENT, LUMOD, CONFIG) as service:
        plug = LoopPlug(BASE + 5, os.path.join(folder, "plug.log"))
        path = device_port(service, 5)
        picocom = Picocom(path, "--baud", "19200", "--databits", "7", "--parity", "e", "--stopbits", "2")
        wait_for("19200 7E2 at the device", lambda: plug.lines and line_of(plug.lines[-1]) == (19200, 7, "E", 2),
                 seconds=BOUND)
        line = plug.lines[-1]
        picocom.type(b"typed at picocom\r")
        wait_for("the typed line back on picocom's screen", lambda: b"typed at picocom" in picocom.screen,
                 seconds=BOUND)
        picocom.command(b"\x1c")  # C-\: break
        wait_for("the break at the device", lambda: "changed BREAK to active" in plug.log() and
                 "changed BREAK to inactive" in plug.log(), seconds=BOUND)
        assert line.dtr and line.rts, "picocom raised neither DTR nor RTS"
        picocom.command(b"\x14")  # C-t: DTR toggled
        wait_for("DTR low at the device", lambda: not line.dtr, seconds=BOUND)
        picocom.command(b"\x14")
        wait_for("DTR high again", lambda: line.dtr, seconds=BOUND)
        picocom.command(b"\x15")  # C-u: the next rate up
        wait_for("38400 at the device", lambda: line.baudrate == 38400, seconds=BOUND)
        picocom.exit()
        wait_for("DTR and RTS lowered at picocom's exit", lambda: not line.dtr and not line.rts, seconds=BOUND)
        assert plug.lines == [line], "picocom's session took more than one link"
    print("ok: picocom at 19200 7E2: its settings, a typed line, its break, DTR off and on, baud up to 38400 and"
          " its exit's hang-up reached the device")


def stty_settings_reach_the_device():
    with tempfile.TemporaryDirectory() as folder, Service(LUMO_CLIENT, LUMOD, CONFIG) as service:
        plug = LoopPlug(BASE + 6, os.path.join(folder, "plug.log"))
        path = device_port(service, 6)
        # A program has the port open, as `cat PORT &` would, while stty sets it.
        held = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        wait_for("com-port control", lambda: service.state(6) == "rfc2217", seconds=BOUND)
        # (stty's words, the line pyserial's server is told)
        rows = [(["19200", "cs7", "parenb", "parodd", "cstopb"], (19200, 7, "O", 2)),
                (["57600", "cs8", "parenb", "-parodd", "-cstopb"], (57600, 8, "E", 1)),
                (["1200", "cs5", "-parenb", "cstopb"], (1200, 5, "N", 2))]
        for words, line in rows:
            stty = subprocess.run(["stty", "-F", path, *words], capture_output=True, text=True)
            assert stty.returncode == 0, (words, stty.stderr)
            shown = subprocess.run(["stty", "-F", path, "-a"], capture_output=True, text=True, check=True).stdout
            assert set(words) <= set(shown.replace(";", " ").split()), (words, shown)
            wait_for("%s at the device" % " ".join(words), lambda: line_of(plug.lines[-1]) == line, seconds=BOUND)
        os.close(held)
        assert len(plug.lines) == 1, "%d links for one open" % len(plug.lines)
    print("ok: stty's 19200 7O2, 57600 8E1 and 1200 5N2 read back as set and reached the device")


class ModbusLine(serial.urlhandler.protocol_loop.Serial):
    """A serial port with a Modbus RTU slave on it (pymodbus' framer and data store), set as a
    device server's RFC 2217 server sets its port: the slave makes out only what comes while
    the port is at the master's settings, as a UART at another rate or parity would garble it.
    `requests` keeps the port's settings at each request made out and each piece that was not."""

    def __init__(self, wanted):
        super().__init__("loop://", timeout=0.2)
        self.wanted = wanted
        self.requests = []
        self.framer = ModbusRtuFramer(ServerDecoder())
        registers = ModbusSequentialDataBlock(0, list(range(100)))
        self.slaves = ModbusServerContext(slaves=ModbusSlaveContext(hr=registers, zero_mode=True), single=True)

    def write(self, data):
        if not data:  # what the server's filter left of Telnet commands alone
            return 0
        if line_of(self) == self.wanted:
            self.framer.processIncomingPacket(data, self._answer, unit=[1], single=True)
        else:
            self.requests.append(line_of(self))
        return len(data)

    def _answer(self, request):
        self.requests.append(line_of(self))
        response = request.execute(self.slaves[request.unit_id])
        response.transaction_id, response.unit_id = request.transaction_id, request.unit_id
        super().write(self.framer.buildPacket(response))


def modbus_master_polls_at_8e1():
    wanted = (19200, 8, "E", 1)
    rounds = 250
    with tempfile.TemporaryDirectory() as folder, Service(LUMO_CLIENT, LUMOD, CONFIG) as service:
        listener = socket.create_server(("127.0.0.1", BASE + 7), reuse_port=True)
        lines = []
        threading.Thread(target=serve_line, args=(lambda: ModbusLine(wanted), listener,
                                                  file_logger(os.path.join(folder, "server.log")), lines),
                         daemon=True).start()
        wait_for("the server to listen", lambda: listening(BASE + 7))
        path = device_port(service, 7)
        master = ModbusSerialClient(path, baudrate=19200, bytesize=8, parity="E", stopbits=1, timeout=1)
        assert master.connect()
        wait_for("com-port control", lambda: service.state(7) == "rfc2217", seconds=BOUND)
        wait_for("8E1 at the server's port", lambda: lines and line_of(lines[-1]) == wanted, seconds=BOUND)
        registers, errors = list(range(100)), []
        for number in range(rounds):
            address, value = number % 98, (number * 7919) % 65536
            written = master.write_register(address, value, slave=1)
            registers[address] = value
            if written.isError() or (written.address, written.value) != (address, value):
                errors.append((number, "write", written))
            read = master.read_holding_registers(address, 3, slave=1)
            if read.isError() or read.registers != registers[address:address + 3]:
                errors.append((number, "read", read))
        master.close()
        assert not errors, errors[:5]
        assert len(lines) == 1, "%d links for one master" % len(lines)
        requests = lines[0].requests
        assert requests == [wanted] * (2 * rounds), "the server's port at each request: %s" % sorted(set(requests))
    print("ok: a Modbus master at 19200 8E1: %d requests through the device port, each answered with the server's"
          " port at 8E1, none retried, 0 errors" % (2 * rounds))


CASES = [picocom_reaches_the_device, stty_settings_reach_the_device, modbus_master_polls_at_8e1]

subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
for case in CASES:
    if len(sys.argv) == 3 or case.__name__ in sys.argv[3:]:
        case()
