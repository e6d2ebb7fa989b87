#!/usr/bin/python3
"""A mapped port used the way programs and scripts use a serial port, against small device
servers (device_peers.py) and Debian's sredird. Each case runs a service of its own.

Run inside a private network namespace:
    tools/netns-run /usr/bin/python3 tests/e2e/port_serial_e2e.py LUMO_CLIENT LUMOD [CASE...]
1. Write and close at once, again and again, to a slow device that keeps talking (also one
   that reads only once its reading is out): every byte arrives, in order, over one link; a
   reopen during the closing wait keeps that link.
2. A device that never reads: the closing wait ends it, and what was not sent is counted.
3. A serial line looped back behind ser2net, written to and read from at once: no stall.
4. A device whose address answers nothing is unreachable within seconds, not minutes.
5. A device that answers and resets at once: the whole answer reaches the program.
6. A changed keep-alive interval reaches the socket's own keep-alive timer.
7. sredird: the program's bytes reach its serial line exactly, with no stray byte before them.
8. What a device sent that a program closed without reading is not the next program's.
"""

import os
import re
import select
import subprocess
import sys
import tempfile
import time

from device_peers import Peer, answers_then_resets, echoes, meter, never_reads, talks_before_reading
from port_fixture import MiB, listening, payload, pump, ready, start_ser2net, write_all, write_until_full, Service
from waiting import wait_for

LUMO_CLIENT, LUMOD = sys.argv[1], sys.argv[2]
BASE = 4000  # the default tcp_port_base: serial port n is at TCP 4000 + n


def write_and_close_arrives_whole():
    # (what the device does, its behaviour, rounds of open, write 64 KiB, close)
    devices = [("talks as it reads", meter(512 * 1024), 5),
               ("sends a reading before each read", talks_before_reading(512 * 1024), 20)]
    for name, behaviour, count in devices:
        rounds = [payload(64 * 1024, seed) for seed in range(count)]
        # A closing wait shorter than the device takes for all the rounds: a port that takes
        # far more than a serial port holds, as if sent, loses it at the last close.
        with Service(LUMO_CLIENT, LUMOD, "COM3.protocol = raw\nCOM3.closing_wait = 5\n") as service:
            service.map(3, 3, notify=0, keep_alive=5)
            # Raw before the device can say anything, as the settings stay from one open to the
            # next: a serial port opened in its first settings echoes what comes in.
            os.close(service.open_port(3))
            wait_for("the port to close", lambda: service.state(3) == "no-application")
            with Peer(BASE + 3, behaviour, receive_buffer=4096) as peer:
                started = time.monotonic()
                for data in rounds:
                    application = service.open_port(3)
                    write_all(application, data)
                    os.close(application)
                everything = b"".join(rounds)
                wait_for("every byte at the device (%s)" % name, lambda: len(peer.received) >= len(everything),
                         seconds=20)
                took = time.monotonic() - started
                assert bytes(peer.received) == everything, "bytes lost or out of order (%s)" % name
                wait_for("the link to end in order", lambda: service.state(3) == "no-application", seconds=10)
                status = service.status(3)
                assert (status["connects"], status["dropped_full"], status["dropped_stale"]) == ("1", "0", "0"), status
                assert int(status["to_device"]) == len(everything), status
                assert "closed in order" in service.log(), service.log()
                # What the device said while no program had the port open is counted, not kept.
                assert 0 < int(status["dropped_closed"]) <= peer.sent, (status, peer.sent)
        print("ok: %d rounds of write 64 KiB and close, to a slow device that %s: all %d KiB in %.1f s, one link,"
              " %s of its bytes thrown away while closed" % (count, name, len(everything) // 1024, took,
                                                             status["dropped_closed"]))


def closing_wait_drops_and_counts():
    data = payload(MiB)
    with Service(LUMO_CLIENT, LUMOD, "COM4.protocol = raw\nCOM4.closing_wait = 1\n") as service, \
            Peer(BASE + 4, never_reads, receive_buffer=4096) as peer:
        service.map(4, 4, notify=0, keep_alive=5)
        application = service.open_port(4)
        wait_for("the link", lambda: service.state(4) == "raw")
        sent = write_until_full(application, data)
        os.close(application)
        closed = time.monotonic()
        wait_for("the closing wait to end", lambda: service.state(4) == "no-application", seconds=5)
        waited = time.monotonic() - closed
        status = service.status(4)
        assert 0.9 < waited < 3, waited
        assert int(status["dropped_full"]) > 0, status
        # Counted as sent: only what the device's side took.
        assert int(status["to_device"]) + int(status["dropped_full"]) == sent, (status, sent)
        assert int(status["to_device"]) < int(status["dropped_full"]), status
        assert not peer.received
    print("ok: a device that never reads: the port let go %.1f s after the close, %s bytes counted as dropped"
          % (waited, status["dropped_full"]))


def looped_line(folder, tcp_port):
    """ser2net serving a serial line looped back on itself (cat on its far end), as a loopback
    plug behind a device server: (the processes, ser2net's settings)."""
    serial = os.path.join(folder, "serial")
    loop = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + serial, "system:cat"])
    wait_for("the looped line", lambda: os.path.exists(serial))
    settings = os.path.join(folder, "ser2net.yaml")
    with open(settings, "w") as config:
        config.write("connection: &loop\n  accepter: telnet(rfc2217),tcp,127.0.0.1,%d\n"
                     "  connector: serialdev,%s,115200n81,local\n" % (tcp_port, serial))
    ser2net = start_ser2net(settings)
    wait_for("ser2net to listen", lambda: listening(tcp_port))
    return [ser2net, loop]


def echo_never_stalls():
    data = payload(8 * MiB)
    with tempfile.TemporaryDirectory() as folder, Service(LUMO_CLIENT, LUMOD) as service:
        processes = looped_line(folder, BASE + 5)
        try:
            service.map(5, 5, notify=0, keep_alive=5)
            application = service.open_port(5)
            started = time.monotonic()
            echoed = pump(application, application, data, seconds=60)
            took = time.monotonic() - started
            assert echoed == data, "%d of %d bytes came back" % (len(echoed), len(data))
            os.close(application)
        finally:
            for process in processes:
                process.kill()
                process.wait()
    print("ok: 8 MiB written to and read from a looped line behind ser2net at once in %.1f s" % took)


def black_hole_is_unreachable():
    # A neighbour that never answers: the SYNs go out and nothing comes back.
    subprocess.run(["ip", "neigh", "replace", "10.200.0.99", "lladdr", "02:00:00:00:00:99", "dev", "v0",
                    "nud", "permanent"], check=True)
    with Service(LUMO_CLIENT, LUMOD) as service:
        service.map(6, 6, notify=0, keep_alive=1, address="10.200.0.99")
        application = service.open_port(6)
        opened = time.monotonic()
        status = wait_for("the port to say unreachable", lambda: service.state(6) == "unreachable" and
                          service.status(6), seconds=12)
        assert "no answer" in status["error"], status
        took = time.monotonic() - opened
        os.close(application)
    print("ok: a device that answers nothing was unreachable after %.1f s (%s)" % (took, status["error"]))


def answer_before_reset_arrives():
    answer = payload(256 * 1024, seed=7)
    with Service(LUMO_CLIENT, LUMOD, "COM7.protocol = raw\n") as service, \
            Peer(BASE + 7, answers_then_resets(answer)):
        service.map(7, 7, notify=0, keep_alive=5)
        application = service.open_port(7)
        wait_for("the link", lambda: service.state(7) == "raw")
        os.write(application, b"?")
        got = bytearray()
        deadline = time.monotonic() + 10
        time.sleep(0.5)  # the reset is in before the program reads
        while len(got) < len(answer) and time.monotonic() < deadline:
            if ready(application, select.POLLIN, 0.2):
                got += os.read(application, 65536)
        assert bytes(got) == answer, "%d of %d bytes" % (len(got), len(answer))
        wait_for("the reset's report", lambda: "reset" in service.status(7)["error"])
        os.close(application)
    print("ok: a device that answered 256 KiB and reset: the whole answer arrived")


def keep_alive_timer(port):
    """Seconds left on the keep-alive timer of the service's connection to TCP `port`."""
    text = subprocess.run(["ss", "-tno", "state", "established", "dport", "= :%d" % port],
                          capture_output=True, text=True, check=True).stdout
    found = re.search(r"timer:\(keepalive,([0-9.a-z]+),", text)
    assert found, text
    scale = {"ms": 0.001, "sec": 1, "min": 60}
    return sum(float(number) * scale[unit] for number, unit in re.findall(r"([0-9.]+)(min|sec|ms)", found.group(1)))


def keep_alive_change_reaches_socket():
    with Service(LUMO_CLIENT, LUMOD, "COM8.protocol = raw\n") as service, Peer(BASE + 8, never_reads):
        service.map(8, 8, notify=0, keep_alive=5)
        application = service.open_port(8)
        wait_for("the link", lambda: service.state(8) == "raw")
        assert keep_alive_timer(BASE + 8) <= 5
        service.map(8, 8, notify=0, keep_alive=120)
        wait_for("the new interval on the socket", lambda: keep_alive_timer(BASE + 8) > 60, seconds=3)
        assert service.status(8)["connects"] == "1", "the link was made again"
        os.close(application)
    print("ok: keep-alive 5 s changed to 120 s on the same link: the socket's timer follows")


def sredird_gets_no_stray_byte():
    with tempfile.TemporaryDirectory() as folder:
        serial, device = os.path.join(folder, "serial"), os.path.join(folder, "device")
        line = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + serial, "pty,raw,echo=0,link=" + device])
        server = None
        try:
            wait_for("socat's pseudo-terminals", lambda: os.path.exists(serial) and os.path.exists(device))
            server = subprocess.Popen(["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork" % (BASE + 9),
                                       "EXEC:sredird 0 %s %s" % (serial, os.path.join(folder, "lock"))],
                                      stderr=subprocess.DEVNULL)
            wait_for("sredird's listener", lambda: (":%04X" % (BASE + 9)) in open("/proc/net/tcp").read())
            far = os.open(device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            with Service(LUMO_CLIENT, LUMOD, "COM9.protocol = rfc2217\n") as service:
                service.map(9, 9, notify=2, keep_alive=1)
                application = service.open_port(9)
                wait_for("com-port control", lambda: service.state(9) == "rfc2217")
                time.sleep(1.5)  # a periodic ask too
                data = payload(4096, seed=11)
                write_all(application, data)
                got = bytearray()
                deadline = time.monotonic() + 10
                while len(got) < len(data) and time.monotonic() < deadline:
                    if ready(far, select.POLLIN, 0.2):
                        got += os.read(far, 65536)
                assert bytes(got) == data, "the line got %r... for %r..." % (bytes(got[:16]), data[:16])
                os.close(application)
            os.close(far)
        finally:
            for process in (server, line):
                if process:
                    process.kill()
                    process.wait()
    print("ok: sredird's serial line got the program's 4 KiB exactly, nothing before them")


def unread_input_goes_with_the_close():
    # As a serial port's last close flushes its input: what the next program reads is its own.
    data = payload(16 * 1024)
    with Service(LUMO_CLIENT, LUMOD, "COM8.protocol = raw\n") as service, Peer(BASE + 8, echoes):
        service.map(8, 8, notify=0, keep_alive=5)
        for _ in range(3):
            first = service.open_port(8)
            wait_for("the link", lambda: service.state(8) == "raw")
            before = int(service.status(8)["from_device"])
            write_all(first, data)
            wait_for("the echo handed to the program", lambda: int(service.status(8)["from_device"]) >=
                     before + len(data))
            os.close(first)
            wait_for("the port to close", lambda: service.state(8) == "no-application")
            # Opened as `cat COM8` opens it: a program that sets its line with TCSAFLUSH would
            # throw the stale bytes away itself.
            second = os.open(os.path.join(service.folder, "run", "COM8"), os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            stale = b""
            while ready(second, select.POLLIN, 0.5):
                stale += os.read(second, 65536)
            assert stale == b"", "the next program read %d bytes the last one left unread" % len(stale)
            # And the port still carries the next program's own bytes both ways.
            write_all(second, b"ping")
            echoed = b""
            while len(echoed) < 4 and ready(second, select.POLLIN, 5):
                echoed += os.read(second, 64)
            assert echoed == b"ping", echoed
            os.close(second)
            wait_for("the port to close", lambda: service.state(8) == "no-application")
    print("ok: three times 16 KiB echoed and left unread at a close: the next program read none of it")


CASES = [write_and_close_arrives_whole, closing_wait_drops_and_counts, echo_never_stalls, black_hole_is_unreachable,
         answer_before_reset_arrives, keep_alive_change_reaches_socket, sredird_gets_no_stray_byte,
         unread_input_goes_with_the_close]

for case in CASES:
    if len(sys.argv) == 3 or case.__name__ in sys.argv[3:]:
        case()
