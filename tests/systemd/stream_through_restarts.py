#!/usr/bin/python3
"""Inside a container booted with the package (package_restarts.sh): COM5 of the machine's
service mapped to a line behind ser2net that answers each request, a program streaming
requests through it and `mavo monitor COM5` watching, through three `systemctl restart lumod`
and an upgrade of the package; then `systemctl stop lumod`."""

import os
import subprocess
import sys
import tempfile
import threading
import time

from port_fixture import AnsweringDevice, Stream, listening, open_raw, serial_line, start_ser2net
from waiting import wait_for

TCP_PORT = 4002  # serial port 2 at the default base

subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
subprocess.run(["ip", "addr", "add", "127.0.0.2/8", "dev", "lo"], check=True)  # ser2net listens then
folder = tempfile.mkdtemp()
socat, _, device, settings = serial_line(folder, TCP_PORT)
ser2net = start_ser2net(settings)
responder = AnsweringDevice(open_raw(device))
wait_for("ser2net to listen", lambda: listening(TCP_PORT))

# What a restart's gap delays is late, not dropped: applied by a reload, the port untouched.
with open("/etc/mavo-config/lumod.conf", "a") as config:
    config.write("COM5.hold = 30000\n")
subprocess.run(["systemctl", "reload", "lumod"], check=True)
subprocess.run(["mavo", "port", "set", "COM5", "127.0.0.1", "2", "--notify", "none"], check=True)
wait_for("/run/lumo/COM5", lambda: os.path.exists("/run/lumo/COM5"))
application = open_raw("/run/lumo/COM5")
stream = Stream(application)
monitor = subprocess.Popen(["mavo", "--lang", "en", "monitor", "COM5"], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
seen = []
threading.Thread(target=lambda: seen.extend(monitor.stdout), daemon=True).start()

steps = [["systemctl", "restart", "lumod"]] * 3 + [["apt-get", "install", "-y", "-qq", "/root/higher.deb"]]
restarts = lambda: [line for line in seen if "restarted" in line]
started = time.monotonic()
for number, step in enumerate(steps, 1):
    wait_for("answers before step %d" % number, lambda: stream.answers > 300 * number, seconds=60)
    began = time.monotonic()
    subprocess.run(step, check=True, stdout=subprocess.DEVNULL, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    print("step %d (%s) took %.2f s" % (number, " ".join(step[:2]), time.monotonic() - began), flush=True)
    # One restart at a time for the monitor: two within its moment of reconnecting are one blind spell.
    try:
        wait_for("the monitor to say restart %d" % number, lambda: len(restarts()) >= number, seconds=30)
    except AssertionError as missing:
        print(missing, flush=True)
wait_for("answers after the upgrade", lambda: stream.answers > 300 * (len(steps) + 1), seconds=60)
lost = stream.stop()
version = subprocess.run(["mavo", "--version"], capture_output=True, text=True).stdout.strip()
restarts = restarts()
print("%d requests in %.0f s through %d restarts (now %s): %d lost, %d torn, %d doubled, %d out of order; "
      "the monitor said %d restarts" % (stream.sent, time.monotonic() - started, len(steps), version, lost,
                                        len(stream.torn), len(stream.doubled), len(stream.out_of_order),
                                        len(restarts)), flush=True)
failed = (lost, stream.torn, stream.doubled, stream.out_of_order) != (0, [], [], []) or len(restarts) < len(steps)

subprocess.run(["systemctl", "stop", "lumod"], check=True)
try:
    status = monitor.wait(30)
    message = monitor.stderr.read()
except subprocess.TimeoutExpired:
    monitor.kill()
    status, message = None, "still running 30 s after the stop"
print("after systemctl stop the monitor exited %s: %s" % (status, message.strip()), flush=True)
failed = failed or status != 1
for process in (ser2net, socat):
    process.kill()
responder.close()
sys.exit(1 if failed else 0)
