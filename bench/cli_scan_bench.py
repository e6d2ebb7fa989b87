#!/usr/bin/python3
"""`mavo scan --json` against thousands of simulated devices: devices listed, datagrams the
kernel dropped, the time to the last device line, and the resident memory of mavo at its
peak. mavo asks for a receive buffer of 212992 bytes, what a stock Debian machine allows,
unless another is given. Run it in a private network namespace:
    tools/netns-run /usr/bin/python3 bench/cli_scan_bench.py build [DEVICES [RECEIVE_BUFFER]]
"""

import json
import os
import subprocess
import sys
import threading
import time

build = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
receive_buffer = int(sys.argv[3]) if len(sys.argv) > 3 else 212992


def rcvbuf_errors():
    """The receive-buffer drops of all UDP sockets of this network namespace."""
    lines = [line.split() for line in open("/proc/net/snmp") if line.startswith("Udp:")]
    return int(lines[1][lines[0].index("RcvbufErrors")])


simulator = subprocess.Popen([os.path.join(build, "tools/mavo_devsim"), "--no-serial", "--generate", str(count),
                              "--spread", "5", "--own-addresses"], stdout=subprocess.PIPE)
assert simulator.stdout.readline().startswith(b"ready")
try:
    drops_before = rcvbuf_errors()
    started = time.monotonic()
    scan = subprocess.Popen([os.path.join(build, "mavo"), "scan", "--json", "--seconds", "7", "--receive-buffer",
                             str(receive_buffer)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    # The kernel's high-water mark of mavo's resident memory, read while it runs.
    peak_kb = [0]

    def watch():
        while scan.poll() is None:
            try:
                for line in open("/proc/%d/status" % scan.pid):
                    if line.startswith("VmHWM:"):
                        peak_kb[0] = max(peak_kb[0], int(line.split()[1]))
            except OSError:
                pass
            time.sleep(0.05)

    watcher = threading.Thread(target=watch)
    watcher.start()
    stamps = []
    names = set()
    for line in scan.stdout:
        stamps.append(time.monotonic())
        names.add(json.loads(line)["name"])
    scan.wait()
    watcher.join()
    drops = rcvbuf_errors() - drops_before
    peak_kb = peak_kb[0]
    print("receive buffer %d; devices %d, listed %d, dropped %d; first line after %.0f ms, last line after %.0f ms "
          "(%.0f ms after the first); peak resident %.1f MB; exit %d"
          % (receive_buffer, count, len(names), drops, (stamps[0] - started) * 1000, (stamps[-1] - started) * 1000,
             (stamps[-1] - stamps[0]) * 1000, peak_kb / 1024, scan.returncode))
finally:
    simulator.terminate()
    simulator.wait()
