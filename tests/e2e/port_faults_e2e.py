#!/usr/bin/python3
"""The port service against devices that misbehave, and against local clients that push it.
Each case runs a service of its own (in the foreground, its log in a file) and small device
servers from device_peers.py.

Run inside a private network namespace:
    tools/netns-run /usr/bin/python3 tests/e2e/port_faults_e2e.py LUMO_CLIENT LUMOD [CASE...]
1. A device that keeps its window shut for 12 s, with keep-alive 1 s, keeps its link and gets
   every byte.
2. pyserial's RFC 2217 server: data both ways byte-exact with 0xFF; baud rate, stop bits and
   RTS/CTS reach its serial line; a purge reaches it; it restarts and the link comes back.
3. In auto, a silent raw device gets exactly the application's bytes, no 0xFF doubled.
4. A device that never reads, and an application that has filled the port, cost no CPU.
5. A device that floods IAC WILL and never reads cannot grow the service's memory.
6. An IAC NOP flood on one port slows neither another port's echo nor the control socket.
7. A flood of RFC 2217 notices leaves a short log that says how many lines were not logged.
8. 1,100 idle control connections, against the cap on clients and against running out of
   descriptors: the service still answers and a port still connects.
9. Files written beside the store, or the same mapping saved again, do not hurry reconnects.
10. A serial port whose TCP port would be outside 1 to 65535 connects nowhere and says why.
11. A device cut off without a word, with bytes in flight or behind its shut window, is dropped.
"""

import contextlib
import os
import resource
import select
import socket
import subprocess
import sys
import tempfile
import termios
import time

from device_peers import (MODEM_NOTICE, TELNET_NOP, WILL_99, Peer, echoes, floods, never_reads, reads_after,
                          reads_all)
from port_fixture import (MiB, listening, open_raw, payload, pump, ready, tcp_active_opens, write_until_full,
                          Service)
from waiting import wait_for

LUMO_CLIENT, LUMOD = sys.argv[1], sys.argv[2]
PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "device_peers.py")
BASE = 4000  # the default tcp_port_base: serial port n is at TCP 4000 + n


def port_service(config="", open_files=None):
    return Service(LUMO_CLIENT, LUMOD, config, open_files)


def without_telnet_requests(data):
    """What follows the three-byte Telnet requests a client may open with."""
    at = 0
    while data[at:at + 1] == b"\xff" and 0xFB <= data[at + 1] <= 0xFE:
        at += 3
    return bytes(data[at:])


def window_shut_keeps_link():
    data = payload(MiB)
    shut = reads_after(12.0)
    with port_service("COM2.protocol = raw\n") as service, Peer(BASE + 2, shut, receive_buffer=4096) as peer:
        service.map(2, 2, notify=0, keep_alive=1)
        application = service.open_port(2)
        sent = 0
        deadline = time.monotonic() + 40
        while len(peer.received) < len(data) and time.monotonic() < deadline:
            if sent < len(data) and ready(application, select.POLLOUT, 0.1):
                sent += os.write(application, data[sent:sent + 4096])
            elif sent == len(data):
                time.sleep(0.1)
        assert bytes(peer.received) == data, (len(peer.received), len(data))
        status = service.status(2)
        assert (status["disconnects"], status["dropped_stale"], status["dropped_full"]) == ("0", "0", "0"), status
        os.close(application)
    print("ok: a device that kept its window shut for 12 s (keep-alive 1 s) kept its link and got all of 1 MiB")


def pyserial_server(folder):
    serial, device = os.path.join(folder, "serial"), os.path.join(folder, "device")
    socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + serial, "pty,raw,echo=0,link=" + device])
    wait_for("socat's pseudo-terminals", lambda: os.path.exists(serial) and os.path.exists(device))
    log = os.path.join(folder, "rfc2217.log")

    def start():
        server = subprocess.Popen([sys.executable, PEERS, "rfc2217", serial, str(BASE + 4), log])
        wait_for("pyserial's server to listen", lambda: listening(BASE + 4))
        return server

    def line_settings():
        fd = os.open(serial, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        attributes = termios.tcgetattr(fd)
        os.close(fd)
        return (attributes[4], bool(attributes[2] & termios.CSTOPB), bool(attributes[2] & termios.CRTSCTS))

    wanted = (termios.B57600, True, True)
    server = start()
    try:
        with port_service("COM4.protocol = rfc2217\n") as service:
            service.map(4, 4)
            application = service.open_port(4)
            attributes = termios.tcgetattr(application)
            attributes[4] = attributes[5] = termios.B57600
            attributes[2] |= termios.CSTOPB | termios.CRTSCTS
            # As many programs set a port up: the report of the change reports a flush too.
            termios.tcsetattr(application, termios.TCSAFLUSH, attributes)
            wait_for("state=rfc2217", lambda: service.state(4) == "rfc2217")
            line = open_raw(device)
            data = payload(64 * 1024)
            assert pump(application, line, data) == data, "application to device differs"
            assert pump(line, application, data) == data, "device to application differs"
            wait_for("57600 baud, 2 stop bits and RTS/CTS on the server's line", lambda: line_settings() == wanted)
            assert "purge out" not in open(log).read()
            termios.tcflush(application, termios.TCOFLUSH)
            wait_for("the purge to reach the server", lambda: "purge out" in open(log).read())
            print("ok: pyserial's RFC 2217 server: 64 KiB each way byte-exact, line settings and a purge reached it")

            server.terminate()
            server.wait()
            wait_for("the link to drop", lambda: service.state(4) != "rfc2217")
            server = start()
            wait_for("state=rfc2217 again", lambda: service.state(4) == "rfc2217", seconds=10)
            wait_for("the line settings again", lambda: line_settings() == wanted)
            message = b"after the restart \xff\xff\r\n"
            assert pump(application, line, message) == message
            assert pump(line, application, message) == message
            os.close(application)
            os.close(line)
        print("ok: pyserial's RFC 2217 server restarted: the link, its settings and data came back")
    finally:
        for helper in (server, socat):
            helper.terminate()
            helper.wait()


def auto_raw_device_gets_no_escapes():
    message = b"raw \xff\xff device \xff\r\n\x00 end\xff"
    with port_service() as service, Peer(BASE + 6, reads_all) as peer:
        service.map(6, 6)
        application = service.open_port(6)
        os.write(application, message)
        wait_for("state=raw", lambda: service.state(6) == "raw", seconds=5)
        wait_for("the message", lambda: len(without_telnet_requests(peer.received)) >= len(message))
        # Whatever the service would add to the message comes before the bytes written after it.
        after = b" and after"
        os.write(application, after)
        wait_for("the bytes after it", lambda: peer.received.endswith(after))
        assert without_telnet_requests(peer.received) == message + after, bytes(peer.received)
        os.close(application)
    print("ok: in auto, a silent raw device got exactly the bytes written")


def stalled_device_costs_no_cpu():
    with port_service("COM7.protocol = raw\n") as service, Peer(BASE + 7, never_reads):
        service.map(7, 7)
        application = service.open_port(7)
        wait_for("state=raw", lambda: service.state(7) == "raw")
        taken = write_until_full(application, bytes(64 * MiB))
        assert taken < 64 * MiB, "the port never filled"
        before = service.cpu_seconds()
        time.sleep(3)
        used = service.cpu_seconds() - before
        assert used < 0.3, "%.2f s of CPU in 3 s" % used
        os.close(application)
    print("ok: a device that never reads and a full port: %.2f s of CPU in 3 s" % used)


def will_flood_bounded_memory():
    offered = 256 * MiB
    with port_service() as service, Peer(BASE + 8, floods(WILL_99, limit=offered)) as peer:
        service.map(8, 8)
        application = service.open_port(8)
        peak = 0
        deadline = time.monotonic() + 8
        while peer.sent < offered and time.monotonic() < deadline:
            peak = max(peak, service.resident_bytes())
            time.sleep(0.05)
        peak = max(peak, service.resident_bytes())
        assert peak < 64 * MiB, "%d MiB resident after %d MiB of IAC WILL" % (peak // MiB, peer.sent // MiB)
        assert service.status(8) is not None
        os.close(application)
    print("ok: an IAC WILL flood that never reads: %d MiB taken, at most %d MiB resident"
          % (peer.sent // MiB, peak // MiB))


def nop_flood_starves_no_one():
    with port_service() as service, Peer(BASE + 10, floods(TELNET_NOP)) as flood, Peer(BASE + 11, echoes):
        service.map(10, 10)
        service.map(11, 11)
        flooded = service.open_port(10)
        application = service.open_port(11)
        wait_for("the echoing port to carry data", lambda: service.state(11) == "raw", seconds=5)
        wait_for("the flood", lambda: flood.sent > 32 * MiB)
        round_trips = []
        for round_trip in range(21):
            message = b"echo %d \xff" % round_trip
            started = time.monotonic()
            assert pump(application, application, message, seconds=5) == message
            round_trips.append(time.monotonic() - started)
        # The middle one: a starved port is slow every time, a busy machine only now and then.
        middle = sorted(round_trips)[len(round_trips) // 2]
        assert middle < 0.5, "echo took %.2f s" % middle
        assert service.status(10) is not None, "the control socket did not answer"
        os.close(flooded)
        os.close(application)
    print("ok: beside an IAC NOP flood, echo round trips took %.0f ms (middle), %.0f ms at most"
          % (middle * 1000, max(round_trips) * 1000))


def notice_flood_short_log():
    offered = 2 * MiB
    with port_service() as service, Peer(BASE + 12, floods(MODEM_NOTICE, limit=offered, then=reads_all)) as peer:
        service.map(12, 12)
        application = service.open_port(12)
        # A port's log opens a new allowance 10 s after its first line (seen here no earlier
        # than it was written); the hang-up then brings the count of what was held back.
        wait_for("the port's first line", lambda: "COM12: " in service.log())
        first_line = time.monotonic()
        wait_for("the notices to go out", lambda: peer.sent >= offered)
        time.sleep(max(0.0, first_line + 10.5 - time.monotonic()))
        peer.stop()
        wait_for("the count of lines not logged", lambda: "lines not logged" in service.log())
        log = service.log()
        assert len(log) < 16 * 1024, "%d bytes of log" % len(log)
        held_back = sum(int(line.split()[-4]) for line in log.splitlines() if line.endswith("lines not logged"))
        assert held_back > 100000, log
        os.close(application)
    print("ok: %d notices: %d bytes of log, %d lines not logged" % (offered // len(MODEM_NOTICE), len(log), held_back))


def connect_within(path, seconds, what):
    """A control connection, waiting while the service's queue of connections is full."""
    deadline = time.monotonic() + seconds
    while True:
        client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM | socket.SOCK_NONBLOCK)
        try:
            client.connect(path)
            return client
        except BlockingIOError:
            client.close()
            assert time.monotonic() < deadline, "%s: the service takes no more connections" % what
            time.sleep(0.005)


def control_flood_survived():
    connections = 1100
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (connections + 256, max(hard, connections + 256)))
    # A service allowed 256 descriptors meets the cap on one user's clients first; one allowed
    # 16 (11 of its own) runs out of descriptors first.
    for open_files, limit, runs_out in ((256, "the cap on clients", False), (16, "running out of descriptors", True)):
        with port_service(open_files=open_files) as service, Peer(BASE + 13, echoes):
            idle = [connect_within(service.control_path, 10.0, limit) for _ in range(connections)]
            wait_for("an answer to status", lambda: service.status(13) is not None, seconds=5)
            assert ("out of descriptors" in service.log()) == runs_out, limit
            service.map(13, 13)
            application = service.open_port(13)
            message = b"still connects \xff"
            assert pump(application, application, message, seconds=10) == message, limit
            os.close(application)
            for client in idle:
                client.close()
        print("ok: %d idle control connections, %s: status answered and a port connected" % (connections, limit))


def store_folder_keeps_pacing():
    def write_beside(service, round_number):
        # An editor's backup and a file of another program, both beside the store.
        name = os.path.join(service.store_folder, ("ports~", "notes")[round_number % 2])
        with open(name + ".new", "w") as beside:
            beside.write("round %d\n" % round_number)
        os.rename(name + ".new", name)

    def save_same_mapping(service, round_number):
        service.map(3, 3)

    for what, touch in (("files written beside the store", write_beside),
                        ("the same mapping saved again", save_same_mapping)):
        with port_service() as service:
            service.map(3, 3)
            before = tcp_active_opens()
            application = service.open_port(3)
            started = time.monotonic()
            rounds = 0
            while time.monotonic() - started < 8:
                touch(service, rounds)
                rounds += 1
                time.sleep(0.2)
            attempts = tcp_active_opens() - before
            # Backoff from 1 s: tries at 0, 1, 3 and 7 s.
            assert attempts <= 5, "%s: %d tries in 8 s" % (what, attempts)
            os.close(application)
        print("ok: %s %d times: %d tries to reach a down device in 8 s" % (what, rounds, attempts))


@contextlib.contextmanager
def far_network():
    """A network namespace of its own behind a veth pair, 10.201.0.2 over there: a device whose
    way can be cut without a word to either end. Yields the prefix that runs a program there."""
    far = subprocess.Popen(["unshare", "--net", "sleep", "infinity"])
    there = ["nsenter", "--net=/proc/%d/ns/net" % far.pid]
    try:
        wait_for("the far namespace", lambda: os.readlink("/proc/%d/ns/net" % far.pid) !=
                 os.readlink("/proc/self/ns/net"))
        subprocess.run(["ip", "link", "add", "near", "type", "veth", "peer", "name", "far", "netns", str(far.pid)],
                       check=True)
        subprocess.run(["ip", "addr", "add", "10.201.0.1/24", "dev", "near"], check=True)
        subprocess.run(["ip", "link", "set", "near", "up"], check=True)
        for command in (["ip", "addr", "add", "10.201.0.2/24", "dev", "far"], ["ip", "link", "set", "far", "up"]):
            subprocess.run(there + command, check=True)
        yield there
    finally:
        far.kill()
        far.wait()
        subprocess.run(["ip", "link", "del", "near"], stderr=subprocess.DEVNULL)


def dead_device_dropped():
    data = bytes(range(256)) * 256
    for what, behaviour in (("with bytes in flight", "reads_all"), ("behind its shut window", "never_reads")):
        with far_network() as there, port_service("COM17.protocol = raw\n") as service:
            peer = subprocess.Popen(there + [sys.executable, PEERS, "serve", "10.201.0.2", str(BASE + 17), behaviour])
            try:
                service.map(17, 17, notify=0, keep_alive=1, address="10.201.0.2")
                application = service.open_port(17)
                wait_for("the link", lambda: (service.status(17) or {}).get("connects") == "1")
                def dropped():
                    # The application keeps writing: the link stays busy.
                    write_until_full(application, data, quiet=0.05)
                    status = service.status(17)
                    return "acknowledged nothing" in status["error"] and status

                started = time.monotonic()
                while time.monotonic() - started < 2:
                    dropped()
                subprocess.run(there + ["ip", "link", "set", "far", "down"], check=True)
                cut = time.monotonic()
                status = wait_for("the link to be dropped", dropped, seconds=30)
                assert status["disconnects"] == "1", status
                os.close(application)
            finally:
                peer.kill()
                peer.wait()
        print("ok: a device cut off %s was dropped %.1f s later" % (what, time.monotonic() - cut))


def port_beyond_tcp_connects_nowhere():
    overflowed = (BASE + 2147483647) % 65536  # where 32-bit arithmetic would lead
    with port_service() as service, Peer(overflowed, reads_all) as peer:
        before = tcp_active_opens()
        service.map(16, 2147483647)
        application = service.open_port(16)
        status = wait_for("the port's error", lambda: (service.status(16) or {}).get("error"))
        time.sleep(1.5)
        status = service.status(16)
        assert status["device"] == "-" and "65535" in status["error"], status
        assert tcp_active_opens() == before and not peer.connections, "a connection was made"
        os.close(application)
    print("ok: serial port 2147483647: device=-, %s" % status["error"])


def pyserial_rfc2217_server():
    with tempfile.TemporaryDirectory() as folder:
        pyserial_server(folder)


CASES = [window_shut_keeps_link, pyserial_rfc2217_server, auto_raw_device_gets_no_escapes,
         stalled_device_costs_no_cpu, will_flood_bounded_memory, nop_flood_starves_no_one, notice_flood_short_log,
         control_flood_survived, store_folder_keeps_pacing, port_beyond_tcp_connects_nowhere, dead_device_dropped]

# The cases named after the programs, or all of them.
for case in CASES:
    if len(sys.argv) == 3 or case.__name__ in sys.argv[3:]:
        case()
