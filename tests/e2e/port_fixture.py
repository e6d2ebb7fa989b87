"""A port service of the tests' own, and the ways an application and the tests talk to it."""

import base64
import hashlib
import os
import random
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

from waiting import wait_for

MiB = 1 << 20
LOG_KEPT = 64 * 1024  # the last of the service's log shown when a test fails

# The kind of port the tests' services make (auto, device, pty): device where the same tests
# run in a kernel with CUSE (tests/CMakeLists.txt), the service's own default otherwise.
PORT_KIND = os.environ.get("MAVO_TEST_PORT_KIND")
# What every service of the tests' own has in its lumod.conf before a test's own settings.
SERVICE_SETTINGS = "port_kind = %s\n" % PORT_KIND if PORT_KIND else ""


class Service:
    """A port service of its own: store, run directory and settings in a fresh folder; run in
    the foreground, its standard error (the log) in a file."""

    def __init__(self, lumo_client, lumod, config="", open_files=None):
        self.lumo_client, self.lumod = lumo_client, lumod
        self.folder = tempfile.mkdtemp()
        self.store_folder = os.path.join(self.folder, "store")
        self.environment = dict(os.environ, LUMO_STORE=os.path.join(self.store_folder, "ports"),
                                LUMO_RUN_DIR=os.path.join(self.folder, "run"),
                                XDG_CONFIG_HOME=os.path.join(self.folder, "config"),
                                LUMO_SYSFS_ROOT=os.path.join(self.folder, "sys"))
        os.makedirs(os.path.join(self.folder, "config", "lumo"))
        with open(os.path.join(self.folder, "config", "lumo", "lumod.conf"), "w") as settings:
            settings.write(SERVICE_SETTINGS + config)
        self.log_path = os.path.join(self.folder, "lumod.log")
        self.open_files = open_files
        self.starts = 0
        self._start()
        self.control_path = os.path.join(self.folder, "run", "lumod.sock")

    def _start(self):
        limit = None
        if self.open_files:
            def limit():
                resource.setrlimit(resource.RLIMIT_NOFILE, (self.open_files, self.open_files))
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen([self.lumod, "--foreground"], env=self.environment,
                                            stdout=subprocess.DEVNULL, stderr=log, preexec_fn=limit)
        self.pid = self.process.pid
        self.starts += 1
        wait_for("the service to start", lambda: self.log().count("serving") == self.starts)

    def restart(self):
        """Ends the service with SIGTERM, as a system stopping it would, and starts it again."""
        self.stop()
        self._start()

    def hand_over(self):
        """`lumod --restart`: the ports, and their links, go to a new service, which is then
        the one this stands for."""
        asked = subprocess.run([self.lumod, "--restart"], env=self.environment, capture_output=True, text=True,
                               timeout=30)
        assert asked.returncode == 0, (asked.stdout, asked.stderr, self.log()[-LOG_KEPT:])
        if self.pid == self.process.pid:
            self.process.wait(10)
        self.pid = int(asked.stdout.split()[1])
        self.starts += 1

    def stop(self):
        if self.pid != self.process.pid:
            os.kill(self.pid, signal.SIGTERM)
            wait_for("the service to end", lambda: not os.path.exists("/proc/%d" % self.pid) or
                     open("/proc/%d/stat" % self.pid).read().rpartition(")")[2].split()[0] == "Z", seconds=10)
            return
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def log(self):
        with open(self.log_path, "rb") as log:
            return log.read().decode(errors="replace")

    def map(self, com, serial_port, notify=1, keep_alive=5, address="127.0.0.1"):
        subprocess.run([self.lumo_client, "set", str(com), address, str(serial_port), str(notify), str(keep_alive)],
                       env=self.environment, check=True)

    def open_port(self, com):
        path = os.path.join(self.folder, "run", "COM%d" % com)
        wait_for(path, lambda: os.path.exists(path), every=0.01)
        return open_raw(path)

    def status(self, com):
        """The port's status fields, or None when the service does not answer."""
        try:
            asked = subprocess.run([self.lumod, "--status"], env=self.environment, capture_output=True, text=True,
                                   timeout=5)
        except subprocess.TimeoutExpired:
            return None
        if asked.returncode != 0:
            return None
        for line in asked.stdout.splitlines():
            head, _, rest = line.partition(" ")
            if head == "COM%d" % com:
                rest, _, error = rest.partition(" error=")
                fields = dict(pair.partition("=")[::2] for pair in rest.split())
                fields["error"] = error
                return fields
        return {}

    def state(self, com):
        return (self.status(com) or {}).get("state")

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.pid) as stat:
            fields = stat.read().rpartition(")")[2].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def open_descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.pid))

    def resident_bytes(self):
        with open("/proc/%d/status" % self.pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
        return 0

    def __enter__(self):
        return self

    def __exit__(self, failure, *details):
        self.stop()
        if failure:
            # A failure seen once under load is understood only from what the service said.
            sys.stderr.write("lumod's log of the failed run:\n" + self.log()[-LOG_KEPT:])
        shutil.rmtree(self.folder)


def open_raw(path, speed=termios.B115200):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    tty.setraw(fd)
    attributes = termios.tcgetattr(fd)
    attributes[4] = attributes[5] = speed
    termios.tcsetattr(fd, termios.TCSANOW, attributes)
    return fd


def port_status(lumod, com):
    """The `key=value` fields of a port's status line from `lumod --status`; none when it has none."""
    for text in subprocess.run([lumod, "--status"], capture_output=True, text=True).stdout.splitlines():
        words = text.split(" ")
        if words[0] == "COM%d" % com:
            return dict(word.split("=", 1) for word in words[1:] if "=" in word)
    return {}


def ready(fd, events, seconds):
    """Whether fd is ready for the poll events within `seconds` (poll: descriptors past 1024
    are fine)."""
    waiting = select.poll()
    waiting.register(fd, events)
    return bool(waiting.poll(seconds * 1000))


def pump(source, sink, payload, seconds=30.0, piece=4096):
    """Writes payload into source, `piece` bytes at most a write, and reads from sink until it
    has all come out."""
    received = bytearray()
    sent = 0
    deadline = time.monotonic() + seconds
    while len(received) < len(payload) and time.monotonic() < deadline:
        if sent < len(payload) and ready(source, select.POLLOUT, 0.01):
            try:
                sent += os.write(source, payload[sent:sent + piece])
            except BlockingIOError:
                pass
        if ready(sink, select.POLLIN, 0.2):
            received += os.read(sink, 65536)
    return bytes(received)


def payload(size, seed=2217):
    """Random bytes thick with 0xFF and Telnet-looking sequences."""
    generator = random.Random(seed)
    patterns = [b"\xff", b"\xff\xff", b"\xff\xfb\x63", b"\xff\xfa\x2c\x01", b"\xff\xf0", b"\r\n", b"\r\x00"]
    out = bytearray()
    while len(out) < size:
        out += generator.randbytes(generator.randint(0, 48))
        out += generator.choice(patterns)
    return bytes(out[:size])


def write_all(fd, data, seconds=10.0):
    """Writes all of data to a non-blocking fd, or fails."""
    sent = 0
    deadline = time.monotonic() + seconds
    while sent < len(data) and time.monotonic() < deadline:
        if ready(fd, select.POLLOUT, 0.1):
            try:
                sent += os.write(fd, data[sent:sent + 4096])
            except BlockingIOError:
                pass
    assert sent == len(data), (sent, len(data))


def write_until_full(fd, data, quiet=0.5):
    """Writes until the port takes nothing for `quiet` seconds: how much it took."""
    sent = 0
    while sent < len(data) and ready(fd, select.POLLOUT, quiet):
        try:
            sent += os.write(fd, data[sent:sent + 4096])
        except BlockingIOError:
            pass
    return sent


def tcp_active_opens():
    """Connections this network namespace has begun, from the kernel's TCP counters."""
    with open("/proc/net/snmp") as counters:
        rows = [line.split() for line in counters if line.startswith("Tcp:")]
    return int(rows[1][rows[0].index("ActiveOpens")])


def listening(port):
    return (":%04X" % port) in open("/proc/net/tcp").read()


def serial_line(folder, tcp_port, accepter="telnet(rfc2217)"):
    """A serial line for ser2net to serve by RFC 2217 (or through `accepter`) at
    127.0.0.1:tcp_port, made of socat's two joined pseudo-terminals: (socat, ser2net's end, the
    device's end, ser2net's settings)."""
    serial, device = os.path.join(folder, "serial"), os.path.join(folder, "device")
    socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + serial, "pty,raw,echo=0,link=" + device])
    wait_for("socat's pseudo-terminals", lambda: os.path.exists(serial) and os.path.exists(device))
    settings = os.path.join(folder, "ser2net.yaml")
    with open(settings, "w") as config:
        config.write("connection: &com\n  accepter: %s,tcp,127.0.0.1,%d\n"
                     "  connector: serialdev,%s,115200n81,local\n" % (accepter, tcp_port, serial))
    return socat, serial, device, settings


def tls_accepter(folder, name):
    """ser2net's RFC 2217 in TLS with the certificate `name`.pem and its key in `folder`."""
    return "telnet(rfc2217),ssl(key=%s,cert=%s)" % (os.path.join(folder, name + ".key"),
                                                   os.path.join(folder, name + ".pem"))


def self_signed(folder, name, subject):
    """A device's self-signed certificate `name`.pem with its key `name`.key, made in `folder`."""
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-days", "2", "-keyout", name + ".key", "-out", name + ".pem", "-subj", subject],
                   cwd=folder, check=True, capture_output=True)


def pin(folder, certificate):
    """The sha256// pin of a certificate's public key, as curl's --pinnedpubkey writes it."""
    der = subprocess.run("openssl x509 -in %s -pubkey -noout | openssl pkey -pubin -outform der" % certificate,
                         shell=True, cwd=folder, check=True, capture_output=True).stdout
    return "sha256//" + base64.b64encode(hashlib.sha256(der).digest()).decode()


def start_ser2net(settings):
    return subprocess.Popen(["ser2net", "-n", "-d", "-u", "-c", settings],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class AnsweringDevice:
    """A request–answer device on a serial line: each request "Rnnnnn\\n" is answered "Annnnn\\n"."""

    def __init__(self, line):
        self.line, self.stop = line, threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        pending = b""
        while not self.stop.is_set():
            if not select.select([self.line], [], [], 0.05)[0]:
                continue
            pending += os.read(self.line, 4096)
            while b"\n" in pending:
                request, pending = pending.split(b"\n", 1)
                if request.startswith(b"R"):
                    os.write(self.line, b"A" + request[1:] + b"\n")

    def close(self):
        self.stop.set()
        self.thread.join()


def ask(application, number, seconds=10.0):
    """Writes request `number` and reads one answer line: the line, or b"" when none came in time."""
    termios.tcflush(application, termios.TCIFLUSH)
    os.write(application, b"R%05d\n" % number)
    return read_line(application, seconds)


def read_line(fd, seconds):
    reply = b""
    deadline = time.monotonic() + seconds
    while not reply.endswith(b"\n") and time.monotonic() < deadline:
        if select.select([fd], [], [], max(0, deadline - time.monotonic()))[0]:
            reply += os.read(fd, 1)
    return reply


class Stream:
    """A program that writes numbered requests as fast as the answers come back, up to 64 in
    flight, and reads each answer line: what a restart lost, tore, doubled or mixed up."""

    IN_FLIGHT = 64

    def __init__(self, application):
        self.application, self.stopping = application, threading.Event()
        self.sent = self.answers = 0
        self.wrong, self.torn, self.doubled, self.out_of_order = [], [], [], []
        self.seen = set()
        self.drain_until = 0  # until stop(): nothing is waited for once it stops
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        pending = b""
        last = 0
        while not self.stopping.is_set() or (self.sent > last and self.drain_until > time.monotonic()):
            if not self.stopping.is_set() and self.sent - len(self.seen) < self.IN_FLIGHT:
                self.sent += 1
                os.write(self.application, b"R%08d\n" % self.sent)  # no number comes round again
                continue
            if not select.select([self.application], [], [], 0.05)[0]:
                continue
            pending += os.read(self.application, 65536)
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                if not re.fullmatch(rb"A\d{8}", line):
                    self.torn.append(line)
                    continue
                number = int(line[1:])
                if number in self.seen:
                    self.doubled.append(number)
                elif number != last + 1:
                    self.out_of_order.append((last, number))
                self.seen.add(number)
                last = number
            self.answers = len(self.seen)

    def stop(self):
        self.drain_until = time.monotonic() + 10
        self.stopping.set()
        self.thread.join()
        return self.sent - len(self.seen)
