#!/usr/bin/python3
"""A mapped COM port carries data to a real RFC 2217 server: Debian's ser2net, whose serial
line is one end of a pseudo-terminal pair made by socat; the test holds the other end.

Run inside a private network namespace:
    tools/netns-run /usr/bin/python3 tests/e2e/port_service_e2e.py LUMO_CLIENT LUMOD DEVSIM
1. Mapping COM5 from another program makes its port path appear within 1 s.
2. 1 MiB of random bytes, full of 0xFF, CR LF and CR NUL, goes byte-exact each way.
3. A baud-rate change by the application reaches ser2net's serial side, also after the
   application cleared every local flag.
4. ser2net stops while the port is open and starts again: the application keeps its port,
   what it wrote meanwhile is dropped once older than the hold (and counted), and a master
   polling with a 1 s time-out through the restart never gets an answer to an older request.
5. Deleting the mapping takes the path away within 1 s and hangs the application up.
6. Against the device simulator's serial ports: the loop back over RFC 2217, a device in plain
   TCP mode (raw), one that refuses COM-PORT-OPTION, and a line that drops what it is sent.
"""

import os
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import threading
import time

from port_fixture import AnsweringDevice, ask, listening, open_raw, payload, port_status, pump, serial_line, start_ser2net
from waiting import wait_for

LUMO_CLIENT, LUMOD, DEVSIM = sys.argv[1], sys.argv[2], sys.argv[3]
TCP_PORT = 4002  # serial port 2 at the default base of 4000
EXTPROC = 0o200000  # Linux's local flag that reports changes of the line settings to the master


def link_state(com):
    return "state=" + port_status(LUMOD, com).get("state", "")


def simulator_modes(folder):
    devices = ["loop;001a2b000001;127.0.0.1;1", "plain;001a2b000002;127.0.0.3;1;serial:raw",
               "no-control;001a2b000003;127.0.0.4;1;serial:refuse", "lossy;001a2b000004;127.0.0.5;1;serial:drop"]
    for address in ("127.0.0.3", "127.0.0.4", "127.0.0.5"):
        subprocess.run(["ip", "addr", "add", address + "/8", "dev", "lo"], check=True)
    simulator = subprocess.Popen([DEVSIM, "--port", "9910"] + sum((["--device", d] for d in devices), []),
                                 stdout=subprocess.PIPE)
    try:
        assert simulator.stdout.readline().startswith(b"ready")
        expected = {11: ("127.0.0.1", "state=rfc2217", True), 12: ("127.0.0.3", "state=raw", True),
                    13: ("127.0.0.4", "state=telnet", True), 14: ("127.0.0.5", "state=rfc2217", False)}
        for com, (address, state, echoes) in expected.items():
            subprocess.run([LUMO_CLIENT, "set", str(com), address, "1", "2", "5"], check=True)
            path = os.path.join(folder, "run", "COM%d" % com)
            wait_for("COM%d" % com, lambda: os.path.exists(path), every=0.01)
            application = open_raw(path)
            message = b"loop \xff\r\n\x00 back"
            got = pump(application, application, message, seconds=10.0) if echoes else b""
            if not echoes:
                os.write(application, message)
                time.sleep(0.5)
                got = os.read(application, 100) if select.select([application], [], [], 0.5)[0] else b""
            assert got == (message if echoes else b""), (com, got)
            wait_for("COM%d %s" % (com, state), lambda: link_state(com) == state)
            os.close(application)
        print("ok: the simulator's serial ports: loop back, raw, no line control, and a dropping line")
    finally:
        simulator.terminate()
        simulator.wait()


def status_of(com):
    return port_status(LUMOD, com)


class Restarter:
    """Stops and starts ser2net, as a device server that reboots."""

    def __init__(self, settings, process):
        self.settings, self.process = settings, process

    def stop(self):
        self.process.terminate()
        self.process.wait()

    def start(self):
        self.process = start_ser2net(self.settings)


def drain(fd, seconds):
    got = bytearray()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if select.select([fd], [], [], 0.1)[0]:
            got += os.read(fd, 4096)
    return bytes(got)


def outage_keeps_no_stale_bytes(application, line, ser2net):
    """Bytes written while the device is away are dropped once older than the hold (0.5 s by
    default), counted; the port stays open and what is written once the link is back arrives."""
    ser2net.stop()
    wait_for("the link to drop", lambda: status_of(5).get("state") == "unreachable")
    before = int(status_of(5)["dropped_stale"])
    meanwhile = b"written while the device was away \xff\r\n"
    os.write(application, meanwhile)
    time.sleep(0.8)
    ser2net.start()
    wait_for("the link to come back", lambda: status_of(5).get("state") == "rfc2217", seconds=20)
    assert drain(line, 1.0) == b"", "stale bytes reached the device"
    assert int(status_of(5)["dropped_stale"]) - before == len(meanwhile), status_of(5)
    data = payload(4096)
    assert pump(application, line, data) == data
    print("ok: bytes older than the hold were dropped and counted; the port carried on after the outage")


def request_answer_across_a_restart(application, line, ser2net):
    """A master that polls with a 1 s time-out through a device restart never takes an answer
    meant for a request it gave up on."""
    responder = AnsweringDevice(line)
    wrong, answered, unanswered = [], 0, 0
    started = time.monotonic()
    restarted = False
    number = 0
    try:
        while time.monotonic() - started < 9:
            if not restarted and time.monotonic() - started > 2:
                ser2net.stop()
                threading.Timer(2.0, ser2net.start).start()
                restarted = True
            number += 1
            reply = ask(application, number, seconds=1.0)
            if not reply:
                unanswered += 1
            elif reply != b"A%05d\n" % number:
                wrong.append((number, reply))
            else:
                answered += 1
            time.sleep(0.1)
    finally:
        responder.close()
    assert not wrong, wrong
    assert unanswered > 0 and answered > number // 2, (answered, unanswered, number)
    print("ok: %d requests through a device restart: %d answered, %d timed out, none answered wrongly"
          % (number, answered, unanswered))


def main():
    # ser2net does not listen in a namespace whose loopback has only one address.
    subprocess.run(["ip", "addr", "add", "127.0.0.2/8", "dev", "lo"], check=True)
    folder = tempfile.mkdtemp()
    environment = dict(os.environ, LUMO_STORE=os.path.join(folder, "ports"), LUMO_RUN_DIR=os.path.join(folder, "run"),
                       XDG_CONFIG_HOME=os.path.join(folder, "config"), LUMO_SYSFS_ROOT=os.path.join(folder, "sys"))
    os.environ.update(environment)
    socat, serial, device, settings = serial_line(folder, TCP_PORT)
    ser2net_restart = Restarter(settings, start_ser2net(settings))
    port_path = os.path.join(folder, "run", "COM5")
    try:
        wait_for("ser2net to listen", lambda: listening(TCP_PORT))
        subprocess.run([LUMO_CLIENT, "init"], check=True)
        started = time.monotonic()
        subprocess.run([LUMO_CLIENT, "set", "5", "127.0.0.1", "2", "1", "5"], check=True)
        wait_for("the port path", lambda: os.path.exists(port_path), every=0.01)
        print("ok: COM5 appeared after %.0f ms" % ((time.monotonic() - started) * 1000))

        application = open_raw(port_path)
        line = open_raw(device)
        data = payload(1 << 20)
        started = time.monotonic()
        assert pump(application, line, data, seconds=60.0) == data, "application to device differs"
        assert pump(line, application, data, seconds=60.0) == data, "device to application differs"
        print("ok: 1 MiB each way, byte-exact, in %.1f s" % (time.monotonic() - started))

        attributes = termios.tcgetattr(application)
        attributes[4] = attributes[5] = termios.B57600
        termios.tcsetattr(application, termios.TCSANOW, attributes)
        serial_fd = os.open(serial, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        wait_for("57600 on ser2net's side", lambda: termios.tcgetattr(serial_fd)[4] == termios.B57600)
        # Many C programs clear every local flag, a pseudo-terminal's that reports changes
        # among them: the service sets it again, and the next change is heard as the first was.
        # A device port hears every change as a serial driver does, whatever the flags say.
        attributes[3] = 0
        termios.tcsetattr(application, termios.TCSANOW, attributes)
        if status_of(5)["kind"] == "pty":
            wait_for("the service to set its flag again", lambda: termios.tcgetattr(application)[3] & EXTPROC)
        attributes = termios.tcgetattr(application)
        attributes[3] = 0
        attributes[4] = attributes[5] = termios.B19200
        termios.tcsetattr(application, termios.TCSANOW, attributes)
        wait_for("19200 on ser2net's side", lambda: termios.tcgetattr(serial_fd)[4] == termios.B19200)
        os.close(serial_fd)
        print("ok: baud rates reached ser2net's serial side, also after the program cleared its local flags")

        outage_keeps_no_stale_bytes(application, line, ser2net_restart)
        request_answer_across_a_restart(application, line, ser2net_restart)

        subprocess.run([LUMO_CLIENT, "delete", "5"], check=True)
        wait_for("the port path to go", lambda: not os.path.lexists(port_path), every=0.01)
        hung_up = select.poll()
        hung_up.register(application, select.POLLIN)
        events = hung_up.poll(15000)
        assert events and events[0][1] & (select.POLLHUP | select.POLLERR), events
        print("ok: deleting the mapping took the path away and hung the application up")
        os.close(application)
        os.close(line)
        simulator_modes(folder)
    finally:
        subprocess.run([LUMOD, "--stop"], check=False)
        for helper in (ser2net_restart.process, socat):
            helper.terminate()
            helper.wait()
        shutil.rmtree(folder)


main()
