#!/usr/bin/python3
"""The port service soaked: 16 ports, each through its own ser2net to a serial line that echoes
(socat's pseudo-terminal pair, its far end looped back by socat), each used by a program of its
own that writes and reads at once in random sizes and pauses and closes and reopens the port at
random; ser2net killed and restarted at random moments, the ports handed to a new service by
`lumod --restart` every HANDOVER_EVERY seconds, and the service ended with SIGTERM and started
again once, halfway. Prints a table a port.

Run as root inside a private network namespace (bench/soak.sh does both):
    python3 bench/soak.py MINUTES LUMO_CLIENT LUMOD

A port's program writes a stream of its own (random bytes, 0xFF and line breaks among them)
and follows it in what comes back: echoed bytes must come in the order written, and bytes left
out of the echo count as skipped (dropped somewhere: by an outage, a close, or the service,
which counts its own drops). Any byte that does not follow the stream is a fault: wrong, or a
duplicate or out of order (one written earlier).
"""

import json
import os
import random
import select
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from port_fixture import Service, listening, open_raw, serial_line, start_ser2net  # noqa: E402
from waiting import wait_for  # noqa: E402

PORTS = 16
FIRST_COM = 1
BASE = 4000  # the default tcp_port_base: serial port n is at TCP 4000 + n
HANDOVER_EVERY = 15  # seconds between two lumod --restart
MATCH = 16   # bytes that place a piece of echo in the stream after a gap
HISTORY = 1 << 20  # bytes already echoed that a duplicate is looked for among


class Stream:
    """What one port's program wrote, and how far its echo has come."""

    def __init__(self, seed):
        self.generator = random.Random(seed)
        self.written = bytearray()  # from `base` on: what has not come back yet, and some history
        self.base = 0               # stream position of written[0]
        self.at = 0                 # stream position the echo has reached
        self.held = b""             # echo too short to place after a gap yet
        self.counts = dict(written=0, echoed=0, skipped=0, wrong=0, duplicated=0)

    def next_bytes(self, size):
        data = self.generator.randbytes(size)
        self.written += data
        self.counts["written"] += size
        return data

    def take(self, echo, final=False):
        echo = self.held + echo
        self.held = b""
        i = 0
        while i < len(echo):
            offset = self.at - self.base
            run = self._run(echo, i, offset)
            if run:
                self.at += run
                self.counts["echoed"] += run
                i += run
                continue
            piece = echo[i:i + MATCH]
            if len(piece) < MATCH and not final:
                self.held = echo[i:]  # more echo will say where this belongs
                break
            found = self.written.find(piece, offset + 1) if len(piece) == MATCH or final else -1
            if found >= 0:
                self.counts["skipped"] += found - offset
                self.at = self.base + found
                continue
            earlier = self.written.rfind(piece, 0, offset)
            self.counts["duplicated" if earlier >= 0 else "wrong"] += 1
            i += 1
        self._forget()

    def _run(self, echo, i, offset):
        """How many bytes of echo from i follow the stream from offset (slices, not bytes: fast)."""
        longest = min(len(echo) - i, len(self.written) - offset)
        if echo[i:i + longest] == self.written[offset:offset + longest]:
            return longest
        matching, differing = 0, longest
        while differing - matching > 1:
            middle = (matching + differing) // 2
            if echo[i:i + middle] == self.written[offset:offset + middle]:
                matching = middle
            else:
                differing = middle
        return matching

    def _forget(self):
        """Drops what is older than the history kept."""
        surplus = self.at - self.base - HISTORY
        if surplus > 0:
            del self.written[:surplus]
            self.base += surplus

    def unanswered(self):
        return self.base + len(self.written) - self.at


def port_program(path, seed, seconds):
    """One port's program: sessions of random length, each writing and reading at once."""
    generator = random.Random(seed)
    stream = Stream(seed)
    sessions = hangups = 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            fd = open_raw(path)
        except OSError:
            time.sleep(0.1)  # the service is restarting: the port comes back
            continue
        sessions += 1
        session_end = min(deadline, time.monotonic() + generator.uniform(1, 15))
        next_write = time.monotonic()
        pending = b""
        while time.monotonic() < session_end:
            wants = select.POLLIN | (select.POLLOUT if time.monotonic() >= next_write else 0)
            poller = select.poll()
            poller.register(fd, wants)
            events = poller.poll(max(0, min(next_write - time.monotonic(), 0.05)) * 1000)
            flags = events[0][1] if events else 0
            if flags & select.POLLIN:
                try:
                    stream.take(os.read(fd, 65536))
                except OSError:
                    flags |= select.POLLHUP
            if flags & (select.POLLHUP | select.POLLERR) and not flags & select.POLLIN:
                hangups += 1
                break
            if flags & select.POLLOUT and time.monotonic() >= next_write:
                if not pending:
                    pending = stream.next_bytes(generator.choice((1, 7, 64, 512, 2048, 4096)))
                try:
                    pending = pending[os.write(fd, pending):]
                except BlockingIOError:
                    pass
                except OSError:
                    hangups += 1
                    break
                if not pending:
                    next_write = time.monotonic() + generator.choice((0.001, 0.005, 0.02, 0.1))
        if pending:
            # Written in part: the rest never went, so the stream goes on from where it stopped.
            stream.written = stream.written[:len(stream.written) - len(pending)]
            stream.counts["written"] -= len(pending)
        os.close(fd)
        time.sleep(generator.choice((0, 0.01, 0.2, 1.0)))
    # The end: what is still on its way comes back, or is counted skipped.
    fd = None
    drain_end = time.monotonic() + 5
    while stream.unanswered() and time.monotonic() < drain_end:
        try:
            if fd is None:
                fd = open_raw(path)
            if select.select([fd], [], [], 0.2)[0]:
                stream.take(os.read(fd, 65536))
        except OSError:
            if fd is not None:
                os.close(fd)
            fd = None
            time.sleep(0.1)
    stream.take(b"", final=True)
    stream.counts["skipped"] += stream.unanswered()
    if fd is not None:
        os.close(fd)
    print(json.dumps(dict(stream.counts, sessions=sessions, hangups=hangups)), flush=True)


def service_dropped(service, com):
    status = service.status(com) or {}
    return int(status.get("dropped_stale", 0)) + int(status.get("dropped_full", 0))


def soak(minutes, lumo_client, lumod):
    seconds = minutes * 60
    subprocess.run(["ip", "addr", "add", "127.0.0.2/8", "dev", "lo"], check=True)
    generator = random.Random(4000)
    folder = tempfile.mkdtemp()
    lines, ser2nets, programs = {}, {}, {}
    kills = dict.fromkeys(range(FIRST_COM, FIRST_COM + PORTS), 0)
    with Service(lumo_client, lumod) as service:
        try:
            for com in kills:
                line_folder = os.path.join(folder, "COM%d" % com)
                os.makedirs(line_folder)
                socat, serial, device, settings = serial_line(line_folder, BASE + com)
                echo = subprocess.Popen(["socat", "FILE:%s,raw,echo=0" % device, "PIPE"])
                lines[com] = (socat, echo, settings)
                ser2nets[com] = start_ser2net(settings)
            for com in kills:
                wait_for("ser2net at %d" % (BASE + com), lambda: listening(BASE + com))
                service.map(com, com, notify=1, keep_alive=5)
            for com in kills:
                wait_for("COM%d" % com, lambda: os.path.exists(os.path.join(service.folder, "run", "COM%d" % com)))
            start = dict(resident=service.resident_bytes(), descriptors=service.open_descriptors())
            for com in kills:
                programs[com] = subprocess.Popen(
                    [sys.executable, os.path.abspath(__file__), "port", os.path.join(service.folder, "run", "COM%d" % com),
                     str(com), str(seconds)], stdout=subprocess.PIPE, text=True)

            began = time.monotonic()
            restarted_service = False
            handovers = 0
            next_handover = began + HANDOVER_EVERY
            dropped_before = dict.fromkeys(kills, 0)  # what the services before the one now dropped
            down = {}  # com -> when its ser2net comes back
            while time.monotonic() - began < seconds:
                now = time.monotonic()
                for com, back in list(down.items()):
                    if now >= back:
                        ser2nets[com] = start_ser2net(lines[com][2])
                        del down[com]
                # About one ser2net killed every 4 s, away for up to 3 s.
                if generator.random() < 0.05:
                    com = generator.choice([com for com in kills if com not in down])
                    ser2nets[com].send_signal(generator.choice((signal.SIGTERM, signal.SIGKILL)))
                    ser2nets[com].wait()
                    down[com] = now + generator.uniform(0.2, 3.0)
                    kills[com] += 1
                if not restarted_service and now - began > seconds / 2:
                    dropped_before = {com: dropped_before[com] + service_dropped(service, com) for com in kills}
                    before_restart = dict(resident=service.resident_bytes(), descriptors=service.open_descriptors())
                    service.restart()
                    restarted_service = True
                elif now >= next_handover:
                    # lumod --restart: the ports and their links go to a new service, unnoticed.
                    dropped_before = {com: dropped_before[com] + service_dropped(service, com) for com in kills}
                    service.hand_over()
                    handovers += 1
                    next_handover = now + HANDOVER_EVERY
                time.sleep(0.2)
            for com in list(down):
                ser2nets[com] = start_ser2net(lines[com][2])
            results = {com: json.loads(program.communicate(timeout=60)[0]) for com, program in programs.items()}
            end = dict(resident=service.resident_bytes(), descriptors=service.open_descriptors())
            dropped = {com: dropped_before[com] + service_dropped(service, com) for com in kills}
        finally:
            for process in list(programs.values()) + list(ser2nets.values()) + [p for line in lines.values()
                                                                                for p in line[:2]]:
                if process.poll() is None:
                    process.terminate()
                process.wait()

    header = ("COM", "written", "echoed", "skipped", "svc-dropped", "wrong", "dup/order", "opens", "hangups",
              "ser2net-kills")
    print("%-5s %10s %10s %9s %11s %6s %9s %6s %8s %13s" % header)
    totals = [0] * (len(header) - 1)
    for com in kills:
        r = results[com]
        row = (r["written"], r["echoed"], r["skipped"], dropped[com], r["wrong"], r["duplicated"], r["sessions"],
               r["hangups"], kills[com])
        totals = [a + b for a, b in zip(totals, row)]
        print("COM%-2d %10d %10d %9d %11d %6d %9d %6d %8d %13d" % ((com,) + row))
    print("all   %10d %10d %9d %11d %6d %9d %6d %8d %13d" % tuple(totals))
    print("lumod resident memory: %.1f MiB at start, %.1f MiB before its restart, %.1f MiB at the end"
          % (start["resident"] / 2**20, before_restart["resident"] / 2**20, end["resident"] / 2**20))
    print("lumod open descriptors: %d at start, %d before its restart, %d at the end"
          % (start["descriptors"], before_restart["descriptors"], end["descriptors"]))
    print("lumod --restart %d times (every %d s), and one stop and start" % (handovers, HANDOVER_EVERY))
    faults = totals[4] + totals[5]
    print("faults (wrong, duplicated or out-of-order bytes): %d" % faults)
    return 1 if faults else 0


if sys.argv[1] == "port":
    port_program(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]))
else:
    sys.exit(soak(float(sys.argv[1]), sys.argv[2], sys.argv[3]))
