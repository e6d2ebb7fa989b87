#!/usr/bin/python3
"""The command line mavo: a table of command lines, their exit codes and outputs, against the
device simulator, inside a private network namespace:
    tools/netns-run /usr/bin/python3 tests/e2e/cli_e2e.py MAVO DEVSIM LUMOD
"""

import csv
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile

MAVO, DEVSIM, LUMOD = sys.argv[1], sys.argv[2], sys.argv[3]
DEVICES = ["Lab box 1;001a2b000001;10.200.0.21;4", "串口服务器;001a2b000002;10.200.0.22;16",
           "quiet;001a2b000003;10.200.0.23;2;tempip:silent", "odd\x1b[2Jname;001a2b000004;192.168.5.5;1"]


def mavo(*arguments):
    return subprocess.run([MAVO, *arguments], capture_output=True, text=True)


def check(what, result, status, stdout=None):
    assert result.returncode == status, (what, result)
    if stdout is not None:
        assert stdout(result.stdout), (what, result.stdout)
    print("ok:", what)


def main():
    folder = tempfile.mkdtemp()
    os.environ.update(LUMO_STORE=os.path.join(folder, "ports"), LUMO_RUN_DIR=os.path.join(folder, "run"),
                      LUMO_SYSFS_ROOT=os.path.join(folder, "sys"), XDG_CONFIG_HOME=os.path.join(folder, "config"))
    os.makedirs(os.path.join(folder, "sys/class/tty/ttyS0"))
    with open(os.path.join(folder, "sys/class/tty/ttyS0/type"), "w") as uart:
        uart.write("4\n")  # COM1 is a real UART
    simulator = subprocess.Popen([DEVSIM, "--no-serial"] + sum((["--device", d] for d in DEVICES), []),
                                 stdout=subprocess.PIPE)
    try:
        assert simulator.stdout.readline().startswith(b"ready 910")

        scanned = mavo("scan", "--json", "--seconds", "2")
        check("scan --json", scanned, 0)
        devices = {d["mac"]: d for d in map(json.loads, scanned.stdout.splitlines())}
        assert set(devices) == {"001a2b000001", "001a2b000002", "001a2b000003", "001a2b000004"}, devices
        assert devices["001a2b000002"] == {"name": "串口服务器", "ip": "10.200.0.22", "mac": "001a2b000002",
                                          "ports": 16, "interface": "v0", "subnet_ok": True}
        assert devices["001a2b000004"]["name"] == "odd\x1b[2Jname" and not devices["001a2b000004"]["subnet_ok"]

        table = mavo("scan", "--seconds", "2")
        check("scan as a table, control characters escaped", table, 0,
              lambda out: "odd\\x1b[2Jname" in out and "\x1b" not in out and out.startswith("NAME"))
        rows = list(csv.DictReader(io.StringIO(mavo("scan", "--csv", "--seconds", "2").stdout)))
        assert sorted(row["ip"] for row in rows) == ["10.200.0.21", "10.200.0.22", "10.200.0.23", "192.168.5.5"]
        print("ok: scan --csv")

        for what, arguments, status in [
            ("no such interface", ["scan", "--interface", "nope0"], 2),
            ("a range too large", ["scan", "--range", "10.0.0.0/8"], 2),
            ("two forms", ["scan", "--json", "--csv"], 2),
            ("unknown command", ["frobnicate"], 2),
            ("version", ["--version"], 0),
            ("help", ["--help"], 0),
            ("scan help", ["scan", "--help"], 0),
            ("temp-ip of a device by its dashed MAC", ["temp-ip", "00-1a-2b-00-00-01", "10.200.0.61"], 0),
            ("temp-ip of a device by its address", ["temp-ip", "10.200.0.61", "10.200.0.62"], 0),
            ("temp-ip that times out", ["temp-ip", "001a2b000003", "10.200.0.63"], 1),
            ("temp-ip of nobody", ["temp-ip", "001a2b0000ff", "10.200.0.64"], 1),
            ("temp-ip to no address", ["temp-ip", "001a2b000001", "10.200.0"], 2),
        ]:
            check(what, mavo(*arguments), status)

        store = os.environ["LUMO_STORE"]
        check("port set", mavo("port", "set", "COM5", "10.200.0.21", "2", "--notify", "periodic",
                                "--keep-alive", "60"), 0)
        before = open(store).read()
        assert "COM5 10.200.0.21 2 2 60" in before, before
        # --help anywhere: that command's own help in the reader's language, and nothing done.
        english = dict(os.environ, LC_ALL="", LANG="en_US.UTF-8")
        for what, arguments, env, first in [
            ("port set", ["port", "set", "COM6", "10.200.0.21", "1", "--help"], None, "用法：mavo port set "),
            ("port set with no COM", ["port", "set", "--help"], english, "usage: mavo port set "),
            ("port delete", ["port", "delete", "COM5", "-h"], None, "用法：mavo port delete "),
            ("port trust", ["--lang", "en", "port", "trust", "COM5", "--yes", "--help"], None, "usage: mavo port trust "),
            ("monitor", ["monitor", "COM5", "--help"], None, "用法：mavo monitor "),
            ("temp-ip", ["temp-ip", "001a2b000001", "10.200.0.65", "--help"], english, "usage: mavo temp-ip "),
        ]:
            helped = subprocess.run([MAVO, *arguments], capture_output=True, text=True, env=env)
            check(what + " --help", helped, 0, lambda out: out.startswith(first))
            assert helped.stderr == "", helped.stderr
            assert open(store).read() == before, "the store changed"
        for what, arguments, field in [
            ("an incomplete address", ["COM6", "10.200.0", "1"], "ADDRESS"),
            ("serial port 0", ["COM6", "10.200.0.21", "0"], "SERIAL_PORT"),
            ("a serial port with letters", ["COM6", "10.200.0.21", "3x"], "SERIAL_PORT"),
            ("an unknown mode", ["COM6", "10.200.0.21", "1", "--notify", "often"], "--notify"),
            ("keep-alive 0", ["COM6", "10.200.0.21", "1", "--keep-alive", "0"], "--keep-alive"),
            ("COM0", ["COM0", "10.200.0.21", "1"], "COM 端口"),
            ("the system's COM1", ["COM1", "10.200.0.21", "1"], "COM 端口"),
        ]:
            refused = mavo("port", "set", *arguments)
            check("port set refuses " + what, refused, 1)
            assert field in refused.stderr and "未写入任何内容" in refused.stderr, refused.stderr
            assert open(store).read() == before, "the store changed"

        # Messages in the user's language, or the one --lang names; the tests run in the C locale.
        for what, arguments, env, said in [
            ("the C locale", ["port", "set", "COM6", "10.200.0", "1"], None,
             "mavo: ADDRESS“10.200.0”被拒绝：IP地址不正确；未写入任何内容"),
            ("an English locale", ["port", "set", "COM6", "10.200.0", "1"], english,
             "mavo: ADDRESS '10.200.0' refused: Invalid IP address; nothing was written"),
            ("--lang en", ["--lang", "en", "port", "set", "COM1", "10.200.0.21", "1"], None,
             "mavo: COM port 'COM1' refused: Used by system; nothing was written"),
            ("--lang=zh over English", ["--lang=zh", "port", "set", "COM1", "10.200.0.21", "1"], english,
             "mavo: COM 端口“COM1”被拒绝：系统占用；未写入任何内容"),
        ]:
            refused = subprocess.run([MAVO, *arguments], capture_output=True, text=True, env=env)
            check("refusal in " + what, refused, 1)
            assert refused.stderr == said + "\n", refused.stderr
        check("--lang of another language", mavo("--lang", "fr", "ports"), 2)

        listed = mavo("ports", "--json")
        check("ports --json", listed, 0)
        ports = {p["com"]: p for p in map(json.loads, listed.stdout.splitlines())}
        assert ports[1] == {"com": 1, "scope": "user", "system": True}, ports
        assert ports[5]["address"] == "10.200.0.21" and ports[5]["notify"] == "periodic", ports
        assert ports[5]["path"].endswith("/run/COM5") and ports[5]["link"] == "no-application", ports[5]
        check("port delete", mavo("port", "delete", "COM5"), 0)
        assert "COM5 " not in open(store).read()
    finally:
        subprocess.run([LUMOD, "--stop"], check=False)
        simulator.terminate()
        simulator.wait()
        shutil.rmtree(folder)


main()
