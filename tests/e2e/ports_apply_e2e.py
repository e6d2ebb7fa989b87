#!/usr/bin/python3
"""A port service's settings read again while it runs, each case with a service of its own.

Run inside a private network namespace:
    tools/netns-run /usr/bin/python3 tests/e2e/ports_apply_e2e.py MAVO LUMO_CLIENT LUMOD [CASE...]
1. lumod --reload and SIGHUP apply a good lumod.conf at once; a file with a bad line, or with a
   mapping in it, is refused whole: nothing changes, and the file, line and reason are in the
   log and in what lumod --reload prints, with exit status 1. The service goes on either way.
"""

import os
import signal
import subprocess
import sys

from port_fixture import Service
from waiting import wait_for

MAVO, LUMO_CLIENT, LUMOD = sys.argv[1], sys.argv[2], sys.argv[3]


def settings_path(service):
    return os.path.join(service.folder, "config", "lumo", "lumod.conf")


def write_settings(service, text):
    with open(settings_path(service), "w") as settings:
        settings.write(text)


def reload(service):
    return subprocess.run([LUMOD, "--reload"], env=service.environment, capture_output=True, text=True, timeout=10)


def by_hang_up(service):
    """SIGHUP: the exit status lumod --reload would have, and what the log said since."""
    before = len(service.log())
    service.process.send_signal(signal.SIGHUP)
    said = wait_for("the service's word on the reload",
                    lambda: next((service.log()[before:] for end in (": reloaded", ": refused whole")
                                  if end in service.log()[before:]), None))
    assert service.process.poll() is None, "SIGHUP ended the service"
    return subprocess.CompletedProcess([], 1 if ": refused whole" in said else 0, said, "")


def reload_applies_or_refuses_whole():
    # (what, how, the file, exit status, the device COM5 reaches after, what the output says)
    cases = [
        ("a good file by lumod --reload", reload, "tcp_port_base = 5000\n", 0, "127.0.0.1:5002", "reloaded "),
        ("a bad line by lumod --reload", reload, "tcp_port_base = 6000\nCOM5.hold = soon\n", 1, "127.0.0.1:5002",
         ": line 2: a hold is milliseconds from 0 to 3600000; nothing was changed"),
        ("a mapping by lumod --reload", reload, "# COM5\nCOM5.device = 10.0.0.1\n", 1, "127.0.0.1:5002",
         ": line 2: COM5.device is a mapping, which the store keeps"),
        ("a good file by SIGHUP", by_hang_up, "tcp_port_base = 7000\n", 0, "127.0.0.1:7002", ": reloaded"),
        ("a bad line by SIGHUP", by_hang_up, "tcp_port_base = 8000\nport_kind = cuse\n", 1, "127.0.0.1:7002",
         ": line 2: a port kind is auto, device or pty"),
        ("no file at all by lumod --reload: every default", reload, None, 0, "127.0.0.1:4002", "reloaded "),
    ]
    with Service(LUMO_CLIENT, LUMOD, "COM5.protocol = raw\n") as service:
        service.map(5, 2)
        wait_for("COM5 served", lambda: service.status(5))
        path = settings_path(service)
        for what, how, text, status, device, said in cases:
            if text is None:
                os.unlink(path)
            else:
                write_settings(service, text)
            outcome = how(service)
            assert outcome.returncode == status, (what, outcome)
            output = outcome.stdout + outcome.stderr
            assert said in output and (status == 0 or path in output), (what, output[-2000:])
            assert service.status(5)["device"] == device, (what, service.status(5))
            print("ok:", what)
    print("ok: settings applied by lumod --reload and SIGHUP, and refused whole with their line")


CASES = [reload_applies_or_refuses_whole]

for case in CASES:
    if len(sys.argv) == 4 or case.__name__ in sys.argv[4:]:
        case()
