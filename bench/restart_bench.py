#!/usr/bin/python3
"""From `lumod --restart` to the first byte through the port again, median of repeated runs.

A program holds COM5 open throughout; COM5 leads to ser2net, whose serial line is answered by
a device that echoes each line. Through each restart the program writes a request every 10 ms
and notes when each answer comes back: the figures are the time from the restart until the
first answer after the port's longest silence, that silence itself, and the time until
`lumod --restart` returns. Requests the old service took and could not send are lost, as any
written while the device is away longer than the hold. With `tls`, COM5 reaches ser2net over
TLS: its link cannot go over, ends at a quiet moment, and the new service makes a new one.
    tools/netns-run /usr/bin/python3 bench/restart_bench.py build/lumod build/tests/lumo_client [RUNS [tls]]
"""

import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from port_fixture import listening, open_raw, pin, self_signed, serial_line, start_ser2net, tls_accepter  # noqa: E402
from waiting import wait_for  # noqa: E402

LUMOD, LUMO_CLIENT = sys.argv[1], sys.argv[2]
RUNS = int(sys.argv[3]) if len(sys.argv) > 3 else 15
TLS = sys.argv[4:] == ["tls"]
TCP_PORT = 4002


def echo_lines(line, stop):
    while not stop.is_set():
        if select.select([line], [], [], 0.05)[0]:
            os.write(line, os.read(line, 4096))


def main():
    subprocess.run(["ip", "addr", "add", "127.0.0.2/8", "dev", "lo"], check=True)
    folder = tempfile.mkdtemp()
    environment = dict(os.environ, LUMO_STORE=os.path.join(folder, "ports"), LUMO_RUN_DIR=os.path.join(folder, "run"),
                       XDG_CONFIG_HOME=os.path.join(folder, "config"), LUMO_SYSFS_ROOT=os.path.join(folder, "sys"))
    accepter = "telnet(rfc2217)"
    if TLS:
        self_signed(folder, "device", "/CN=device")
        accepter = tls_accepter(folder, "device")
        os.makedirs(os.path.join(folder, "config", "lumo"))
        with open(os.path.join(folder, "config", "lumo", "lumod.conf"), "w") as config:
            config.write("COM5.tls = on\nCOM5.tls_pin = %s\n" % pin(folder, "device.pem"))
    socat, _, device, settings = serial_line(folder, TCP_PORT, accepter)
    ser2net = start_ser2net(settings)
    line = open_raw(device)
    stop = threading.Event()
    echo = threading.Thread(target=echo_lines, args=(line, stop))
    echo.start()
    try:
        wait_for("ser2net to listen", lambda: listening(TCP_PORT))
        subprocess.run([LUMO_CLIENT, "set", "5", "127.0.0.1", "2", "1", "5"], env=environment, check=True)
        subprocess.run([LUMOD], env=environment, check=True)
        port = os.path.join(folder, "run", "COM5")
        wait_for("COM5", lambda: os.path.exists(port))
        application = open_raw(port)
        # The link up before the first restart: the first answer.
        wait_for("COM5's first answer", lambda: os.write(application, b"R\n") and
                 select.select([application], [], [], 0.01)[0] and os.read(application, 4096))
        to_byte, silence, to_return = [], [], []
        for run in range(RUNS):
            started = time.monotonic()
            restart = subprocess.Popen([LUMOD, "--restart"], env=environment, stdout=subprocess.DEVNULL)
            answers = [started]  # when each answer line came back
            pending, returned = b"", None
            # Until 0.2 s after the restart returned, and an answer after it (a new TLS link takes longer).
            while returned is None or time.monotonic() - returned < 0.2 or answers[-1] < returned:
                os.write(application, b"R\n")
                if select.select([application], [], [], 0.01)[0]:
                    pending += os.read(application, 4096)
                    while b"\n" in pending:
                        pending = pending.split(b"\n", 1)[1]
                        answers.append(time.monotonic())
                if returned is None and restart.poll() is not None:
                    assert restart.returncode == 0
                    returned = time.monotonic()
                assert time.monotonic() - started < 15, "no answer after the restart"
            gaps = [(after - before, after) for before, after in zip(answers, answers[1:])]
            longest, back = max(gaps)
            to_byte.append(back - started)
            silence.append(longest)
            to_return.append(returned - started)
            time.sleep(0.2)
        print("runs: %d, a request every 10 ms%s" % (RUNS, ", over TLS" if TLS else ""))
        for name, figures in (("restart to the first answer after the port's silence", to_byte),
                              ("the port's longest silence", silence),
                              ("restart to lumod --restart returning", to_return)):
            print("%-55s median %4.0f ms (min %.0f, max %.0f)" % (name, statistics.median(figures) * 1000,
                                                              min(figures) * 1000, max(figures) * 1000))
        os.close(application)
    finally:
        subprocess.run([LUMOD, "--stop"], env=environment)
        stop.set()
        echo.join()
        for process in (ser2net, socat):
            process.terminate()
            process.wait()
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
