#!/usr/bin/python3
"""What crosses a mapped port, seen from outside it, through a real RFC 2217 server (ser2net,
whose serial line is one end of a socat pseudo-terminal pair; the test holds the other end).

Run inside a private network namespace:
    tools/netns-run /usr/bin/python3 tests/e2e/port_monitor_e2e.py MAVO LUMO_CLIENT LUMOD [CASE...]
1. `mavo monitor --json` shows every byte written each way, in order and complete.
2. `mavo monitor --json --modbus` shows a Modbus RTU exchange at 9600 and at 115200 baud as
   request and answer frames with their unit, function and a good CRC, and a damaged frame
   with a bad one.
3. A watcher is given at most 4 MB/s of a port at full speed (more than any serial line),
   and is told how many chunks it was not given.
4. A watcher that never reads holds the port up in nothing: 4 MiB go through at full speed
   while its stream is full, and when it reads at last it is told how many chunks it missed.
5. The metrics file, read by Prometheus' own parser, counts the bytes that were sent (after
   whichever cases ran).
"""

import json
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time

from prometheus_client.parser import text_string_to_metric_families

from port_fixture import open_raw, payload, port_status, pump, serial_line, start_ser2net
from waiting import wait_for

MAVO, LUMO_CLIENT, LUMOD = sys.argv[1], sys.argv[2], sys.argv[3]
TCP_PORT = 4002
RAW_TCP_PORT = 4003


def crc16(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return bytes([crc & 0xFF, crc >> 8])


def read_exactly(fd, count, seconds=5.0):
    got = b""
    deadline = time.monotonic() + seconds
    while len(got) < count and time.monotonic() < deadline:
        if select.select([fd], [], [], 0.2)[0]:
            got += os.read(fd, count - len(got))
    return got


class Monitor:
    """`mavo monitor` running beside the test, its JSON lines gathered."""

    def __init__(self, *options):
        # Unbuffered: select() must see every line that is not yet taken.
        self.process = subprocess.Popen([MAVO, "monitor", "COM5", "--json", *options], stdout=subprocess.PIPE, bufsize=0)
        self.lines = []
        # The watch is open before anything crosses: the monitor gives way to the port (takes
        # the idle policy) once the service has answered its watch.
        wait_for("the monitor's watch", self.watching)

    def watching(self):
        assert self.process.poll() is None, "mavo monitor ended: %d" % self.process.returncode
        return os.sched_getscheduler(self.process.pid) == os.SCHED_IDLE

    def gather(self, enough, seconds=10.0):
        deadline = time.monotonic() + seconds
        while not enough(self.lines) and time.monotonic() < deadline:
            if select.select([self.process.stdout], [], [], 0.2)[0]:
                self.lines.append(json.loads(self.process.stdout.readline()))
        return self.lines

    def stop(self):
        self.process.terminate()
        self.process.wait()


def carried(lines, direction):
    return b"".join(bytes.fromhex(line["data"]) for line in lines if line.get("direction") == direction)


def chunks_in_order(application, line):
    to_device = bytes(range(256)) * 12 + b"\xff\xff\r\n"
    from_device = b"answer \xff\x00 " * 300
    monitor = Monitor()
    try:
        for at in range(0, len(to_device), 700):
            os.write(application, to_device[at:at + 700])
            assert read_exactly(line, len(to_device[at:at + 700])) == to_device[at:at + 700]
        os.write(line, from_device)
        assert read_exactly(application, len(from_device)) == from_device
        lines = monitor.gather(lambda seen: len(carried(seen, "from-device")) >= len(from_device))
    finally:
        monitor.stop()
    assert carried(lines, "to-device") == to_device, "to the device: not all, or not in order"
    assert carried(lines, "from-device") == from_device, ("from the device: not all, or not in order",
                                                         len(carried(lines, "from-device")), lines[-3:])
    times = [line["time"] for line in lines]
    assert times == sorted(times), "lines out of time order"
    print("ok: %d bytes to the device and %d from it shown in order and complete" % (len(to_device), len(from_device)))
    return len(to_device), len(from_device)


def modbus_exchange(application, line, speed, baud):
    attributes = termios.tcgetattr(application)
    attributes[4] = attributes[5] = speed
    termios.tcsetattr(application, termios.TCSANOW, attributes)
    request = b"\x01\x03\x01\xf4\x00\x0a"
    request += crc16(request)
    answer = b"\x01\x03\x14" + bytes(range(20))
    answer += crc16(answer)
    damaged = b"\x11\x06\x00\x10\x00\x2a\x00\x00"
    monitor = Monitor("--modbus")
    try:
        time.sleep(0.2)
        os.write(application, request)
        assert read_exactly(line, len(request)) == request
        time.sleep(0.1)
        os.write(line, answer)
        assert read_exactly(application, len(answer)) == answer
        time.sleep(0.1)
        os.write(application, damaged)
        assert read_exactly(line, len(damaged)) == damaged
        lines = monitor.gather(lambda seen: len([x for x in seen if "function" in x]) >= 3)
    finally:
        monitor.stop()
    frames = [x for x in lines if "function" in x]
    assert [(f["direction"], f["address"], f["function"], f["crc_ok"]) for f in frames[:3]] == [
        ("to-device", 1, 3, True), ("from-device", 1, 3, True), ("to-device", 17, 6, False)], (baud, frames)
    assert "500" in frames[0]["summary"], frames[0]
    print("ok: a Modbus RTU exchange at %d baud: request, answer and a damaged frame" % baud)


WATCH_RATE = 4e6  # bytes a second, both ways together
WATCH_BURST = 256 * 1024
STREAM_LIMIT = 256 * 1024  # what the service keeps for a watcher behind its socket's buffer


def watch_events(stream):
    """The whole events of a watch stream, in order: (kind, number, bytes), a chunk's bytes its
    own, none for the others."""
    events, at = [], 0
    while True:
        end = stream.find(b"\n", at)
        if end < 0:
            return events
        words = stream[at:end].split()
        kind, number = words[1], int(words[2])
        if kind in (b"to-device", b"from-device"):
            if len(stream) < end + 1 + number:
                return events
            events.append((kind, number, stream[end + 1:end + 1 + number]))
            at = end + 1 + number
        else:
            events.append((kind, number, b""))
            at = end + 1


def watch_totals(stream):
    """Bytes shown, and chunks told lost, in a watch stream."""
    events = watch_events(stream)
    return (sum(number for kind, number, _ in events if kind in (b"to-device", b"from-device")),
            sum(number for kind, number, _ in events if kind == b"lost"))


def a_watcher_is_given_a_serial_lines_share(run_directory):
    # Faster than ser2net carries: COM6 speaks raw TCP to a device that takes all it is sent.
    device = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    device.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    device.bind(("127.0.0.1", RAW_TCP_PORT))
    device.listen(1)
    subprocess.run([LUMO_CLIENT, "set", "6", "127.0.0.1", str(RAW_TCP_PORT - 4000), "1", "5"], check=True)
    port = os.path.join(run_directory, "COM6")
    wait_for("the port path", lambda: os.path.exists(port))
    application = open_raw(port)
    device.settimeout(10)
    connection, _ = device.accept()
    watcher = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    watcher.connect(os.path.join(run_directory, "lumod.sock"))
    watcher.sendall(b"watch COM6\n")
    stream = bytearray()
    done = threading.Event()

    def read():
        while not done.is_set() or select.select([watcher], [], [], 0.3)[0]:
            if select.select([watcher], [], [], 0.1)[0]:
                piece = watcher.recv(1 << 20)
                if not piece:
                    return
                stream.extend(piece)

    reader = threading.Thread(target=read)
    reader.start()
    # The watch is open before anything crosses: its first event, the port's baud rate, has come.
    wait_for("the watch's first event", lambda: b"\n" in stream)
    data = payload(24 << 20, seed=5)
    started = time.monotonic()
    try:
        assert pump(application, connection.fileno(), data, seconds=60.0, piece=65536) == data, \
            "the port did not carry it all"
    finally:
        took = time.monotonic() - started
        done.set()
        reader.join()
        for closing in (watcher, connection, device):
            closing.close()
        os.close(application)
    shown, lost = watch_totals(bytes(stream))
    allowed = WATCH_RATE * (took + 0.3) + WATCH_BURST
    assert len(data) > 1.5 * allowed, "the port ran at %.1f MB/s, too slow to tell a watcher's rate" % (
        len(data) / took / 1e6)
    assert shown <= allowed, "a watcher was given %d bytes in %.2f s" % (shown, took)
    assert shown > 0 and lost > 0, (shown, lost)
    print("ok: at %.0f MB/s a watcher was given %.1f MB/s and told of %d chunks it was not" % (
        len(data) / took / 1e6, shown / took / 1e6, lost))


def a_watcher_that_never_reads(application, line, run_directory):
    watcher = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    watcher.connect(os.path.join(run_directory, "lumod.sock"))
    watcher.sendall(b"watch COM5\n")
    stream = bytearray()

    def take():
        while select.select([watcher], [], [], 0.1)[0]:
            piece = watcher.recv(1 << 20)
            assert piece, "the service ended the watch"
            stream.extend(piece)
        return watch_events(bytes(stream))

    # The watch is open before anything crosses: its first event, the port's baud rate, has come.
    wait_for("the watch's first event", take)
    # Its stream fills first: twice what it can hold is offered, slower than a watcher's rate, so
    # that the service gives it all it takes and no pace of the machine decides whether it fills.
    # A new socket's buffer, as the service's is: net.core.wmem_default, which a network
    # namespace of an older kernel does not show.
    fill = payload(2 * (STREAM_LIMIT + watcher.getsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF)), seed=9)
    for at in range(0, len(fill), 32 * 1024):
        piece = fill[at:at + 32 * 1024]
        assert pump(application, line, piece) == piece, "the port did not carry it all"
        time.sleep(len(piece) / (WATCH_RATE / 2))
    data = payload(4 << 20)
    started = time.monotonic()
    assert pump(application, line, data, seconds=60.0) == data, "the port did not carry it all"
    took = time.monotonic() - started

    # It reads at last: the next chunk it is given comes after the count of those it missed. A
    # chunk that finds its stream still full is missed too: one is sent until one is given.
    after = b"after"

    def given_a_chunk_again():
        events = take()
        if (b"to-device", len(after), after) in events:
            return events
        os.write(application, after)
        assert read_exactly(line, len(after)) == after
        return None

    events = wait_for("the watcher to be given a chunk again", given_a_chunk_again, seconds=60)
    watcher.close()
    first = events.index((b"to-device", len(after), after))
    held = sum(number for kind, number, _ in events[:first] if kind == b"to-device")
    assert held < len(data), "the service kept all of it for a watcher that did not read"
    told = events[first - 1]
    assert told[0] == b"lost" and told[1] > 0, ("no count of the chunks missed before the next one given", told)
    print("ok: with a watcher that never read, 4 MiB went through in %.1f s; it had been kept %d bytes and was "
          "told of %d chunks missed" % (took, held, told[1]))


def metrics_count(path, status):
    wait_for("the metrics file", lambda: os.path.exists(path), seconds=10)

    def sent():
        families = {f.name: f for f in text_string_to_metric_families(open(path).read())}
        samples = {s.labels["direction"]: s.value for s in families["lumod_port_bytes"].samples
                   if s.name == "lumod_port_bytes_total" and s.labels["com"] == "COM5"}
        return samples if samples.get("to_device") == status["to_device"] else None

    samples = wait_for("the metrics to catch up", sent, seconds=15, every=0.5)
    assert samples["from_device"] == status["from_device"], (samples, status)
    print("ok: the metrics file, read by Prometheus' parser, counts %d bytes to the device and %d from it"
          % (samples["to_device"], samples["from_device"]))


def status_of(com):
    return {key: int(value) if value.isdigit() else value for key, value in port_status(LUMOD, com).items()}


def main():
    subprocess.run(["ip", "addr", "add", "127.0.0.2/8", "dev", "lo"], check=True)
    folder = tempfile.mkdtemp()
    metrics = os.path.join(folder, "lumod.prom")
    os.makedirs(os.path.join(folder, "config", "lumo"))
    with open(os.path.join(folder, "config", "lumo", "lumod.conf"), "w") as config:
        config.write("metrics_file = %s\nCOM6.protocol = raw\n" % metrics)
    os.environ.update(LUMO_STORE=os.path.join(folder, "ports"), LUMO_RUN_DIR=os.path.join(folder, "run"),
                      XDG_CONFIG_HOME=os.path.join(folder, "config"), LUMO_SYSFS_ROOT=os.path.join(folder, "sys"))
    os.environ.pop("LUMO_SCOPE", None)
    socat, _, device, settings = serial_line(folder, TCP_PORT)
    ser2net = start_ser2net(settings)
    try:
        wait_for("ser2net to listen", lambda: b":%d " % TCP_PORT in subprocess.run(
            ["ss", "-ltnH"], capture_output=True).stdout)
        subprocess.run([LUMO_CLIENT, "init"], check=True)
        subprocess.run([LUMO_CLIENT, "set", "5", "127.0.0.1", "2", "1", "5"], check=True)
        port = os.path.join(folder, "run", "COM5")
        wait_for("the port path", lambda: os.path.exists(port))
        application = open_raw(port)
        line = open_raw(device)
        wait_for("RFC 2217", lambda: status_of(5).get("state") == "rfc2217")
        run_directory = os.path.join(folder, "run")
        cases = [(chunks_in_order, (application, line)),
                 (modbus_exchange, (application, line, termios.B9600, 9600)),
                 (modbus_exchange, (application, line, termios.B115200, 115200)),
                 (a_watcher_is_given_a_serial_lines_share, (run_directory,)),
                 (a_watcher_that_never_reads, (application, line, run_directory))]
        for case, arguments in cases:
            if len(sys.argv) == 4 or case.__name__ in sys.argv[4:]:
                case(*arguments)
        metrics_count(metrics, status_of(5))
        os.close(application)
        os.close(line)
    finally:
        subprocess.run([LUMOD, "--stop"], check=False)
        for helper in (ser2net, socat):
            helper.terminate()
            helper.wait()
        shutil.rmtree(folder)


main()
