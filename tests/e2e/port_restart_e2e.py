#!/usr/bin/python3
"""Programs that hold a port open across a restart of the port service notice nothing: the
same pseudo-terminal, its line settings kept, its next write and read working, against a
device behind ser2net.

Run inside a private network namespace:
    tools/netns-run /usr/bin/python3 tests/e2e/port_restart_e2e.py LUMO_CLIENT LUMOD MAVO [CASE...]
1. Under a stand-in for systemd's descriptor store (a datagram socket taking FDSTORE=1 with the
   descriptors, handing them back by LISTEN_FDS, LISTEN_FDNAMES and LISTEN_PID): COM5 keeps its
   /dev/pts node and baud rate through a stop and start, a request written while no service ran
   is answered, a port deleted meanwhile hangs up, and a stored descriptor that is no
   pseudo-terminal is closed and logged. A request written longer than the hold before the new
   service reads it is dropped, not sent late. Emptying the store, as `systemctl stop` does,
   hangs up.
2. `lumod --restart` while a program polls through COM5: it loses at most the requests of the
   gap, never gets a wrong answer and never an error. A port no program has opened gets no link
   from the restart, and one once a program opens it.
3. A restart whose new program does not start leaves the old service serving the port.
4. A service a program starts in the background ignores the notification socket it inherits.
5. `mavo monitor COM5`, as text and as JSON, follows the port through two `lumod --restart`
   while a program polls through it: a line says each restart and how long the port went
   unseen, and the traffic goes on after it; a `follow` watch is told the restart's new process,
   a plain `watch` nothing. `lumod --stop` then ends the monitors with exit 1, saying the service
   stopped. Under the stand-in store a stop and start is followed too, and a stop for good (the
   store emptied, as `systemctl stop` does) ends the monitor once the service is not back.
6. Programs streaming requests through ser2net, up to 64 in flight, across two restarts by the
   stand-in store and three `lumod --restart`, through COM5 and through COM9 over TLS: COM5's
   device link is handed over with the port; COM9's, which cannot go, ends at a quiet moment
   and its successor makes a new one. No answer is lost, torn, doubled or out of order.
7. A TLS device that never falls quiet holds up no `lumod --restart`: its link is cut, the log
   says so, and the port carries the device's bytes again through the successor's link.
"""

import errno
import fcntl
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time

from port_fixture import (PORT_KIND, SERVICE_SETTINGS, AnsweringDevice, Stream, ask, listening, open_raw, pin, read_line, ready, self_signed,
                          serial_line, start_ser2net, tls_accepter)
from waiting import wait_for

LUMO_CLIENT, LUMOD, MAVO = sys.argv[1], sys.argv[2], sys.argv[3]
TCP_PORT = 4002  # serial port 2 at the default base of 4000
TLS_TCP_PORT = 4003  # serial port 3, through ser2net's TLS accepter


def hung_up(fd):
    """Whether the port was hung up: its reads end (or fail with EIO, as a terminal's may)."""
    try:
        return os.read(fd, 1) == b""
    except OSError as error:
        return error.errno == errno.EIO


class StandInStore:
    """systemd's side of the descriptor store: FDSTORE=1 keeps, FDSTOREREMOVE=1 closes, and a
    descriptor kept without FDPOLL=0 is dropped once it reports a hang-up."""

    def __init__(self, path):
        self.path = path
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind(path)
        self.kept = {}  # name -> descriptors
        self.polled = set()
        self.ready = 0

    def take_messages(self):
        while select.select([self.socket], [], [], 0)[0]:
            text, fds, _, _ = socket.recv_fds(self.socket, 4096, 16)
            fields = dict(line.split("=", 1) for line in text.decode().splitlines() if "=" in line)
            if fields.get("FDSTORE") == "1":
                self.kept.setdefault(fields["FDNAME"], []).extend(fds)
                if fields.get("FDPOLL") != "0":
                    self.polled.update(fds)
            elif fields.get("FDSTOREREMOVE") == "1":
                for fd in self.kept.pop(fields["FDNAME"], []):
                    self.polled.discard(fd)
                    os.close(fd)
            if fields.get("READY") == "1":
                self.ready += 1
        for name, fds in self.kept.items():
            for fd in [fd for fd in fds if fd in self.polled and ready(fd, 0, 0)]:
                fds.remove(fd)
                self.polled.discard(fd)
                os.close(fd)

    def wait_ready(self, count):
        def ready():
            self.take_messages()
            return self.ready >= count
        wait_for("the service to report ready", ready, seconds=5.0)

    def hand_back(self, extra):
        """The kept descriptors and `extra` (name, fd): the environment and a function that puts
        them at 3 on in the child, as systemd passes them, with all the last service stored."""
        self.take_messages()
        handed = [(name, fd) for name, fds in sorted(self.kept.items()) for fd in fds] + extra
        def place():
            # Out of the way of 3 on first, so that placing one overwrites none still to place.
            copies = [fcntl.fcntl(fd, fcntl.F_DUPFD, 3 + len(handed)) for _, fd in handed]
            for index, copy in enumerate(copies):
                os.dup2(copy, 3 + index)
        variables = {"LISTEN_FDS": str(len(handed)), "LISTEN_FDNAMES": ":".join(name for name, _ in handed)}
        return variables, place, tuple(range(3, 3 + len(handed)))

    def start(self, environment, log_path):
        """A service that keeps its ports here, once COM5's descriptor is kept (a device port's
        goes to the store only as the service ends)."""
        service = start_service(environment, log_path)
        self.wait_ready(1)
        if PORT_KIND == "device":
            link = os.path.join(environment["LUMO_RUN_DIR"], "COM5")
            wait_for("COM5's device", lambda: self.take_messages() or os.path.exists(link))
        else:
            wait_for("COM5's descriptor in the store", lambda: self.take_messages() or "COM5" in self.kept)
        return service

    def restart(self, service, environment, log_path):
        """Stops `service` as systemd does and starts its successor with what it stored."""
        service.send_signal(signal.SIGTERM)
        # Read as it stops, as systemd does: its last messages may be more than a socket queues.
        wait_for("the service to end", lambda: self.take_messages() or service.poll() is not None, seconds=10)
        variables, place, kept = self.hand_back([])
        return start_service(dict(environment, **variables), log_path, place, kept)

    def empty(self):
        for fds in self.kept.values():
            for fd in fds:
                os.close(fd)
        self.kept.clear()


def start_service(environment, log_path, place=None, kept=()):
    with open(log_path, "ab") as log:
        # LISTEN_PID must be the service's own: the shell's, which exec makes the service's.
        command = ["sh", "-c", 'LISTEN_PID=$$ exec "$0" --foreground' if place else 'exec "$0" --foreground', LUMOD]
        return subprocess.Popen(command, env=environment, stdout=subprocess.DEVNULL, stderr=log,
                                preexec_fn=place, pass_fds=kept)


def link_state(environment, com):
    status = subprocess.run([LUMOD, "--status"], env=environment, capture_output=True, text=True).stdout
    for line in status.splitlines():
        if line.startswith("COM%d " % com):
            return line.split()[1].partition("=")[2]
    return None


def read_log(path):
    with open(path, "rb") as log:
        return log.read().decode(errors="replace")


def under_a_stand_in_store(folder, environment, serial):
    log_path = os.path.join(folder, "store.log")
    settings = os.path.join(folder, "config", "lumo", "lumod.conf")
    os.makedirs(os.path.dirname(settings), exist_ok=True)
    with open(settings, "w") as config:
        config.write("COM5.hold = 5000\n")  # however slow the stand-in's restart
    store = StandInStore(os.path.join(folder, "notify"))
    environment = dict(environment, NOTIFY_SOCKET=store.path)
    service = start_service(environment, log_path)
    store.wait_ready(1)
    for com in (5, 6, 7):
        subprocess.run([LUMO_CLIENT, "set", str(com), "127.0.0.1", "2", "1", "5"], env=environment, check=True)
    ports = {com: os.path.join(folder, "run", "COM%d" % com) for com in (5, 6, 7)}
    wait_for("the ports", lambda: all(os.path.exists(path) for path in ports.values()))
    wait_for("the ports' descriptors in the store", lambda: store.take_messages() or
             all("COM%d" % com in store.kept for com in (5, 6, 7)))
    application = open_raw(ports[5], speed=termios.B57600)
    node = os.ttyname(application)
    held = open_raw(ports[6])
    assert ask(application, 1) == b"A00001\n"

    service.send_signal(signal.SIGTERM)
    service.wait(10)
    assert not hung_up(held), "a stop hung up a port the store keeps"
    # While no service runs: a request is written, COM6 is deleted, and COM7's stored
    # descriptor is swapped for one that is no pseudo-terminal.
    os.write(application, b"R00002\n")
    subprocess.run([LUMO_CLIENT, "delete", "6"], env=environment, check=True)
    for fd in store.kept.pop("COM7"):
        os.close(fd)
    not_a_terminal, its_other_end = os.pipe()
    variables, place, kept = store.hand_back([("COM7", not_a_terminal)])
    service = start_service(dict(environment, **variables), log_path, place, kept)
    os.close(not_a_terminal)
    try:
        store.wait_ready(2)
        assert read_line(application, 10.0) == b"A00002\n", "the request written during the restart went unanswered"
        assert ask(application, 3) == b"A00003\n"
        assert os.path.realpath(ports[5]) == node, (os.path.realpath(ports[5]), node)
        assert termios.tcgetattr(application)[4] == termios.B57600
        serial_fd = os.open(serial, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        wait_for("57600 on ser2net's side", lambda: termios.tcgetattr(serial_fd)[4] == termios.B57600)
        os.close(serial_fd)
        print("ok: COM5 kept %s, its baud rate and its open descriptor through a stop and start; "
              "the request written meanwhile was answered" % node)

        wait_for("the deleted COM6 to hang up", lambda: store.take_messages() or hung_up(held))
        assert not os.path.exists(ports[6])
        log = read_log(log_path)
        assert "COM6: handed back, and no port of that name is mapped: closed" in log, log
        print("ok: a port deleted while the service was stopped hung up its program")

        try:
            os.write(its_other_end, b"x")
            raise AssertionError("a stored descriptor that is no pseudo-terminal was kept open")
        except BrokenPipeError:
            pass
        assert "COM7: the descriptor handed back is closed: not a pseudo-terminal master" in log, log
        assert os.path.exists(ports[7])
        print("ok: a stored descriptor that is no pseudo-terminal was closed and logged; COM7 got a new one")

        # A request written longer than the hold before the new service reads it is dropped.
        with open(settings, "w") as config:
            config.write("COM5.hold = 300\n")
        service.send_signal(signal.SIGTERM)
        service.wait(10)
        store.take_messages()
        os.write(application, b"R00004\n")
        time.sleep(0.6)
        variables, place, kept = store.hand_back([])
        service = start_service(dict(environment, **variables), log_path, place, kept)
        store.wait_ready(3)
        assert read_line(application, 1.0) == b"", "a request older than the hold was sent"
        assert ask(application, 5) == b"A00005\n"
        status = subprocess.run([LUMOD, "--status"], env=environment, capture_output=True, text=True).stdout
        assert "dropped_stale=7 " in status, status
        print("ok: a request written longer than the hold before the restart ended was dropped and counted")
    finally:
        service.send_signal(signal.SIGTERM)
        service.wait(10)
        os.close(its_other_end)
    store.take_messages()
    store.empty()
    assert hung_up(application), "emptying the store left the port open"
    print("ok: emptying the store, as systemctl stop does, hung up the program")
    for fd in (application, held):
        os.close(fd)
    subprocess.run([LUMO_CLIENT, "delete", "7"], env=environment, check=True)
    os.remove(settings)


def through_lumod_restart(folder, environment):
    log_path = os.path.join(folder, "restart.log")
    service = start_service(environment, log_path)
    wait_for("the service", lambda: "serving" in read_log(log_path))
    port = os.path.join(folder, "run", "COM5")
    wait_for("COM5", lambda: os.path.exists(port))
    # COM8 no program has opened: at a TCP port where nothing listens, so that a link would show.
    subprocess.run([LUMO_CLIENT, "set", "8", "127.0.0.1", "9", "0", "5"], env=environment, check=True)
    unopened = os.path.join(folder, "run", "COM8")
    wait_for("COM8", lambda: os.path.exists(unopened))
    application = open_raw(port, speed=termios.B57600)
    answered, wrong = set(), []
    pending = bytearray()

    def take_answers(number, seconds):
        """Reads answers until request `number` has its own, or for `seconds`. An earlier
        request's answer may come late (it waited for the new service, or for a busy machine),
        once; any other answer is wrong."""
        deadline = time.monotonic() + seconds
        while number not in answered and time.monotonic() < deadline:
            if select.select([application], [], [], max(0, deadline - time.monotonic()))[0]:
                pending.extend(os.read(application, 4096))  # raises on any error from the port
            while b"\n" in pending:
                end = pending.index(b"\n") + 1
                reply = bytes(pending[:end])
                del pending[:end]
                asked = int(reply[1:6]) if len(reply) == 7 and reply[:1] == b"A" and reply[1:6].isdigit() else 0
                if 0 < asked <= number and asked not in answered:
                    answered.add(asked)
                else:
                    wrong.append((number, reply))

    number = 0
    started = time.monotonic()
    restarter = None
    while time.monotonic() - started < 3.5:
        if restarter is None and time.monotonic() - started > 1:
            restarter = subprocess.Popen([LUMOD, "--restart"], env=environment, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, text=True)
        number += 1
        os.write(application, b"R%05d\n" % number)  # raises on any error from the port
        take_answers(number, 1.0)
        time.sleep(0.1)
    out, err = restarter.communicate(10)
    assert restarter.returncode == 0, (out, err, read_log(log_path))
    successor = int(out.split()[1])
    service.wait(10)
    try:
        # Answers come in the order of their requests: once the first one after the restart
        # is answered, every request before it that ever will be has been.
        os.write(application, b"R%05d\n" % (number + 1))
        take_answers(number + 1, 10.0)
        assert number + 1 in answered, "the first request after the restart went unanswered"
        unanswered = number + 1 - len(answered)
        assert not wrong, wrong
        assert unanswered <= 2, (sorted(set(range(1, number + 1)) - answered), number, read_log(log_path))
        assert termios.tcgetattr(application)[4] == termios.B57600
        print("ok: %d requests through lumod --restart: %d answered, %d dropped, none answered wrongly"
              % (number + 1, len(answered), unanswered))
        assert link_state(environment, 8) == "no-application", read_log(log_path)
        first = open_raw(unopened)
        wait_for("COM8 to notice its first program", lambda: link_state(environment, 8) == "unreachable")
        os.close(first)
        subprocess.run([LUMO_CLIENT, "delete", "8"], env=environment, check=True)
        print("ok: a port never opened stayed without a link through the restart, and its first program got one")
    finally:
        subprocess.run([LUMOD, "--stop"], env=environment, check=True)
        wait_for("the new service to end", lambda: not os.path.exists("/proc/%d" % successor)
                 or open("/proc/%d/stat" % successor).read().split()[2] == "Z")
    assert hung_up(application), "lumod --stop left the port open"
    os.close(application)


def a_failed_restart_keeps_the_ports(folder, environment):
    """The program installed now does not start: the old service keeps serving every port."""
    program = os.path.join(folder, "lumod")
    shutil.copy(LUMOD, program)
    log_path = os.path.join(folder, "failed.log")
    with open(log_path, "ab") as log:
        service = subprocess.Popen([program, "--foreground"], env=environment, stdout=subprocess.DEVNULL, stderr=log)
    port = os.path.join(folder, "run", "COM5")
    wait_for("COM5", lambda: "serving" in read_log(log_path) and os.path.exists(port))
    application = open_raw(port)
    node = os.ttyname(application)
    assert ask(application, 1) == b"A00001\n"
    broken = program + ".new"
    with open(broken, "w") as script:
        script.write("#!/bin/sh\nexit 1\n")
    os.chmod(broken, 0o755)
    os.rename(broken, program)  # as an upgrade replaces it
    try:
        restart = subprocess.run([LUMOD, "--restart"], env=environment, capture_output=True, text=True)
        assert restart.returncode == 1 and "did not start serving" in restart.stderr, restart
        assert ask(application, 2) == b"A00002\n"
        assert os.path.realpath(port) == node
        assert "COM5" in subprocess.run([LUMOD, "--status"], env=environment, capture_output=True,
                                        text=True).stdout
        print("ok: a restart whose new program did not start left the old service serving COM5")
    finally:
        subprocess.run([LUMOD, "--stop"], env=environment, check=True)
        service.wait(10)
    os.close(application)


def a_program_under_systemd_starts_none_of_its_own(folder, environment):
    """A service a program starts in the background is no unit's: it leaves the notification
    socket it inherits alone, and restarts itself."""
    store = StandInStore(os.path.join(folder, "program-notify"))
    started = dict(environment, NOTIFY_SOCKET=store.path)
    subprocess.run([LUMOD], env=started, check=True)
    try:
        restart = subprocess.run([LUMOD, "--restart"], env=started, capture_output=True, text=True)
        assert restart.returncode == 0, restart
        store.take_messages()
        assert store.ready == 0 and not store.kept, (store.ready, store.kept)
        print("ok: a service started in the background spoke to no unit's store and restarted itself")
    finally:
        subprocess.run([LUMOD, "--stop"], env=environment, check=True)


class Polling:
    """A program asking through the port all along, as a Modbus master polls its devices."""

    def __init__(self, application):
        self.application, self.stopped, self.errors = application, threading.Event(), []
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        number = 10000
        while not self.stopped.is_set():
            number += 1
            try:
                ask(self.application, number, seconds=0.5)
            except OSError as error:
                self.errors.append(error)
                return
            time.sleep(0.05)

    def stop(self):
        self.stopped.set()
        self.thread.join()
        return self.errors


class Monitoring:
    """`mavo monitor COM5` beside the test, each line it prints gathered as it prints it."""

    def __init__(self, environment, language, *options):
        self.process = subprocess.Popen([MAVO, "--lang", language, "monitor", "COM5", *options], env=environment,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines, self.lock = [], threading.Lock()
        self.thread = threading.Thread(target=self.read)
        self.thread.start()

    def read(self):
        for line in self.process.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def seen(self):
        with self.lock:
            return list(self.lines)

    def end(self, seconds):
        """Its exit status and what it said, once it ended by itself."""
        status = self.process.wait(seconds)
        self.thread.join()
        return status, self.process.stderr.read()

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(10)
        self.thread.join()


TEXT_RESTART = {
    "zh": re.compile(r"^\S+ --- 端口服务已重启：两次监视之间 (\d+\.\d{6}) 秒未见 ---$"),
    "en": re.compile(r"^\S+ --- the port service restarted: (\d+\.\d{6}) s not seen between the two watches ---$"),
}


def text_restarts(lines, language):
    """Where the restart lines are, each with the seconds the port went unseen."""
    return [(at, float(found.group(1))) for at, found in enumerate(TEXT_RESTART[language].match(line) for line in lines)
            if found]


def json_restarts(lines):
    objects = [json.loads(line) for line in lines]
    return [(at, x["unseen"]) for at, x in enumerate(objects) if x.get("service") == "restarted"]


def followed(monitor, restarts, is_traffic, count):
    """Whether the monitor has said `count` restarts, with traffic after the last of them."""
    lines = monitor.seen()
    said = restarts(lines)
    return len(said) == count and any(is_traffic(line) for line in lines[said[-1][0] + 1:])


def shows_traffic(monitor, is_traffic):
    return any(is_traffic(line) for line in monitor.seen())


def is_text_traffic(line):
    return " to-device " in line


def is_json_traffic(line):
    return "direction" in json.loads(line)


class RawWatch:
    """A watch read as the service streams it, to its end: the last event's header kept."""

    def __init__(self, control_path, request):
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.connect(control_path)
        self.socket.sendall(request)
        self.stream = bytearray()
        self.thread = threading.Thread(target=self.read)
        self.thread.start()

    def read(self):
        while True:
            piece = self.socket.recv(1 << 16)
            if not piece:
                return
            self.stream.extend(piece)

    def headers(self):
        """The event headers, as (word, number), once the stream has ended."""
        self.thread.join(10)
        assert not self.thread.is_alive(), "the watch did not end"
        self.socket.close()
        headers, at, stream = [], 0, bytes(self.stream)
        while at < len(stream):
            end = stream.index(b"\n", at)
            _, word, number = stream[at:end].split()
            headers.append((word.decode(), int(number)))
            at = end + 1 + (int(number) if word in (b"to-device", b"from-device") else 0)
        return headers


def a_monitor_follows_the_restarts(folder, environment):
    log_path = os.path.join(folder, "monitor.log")
    service = start_service(environment, log_path)
    wait_for("the service", lambda: "serving" in read_log(log_path))
    application = open_raw(os.path.join(folder, "run", "COM5"))
    polling = Polling(application)
    text = Monitoring(environment, "zh")
    as_json = Monitoring(environment, "en", "--json")
    monitors = ((text, lambda lines: text_restarts(lines, "zh"), is_text_traffic),
                (as_json, json_restarts, is_json_traffic))
    successor = None
    try:
        for monitor, restarts, is_traffic in monitors:
            wait_for("the monitor's first traffic", lambda: shows_traffic(monitor, is_traffic))
        control = os.path.join(folder, "run", "lumod.sock")
        follower, watcher = RawWatch(control, b"follow COM5\n"), RawWatch(control, b"watch COM5\n")
        wait_for("the raw watches", lambda: follower.stream and watcher.stream)
        for count in (1, 2):
            restart = subprocess.run([LUMOD, "--restart"], env=environment, capture_output=True, text=True)
            assert restart.returncode == 0, (restart, read_log(log_path))
            successor = int(restart.stdout.split()[1])
            for monitor, restarts, is_traffic in monitors:
                wait_for("restart %d and the traffic after it" % count,
                         lambda: followed(monitor, restarts, is_traffic, count))
            if count == 1:
                assert follower.headers()[-1] == ("restarting", successor), follower.headers()[-3:]
                assert all(word in ("baud", "to-device", "from-device") for word, _ in watcher.headers())
        assert not polling.stop(), "the port failed its program"
        times = [json.loads(line)["time"] for line in as_json.seen()]
        assert times == sorted(times), "lines out of time order"
        for monitor, restarts, _ in monitors:
            assert all(unseen >= 0 for _, unseen in restarts(monitor.seen())), monitor.seen()
        print("ok: mavo monitor, as text and as JSON, said each of two lumod --restart and the seconds not "
              "seen (%s), and went on showing the polls; a follow watch was told the new process"
              % ", ".join("%.3f" % unseen for _, unseen in text_restarts(text.seen(), "zh")))

        subprocess.run([LUMOD, "--stop"], env=environment, check=True)
        assert text.end(30) == (1, "mavo: COM5：端口服务已停止\n")
        assert as_json.end(30) == (1, "mavo: COM5: the port service stopped\n")
        print("ok: lumod --stop ended the monitors with exit 1, saying the port service stopped")
    finally:
        polling.stop()
        for monitor in (text, as_json):
            monitor.close()
        subprocess.run([LUMOD, "--stop"], env=environment, check=True)
        if successor:
            wait_for("the last service to end", lambda: not os.path.exists("/proc/%d" % successor)
                     or open("/proc/%d/stat" % successor).read().split()[2] == "Z")
        service.wait(10)
    os.close(application)


def a_monitor_follows_a_stand_in_stores_restart(folder, environment):
    log_path = os.path.join(folder, "monitor-store.log")
    store = StandInStore(os.path.join(folder, "monitor-notify"))
    environment = dict(environment, NOTIFY_SOCKET=store.path)
    service = store.start(environment, log_path)
    application = open_raw(os.path.join(folder, "run", "COM5"))
    polling = Polling(application)
    monitor = Monitoring(environment, "en")
    restarts = lambda lines: text_restarts(lines, "en")
    try:
        wait_for("the monitor's first traffic", lambda: shows_traffic(monitor, is_text_traffic))
        service = store.restart(service, environment, log_path)
        store.wait_ready(2)
        wait_for("the restart and the traffic after it", lambda: followed(monitor, restarts, is_text_traffic, 1))
        assert not polling.stop(), "the port failed its program"
        print("ok: the monitor followed a stop and start under the stand-in store: %s"
              % monitor.seen()[restarts(monitor.seen())[0][0]])

        service.send_signal(signal.SIGTERM)
        service.wait(10)
        store.take_messages()
        store.empty()
        status = monitor.end(30)
        assert status == (1, "mavo: COM5: the port service did not come back within 10 s\n"), status
        print("ok: a stop for good under the store ended the monitor with exit 1 once the service was not back")
    finally:
        polling.stop()
        monitor.close()
        if service.poll() is None:
            service.send_signal(signal.SIGTERM)
            service.wait(10)
    os.close(application)


class TlsLine:
    """A serial line behind ser2net's TLS accepter, for COM9, with the settings that trust it."""

    def __init__(self, folder):
        self.folder = os.path.join(folder, "tls")
        os.makedirs(self.folder)
        self_signed(self.folder, "device", "/CN=device")
        self.socat, _, device, settings = serial_line(self.folder, TLS_TCP_PORT, tls_accepter(self.folder, "device"))
        self.ser2net = start_ser2net(settings)
        self.line = open_raw(device)
        self.settings = "COM9.tls = on\nCOM9.tls_pin = %s\n" % pin(self.folder, "device.pem")
        wait_for("ser2net's TLS accepter to listen", lambda: listening(TLS_TCP_PORT))

    def close(self):
        os.close(self.line)
        for process in (self.ser2net, self.socat):
            process.terminate()
            process.wait()


def nothing_lost_through_restarts(folder, environment, tls):
    responder = AnsweringDevice(tls.line)
    log_path = os.path.join(folder, "stream.log")
    settings = os.path.join(folder, "config", "lumo", "lumod.conf")
    with open(settings, "w") as config:
        # What a restart's gap delays is late, not dropped.
        config.write(SERVICE_SETTINGS + "COM5.hold = 30000\nCOM9.hold = 30000\n" + tls.settings)
    store = StandInStore(os.path.join(folder, "stream-notify"))
    stored = dict(environment, NOTIFY_SOCKET=store.path)
    for com, serial_port in ((5, 2), (9, 3)):
        subprocess.run([LUMO_CLIENT, "set", str(com), "127.0.0.1", str(serial_port), "1", "5"], env=environment,
                       check=True)
    service = store.start(stored, log_path)
    wait_for("COM9", lambda: store.take_messages() or os.path.exists(os.path.join(folder, "run", "COM9")))
    applications = [open_raw(os.path.join(folder, "run", "COM%d" % com)) for com in (5, 9)]
    streams = [Stream(application) for application in applications]
    restarts = 0

    def wait_for_answers(what):
        """Each stream's next 200 answers; a stream stalls once as many requests as it keeps in
        flight went unanswered, and then each one's state is the failure."""
        try:
            wait_for(what, lambda: all(stream.answers > 200 * (restarts + 1) for stream in streams), seconds=30)
        except AssertionError as failure:
            states = ["COM%d: %d sent, %d answered, torn %r" % (com, stream.sent, stream.answers, stream.torn[:5])
                      for com, stream in zip((5, 9), streams)]
            raise AssertionError("%s after %d restarts; %s" % (failure, restarts, "; ".join(states))) from None

    try:
        for _ in range(2):  # as systemctl restart does: stopped, and started with the store
            wait_for_answers("answers between restarts")
            service = store.restart(service, stored, log_path)
            restarts += 1
            store.wait_ready(restarts + 1)
        # lumod --restart runs where no supervisor keeps the ports: this one's store is let go.
        service = store.restart(service, environment, log_path)
        wait_for("the service without the store", lambda: read_log(log_path).count("serving") == restarts + 2)
        restarts += 1
        for _ in range(3):
            wait_for_answers("answers between restarts")
            restart = subprocess.run([LUMOD, "--restart"], env=environment, capture_output=True, text=True, timeout=30)
            assert restart.returncode == 0, (restart.stdout, restart.stderr, read_log(log_path))
            restarts += 1
        wait_for_answers("answers after the last restart")
        lost = [stream.stop() for stream in streams]
        log = read_log(log_path)
        assert log.count("COM5: went on with the connection") >= restarts, log
        for com, stream, its_lost in zip((5, 9), streams, lost):
            assert (its_lost, stream.torn, stream.doubled, stream.out_of_order) == (0, [], [], []), (
                com, its_lost, stream.torn[:5], stream.doubled[:5], stream.out_of_order[:5], log[-4000:])
        print("ok: %d and %d requests (COM5, COM9 over TLS) through %d restarts (2 by the store, 1 handed to a"
              " service without it, 3 lumod --restart), COM5's link handed over, COM9's ended at a quiet moment:"
              " 0 lost, torn, doubled or out of order" % (streams[0].sent, streams[1].sent, restarts))
    finally:
        for stream in streams:
            stream.stopping.set()
        subprocess.run([LUMOD, "--stop"], env=environment)
        store.take_messages()
        store.empty()
        for application in applications:
            os.close(application)
        subprocess.run([LUMO_CLIENT, "delete", "9"], env=environment)
        os.remove(settings)
        responder.close()


class Chatter:
    """A device that sends a numbered line every 2 ms, whether asked or not."""

    def __init__(self, line):
        self.line, self.stop = line, threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        number = 0
        while not self.stop.wait(0.002):
            number += 1
            os.write(self.line, b"T%08d\n" % number)

    def close(self):
        self.stop.set()
        self.thread.join()


def a_device_that_never_falls_quiet(folder, environment, tls):
    log_path = os.path.join(folder, "chatter.log")
    settings = os.path.join(folder, "config", "lumo", "lumod.conf")
    with open(settings, "w") as config:
        config.write(tls.settings)
    service = start_service(environment, log_path)
    wait_for("the service", lambda: "serving" in read_log(log_path))
    subprocess.run([LUMO_CLIENT, "set", "9", "127.0.0.1", "3", "0", "5"], env=environment, check=True)
    port = os.path.join(folder, "run", "COM9")
    wait_for("COM9", lambda: os.path.exists(port))
    application = open_raw(port)
    chatter = Chatter(tls.line)
    heard = bytearray()

    def lines_heard():
        while ready(application, select.POLLIN, 0):
            heard.extend(os.read(application, 65536))
        return heard.count(b"\n")

    try:
        wait_for("the device's lines", lambda: lines_heard() > 20)
        restart = subprocess.run([LUMOD, "--restart"], env=environment, capture_output=True, text=True, timeout=30)
        assert restart.returncode == 0, (restart.stdout, restart.stderr, read_log(log_path))
        service.wait(10)
        assert "COM9: the device did not fall quiet in time for the hand-over: the link is cut" in read_log(log_path), \
            read_log(log_path)
        before = lines_heard()
        wait_for("the device's lines through the new service's link", lambda: lines_heard() > before + 20)
        print("ok: a TLS device that never fell quiet: its link was cut at the restart, and the port went on")
    finally:
        chatter.close()
        subprocess.run([LUMOD, "--stop"], env=environment)
        os.close(application)
        subprocess.run([LUMO_CLIENT, "delete", "9"], env=environment)
        os.remove(settings)


def main():
    # ser2net does not listen in a namespace whose loopback has only one address.
    subprocess.run(["ip", "addr", "add", "127.0.0.2/8", "dev", "lo"], check=True)
    folder = tempfile.mkdtemp()
    environment = dict(os.environ, LUMO_STORE=os.path.join(folder, "ports"), LUMO_RUN_DIR=os.path.join(folder, "run"),
                       XDG_CONFIG_HOME=os.path.join(folder, "config"), LUMO_SYSFS_ROOT=os.path.join(folder, "sys"))
    socat, serial, device, settings = serial_line(folder, TCP_PORT)
    ser2net = start_ser2net(settings)
    line = open_raw(device)
    responder = AnsweringDevice(line)
    tls = TlsLine(folder)
    try:
        wait_for("ser2net to listen", lambda: listening(TCP_PORT))
        cases = [(under_a_stand_in_store, (serial,)), (through_lumod_restart, ()),
                 (a_failed_restart_keeps_the_ports, ()), (a_program_under_systemd_starts_none_of_its_own, ()),
                 (a_monitor_follows_the_restarts, ()), (a_monitor_follows_a_stand_in_stores_restart, ()),
                 (nothing_lost_through_restarts, (tls,)), (a_device_that_never_falls_quiet, (tls,))]
        os.makedirs(os.path.join(folder, "config", "lumo"), exist_ok=True)
        for case, extra in cases:
            if len(sys.argv) == 4 or case.__name__ in sys.argv[4:]:
                case(folder, environment, *extra)
    finally:
        tls.close()
        responder.close()
        for process in (ser2net, socat):
            process.terminate()
            process.wait()
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
