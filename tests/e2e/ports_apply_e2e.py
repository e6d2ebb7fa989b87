#!/usr/bin/python3
"""A port service's settings read again while it runs, and one file for a whole scope (mavo
ports export and apply), each case with a service of its own.

Run inside a private network namespace:
    tools/netns-run /usr/bin/python3 tests/e2e/ports_apply_e2e.py MAVO LUMO_CLIENT LUMOD [CASE...]
1. lumod --reload and SIGHUP apply a good lumod.conf at once; a file with a bad line, or with a
   mapping in it, is refused whole: nothing changes, and the file, line and reason are in the
   log and in what lumod --reload prints, with exit status 1. The service goes on either way.
2. mavo ports export, then apply of what it printed: nothing to change (exit 3). A changed file:
   --dry-run says what would change and changes nothing; the real run changes it (exit 0)
   through the service, lumod.conf untouched: a port's closing wait on a link a program holds
   open, which keeps its link and its program, and a mapping added; a second run changes
   nothing. A file with a bad line, one that maps a port the system holds, or one with a global
   setting that lumod.conf says otherwise, changes nothing and says why. --prune removes the
   mapping the file does not mention, and returns the settings to their defaults, lumod.conf's
   protocol too.
3. mavo port set COM5 --closing-wait 7 on a mapped port a program holds open changes it through
   the running service, which keeps the port's link, and lumod.conf stays as it was; mavo port
   show tells the value and that the service gives it, the rest as defaults, in text and JSON,
   as mavo ports --json and the driver library's GetLumoPortSettings do, also after a restart of
   the service. A bad value changes nothing.
"""

import json

import os
import select
import signal
import subprocess
import sys

from device_peers import Peer, echoes
from port_fixture import Service, ready, write_all
from waiting import wait_for

MAVO, LUMO_CLIENT, LUMOD = sys.argv[1], sys.argv[2], sys.argv[3]


def settings_path(service):
    return os.path.join(service.folder, "config", "lumo", "lumod.conf")


def changes_path(service):
    """The service's own file of the changes made through it, beside the store."""
    return service.environment["LUMO_STORE"] + ".settings"


def read(path):
    return open(path).read() if os.path.exists(path) else ""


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


def mavo(service, *arguments):
    return subprocess.run([MAVO, "--lang", "en", *arguments], env=dict(service.environment, LUMO_SCOPE="user"),
                          capture_output=True, text=True, timeout=30)


def echoed(program, data):
    write_all(program, data)
    got = b""
    while len(got) < len(data) and ready(program, select.POLLIN, 5):
        got += os.read(program, 4096)
    return got == data


def export_apply_round_trip():
    folder_file = lambda service, name: os.path.join(service.folder, name)
    with Service(LUMO_CLIENT, LUMOD, "COM5.protocol = raw\n") as service, Peer(4002, echoes):
        uart = os.path.join(service.folder, "sys", "class", "tty", "ttyS0")
        os.makedirs(uart)
        with open(os.path.join(uart, "type"), "w") as kind:
            kind.write("4\n")  # COM1 is a real UART
        assert mavo(service, "port", "set", "COM5", "127.0.0.1", "2", "--keep-alive", "5").returncode == 0
        program = service.open_port(5)
        assert echoed(program, b"before"), "no echo through COM5"
        store, settings, changes_file = service.environment["LUMO_STORE"], settings_path(service), changes_path(service)
        lumod_conf = read(settings)

        def files():
            return read(store), read(settings), read(changes_file)

        exported = mavo(service, "ports", "export")
        assert exported.returncode == 0, exported
        assert exported.stdout.splitlines()[1:] == ["COM5.device = 127.0.0.1", "COM5.serial_port = 2",
                                                    "COM5.notify = instant", "COM5.keep_alive = 5",
                                                    "COM5.protocol = raw"], exported.stdout
        with open(folder_file(service, "export.conf"), "w") as out:
            out.write(exported.stdout)
        for flags in ([], ["--prune"], ["--dry-run"]):
            same = mavo(service, "ports", "apply", folder_file(service, "export.conf"), *flags)
            assert same.returncode == 3 and "nothing to change" in same.stdout, (flags, same)
        print("ok: an export applied, pruned or not, has nothing to change (exit 3)")

        site = folder_file(service, "site.conf")
        with open(site, "w") as out:
            out.write(exported.stdout + "COM5.closing_wait = 120\n# the label printer\n"
                      "COM7.device = 127.0.0.1\nCOM7.serial_port = 7\nCOM7.notify = periodic\n")
        changes = ["added COM5.closing_wait = 120", "added COM7.device = 127.0.0.1", "added COM7.serial_port = 7",
                   "added COM7.notify = periodic", "added COM7.keep_alive = 30"]
        before = files()
        dry = mavo(service, "ports", "apply", "--dry-run", site)
        assert dry.returncode == 0 and dry.stdout.splitlines() == changes + ["dry run: none of this was done"], dry
        assert files() == before, "a dry run changed something"
        print("ok: --dry-run says what would change, and changes nothing")

        applied = mavo(service, "ports", "apply", site)
        assert applied.returncode == 0 and applied.stdout.splitlines() == changes, applied
        assert read(changes_file) == "COM5.closing_wait = 120\n" and "COM7 127.0.0.1 7 2 30" in read(store), files()
        assert read(settings) == lumod_conf, "apply wrote lumod.conf"
        wait_for("COM7 served", lambda: service.status(7))
        assert "COM5: settings changed" in service.log(), service.log()
        status = service.status(5)
        assert (status["state"], status["connects"], status["disconnects"]) == ("raw", "1", "0"), status
        assert echoed(program, b"after"), "the program lost its port"
        again = mavo(service, "ports", "apply", site)
        assert again.returncode == 3, again
        print("ok: the file applied at once (COM5 kept its link and its program); a second time changed nothing")

        after = files()
        for text, said in [("COM5.closing_wait = 30\nCOM7.device = 127.0.0.1\nCOM7.serial_port = 300\n",
                            "site.conf: line 3: Invalid serial port number"),
                           ("COM5.closing_wait = 30\nCOM1.device = 127.0.0.1\nCOM1.serial_port = 1\n",
                            "COM1 is the system's own serial port"),
                           ("COM5.closing_wait = 30\ntcp_port_base = 5000\n",
                            "tcp_port_base: only %s can say that" % settings)]:
            with open(site, "w") as out:
                out.write(text)
            refused = mavo(service, "ports", "apply", site)
            assert refused.returncode == 1 and said in refused.stderr and refused.stderr.endswith(
                "mavo: nothing was changed\n"), refused
            assert files() == after, "a refused apply changed something"
        print("ok: a bad line, a port the system holds, or a global setting otherwise than lumod.conf says, changes "
              "nothing and says why")

        with open(site, "w") as out:
            out.write("COM7.device = 127.0.0.1\nCOM7.serial_port = 7\nCOM7.notify = periodic\n")
        removed = ["removed COM5.device (was 127.0.0.1)", "removed COM5.serial_port (was 2)",
                   "removed COM5.notify (was instant)", "removed COM5.keep_alive (was 5)",
                   "removed COM5.protocol (was raw)", "removed COM5.closing_wait (was 120)"]
        kept = mavo(service, "ports", "apply", site)
        assert kept.returncode == 3, kept
        pruned = mavo(service, "ports", "apply", "--prune", site)
        assert pruned.returncode == 0 and pruned.stdout.splitlines() == removed, pruned
        # lumod.conf's raw protocol is still the file's: a change through the service goes over it.
        assert "COM5" not in read(store) and read(changes_file) == "COM5.protocol = auto\n", files()
        assert read(settings) == lumod_conf, "apply wrote lumod.conf"
        wait_for("COM5 gone", lambda: service.status(5) == {})
        assert ready(program, select.POLLHUP, 5), "COM5's program was not hung up"
        os.close(program)
        assert mavo(service, "ports", "apply", "--prune", site).returncode == 3
        print("ok: without --prune what the file leaves out stays; with it, it goes")


def port_set_and_show():
    with Service(LUMO_CLIENT, LUMOD, "") as service, Peer(4002, echoes):
        assert mavo(service, "port", "set", "COM5", "127.0.0.1", "2").returncode == 0
        program = service.open_port(5)
        assert echoed(program, b"before"), "no echo through COM5"
        settings, changes_file = settings_path(service), changes_path(service)
        lumod_conf = read(settings)
        changed = mavo(service, "port", "set", "COM5", "--closing-wait", "7")
        assert changed.returncode == 0 and changed.stdout.splitlines() == ["added COM5.closing_wait = 7"], changed
        assert read(changes_file) == "COM5.closing_wait = 7\n" and read(settings) == lumod_conf
        assert "COM5: settings changed" in service.log(), "the change was not applied before port set answered"
        status = service.status(5)
        assert (status["connects"], status["disconnects"]) == ("1", "0"), status
        assert echoed(program, b"after"), "the program lost its port"
        again = mavo(service, "port", "set", "COM5", "--closing-wait", "7")
        assert again.returncode == 0 and "nothing to change" in again.stdout, again
        print("ok: port set changed COM5's closing wait through the service, which kept its link; lumod.conf untouched")

        before = read(changes_file)
        refused = mavo(service, "port", "set", "COM5", "--hold", "soon", "--protocol", "raw")
        assert refused.returncode == 1 and "a hold is milliseconds from 0 to 3600000" in refused.stderr, refused
        assert read(changes_file) == before
        print("ok: a bad value changes nothing and says lumod.conf's reason")

        shown = mavo(service, "port", "show", "COM5")
        assert shown.returncode == 0, shown
        rows = {line.split()[0]: line.split()[1:] for line in shown.stdout.splitlines()[2:]}
        assert rows["COM5"][:3] == ["127.0.0.1", "port", "2"], shown.stdout
        assert rows["closing_wait"] == ["7", "service"] and rows["hold"] == ["500", "default"], shown.stdout
        assert rows["device"] == ["127.0.0.1", "store"] and rows["format"] == ["-", "default"], shown.stdout
        as_json = json.loads(mavo(service, "port", "show", "COM5", "--json").stdout)
        assert as_json["connects"] == 1 and as_json["settings"]["closing_wait"] == {"value": "7",
                                                                                   "origin": "service"}, as_json
        assert as_json["settings"]["tls_pin"] == {"value": None, "origin": "default"}, as_json
        listed = [json.loads(line) for line in mavo(service, "ports", "--json").stdout.splitlines()]
        assert [port["settings"] for port in listed if port["com"] == 5] == [
            {key: value for key, value in as_json["settings"].items()
             if key not in ("device", "serial_port", "notify", "keep_alive")}], listed
        os.close(program)
        print("ok: port show tells each setting's value and origin, in text and JSON")

        service.restart()
        told = subprocess.run([LUMO_CLIENT, "settings", "5"], env=service.environment, capture_output=True, text=True)
        lines = told.stdout.splitlines()
        assert told.returncode == 0 and "closing_wait\t7\tservice" in lines and "hold\t500\tdefault" in lines, told
        assert len(lines) == len(as_json["settings"]) - 4, told
        print("ok: after a restart the service's own change is in force, as the driver library tells it")


CASES = [reload_applies_or_refuses_whole, export_apply_round_trip, port_set_and_show]

for case in CASES:
    if len(sys.argv) == 4 or case.__name__ in sys.argv[4:]:
        case()
