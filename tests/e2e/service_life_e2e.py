#!/usr/bin/python3
"""The port service's own life: started in the background it stays, and stopped it ends
cleanly whatever it serves at that moment.

Run inside a private network namespace:
    tools/netns-run /usr/bin/python3 tests/e2e/service_life_e2e.py LUMO_CLIENT LUMOD
1. `lumod` with no option detaches and keeps serving: its start answers once it serves, a
   second start says one runs, --status and --stop reach it.
2. SIGTERM while programs hold ports open, watchers watch them and control clients are
   half-way through a request: exit status 0, and every program hung up.
"""

import os
import signal
import socket
import subprocess
import sys

from device_peers import Peer, echoes
from port_fixture import Service, ready
from waiting import wait_for

LUMO_CLIENT, LUMOD = sys.argv[1], sys.argv[2]
BASE = 4000


def background_start_keeps_serving():
    # A Service only for its folder and environment: its own foreground service is stopped first.
    with Service(LUMO_CLIENT, LUMOD) as layout:
        layout.process.terminate()
        assert layout.process.wait(5) == 0
        environment = layout.environment
        started = subprocess.run([LUMOD], env=environment, capture_output=True, text=True, timeout=10)
        assert started.returncode == 0, started
        status = subprocess.run([LUMOD, "--status"], env=environment, capture_output=True, text=True, timeout=5)
        assert status.returncode == 0, ("the detached service does not answer", status)
        again = subprocess.run([LUMOD], env=environment, capture_output=True, text=True, timeout=10)
        assert again.returncode == 0 and "already runs" in again.stderr, again
        stopped = subprocess.run([LUMOD, "--stop"], env=environment, capture_output=True, text=True, timeout=10)
        assert stopped.returncode == 0, stopped
        gone = subprocess.run([LUMOD, "--status"], env=environment, capture_output=True, text=True, timeout=5)
        assert gone.returncode != 0, gone
    print("ok: lumod started in the background serves until stopped; a second start says one runs")


def stop_while_busy_exits_cleanly():
    with Service(LUMO_CLIENT, LUMOD) as service, Peer(BASE + 2, echoes), Peer(BASE + 3, echoes):
        for com in (2, 3):
            service.map(com, com, notify=1, keep_alive=5)
        programs = [service.open_port(com) for com in (2, 3)]
        wait_for("both links", lambda: all(service.state(com) in ("rfc2217", "telnet", "raw") for com in (2, 3)))
        for program in programs:
            os.write(program, b"ping")
        watchers, askers = [], []
        for com in (2, 2, 3):
            watcher = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            watcher.connect(service.control_path)
            watcher.sendall(b"watch COM%d\n" % com)
            watchers.append(watcher)
        for _ in range(3):
            asker = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            asker.connect(service.control_path)
            asker.sendall(b"sta")  # half a request
            askers.append(asker)
        for watcher in watchers:
            # A watch begins with the port's baud rate: the service is watching.
            watcher.settimeout(15)
            told = watcher.recv(65536)
            assert told.split(b" ")[1:2] == [b"baud"], told
        service.process.send_signal(signal.SIGTERM)
        status = service.process.wait(10)
        assert status == 0, "exit status %d; log:\n%s" % (status, service.log())
        assert "ERROR" not in service.log(), service.log()  # a sanitizer's report
        for program in programs:
            assert ready(program, 0x010, 1.0), "a program was not hung up"  # POLLHUP
            os.close(program)
        for peer in watchers + askers:
            peer.close()
    print("ok: SIGTERM with two open ports, three watchers and three half requests: exit status 0")


CASES = [background_start_keeps_serving, stop_while_busy_exits_cleanly]

for case in CASES:
    if len(sys.argv) == 3 or case.__name__ in sys.argv[3:]:
        case()
