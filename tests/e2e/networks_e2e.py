#!/usr/bin/python3
"""Discovery on real networks, with network namespaces only, through the command line.

Run inside a private network namespace (as root):
    tools/netns-run /usr/bin/python3 tests/e2e/networks_e2e.py MAVO DEVSIM
This namespace gets three links and no default route:
  a0 10.1.0.1/24  - namespace A: devices 10.1.0.21, and 192.168.77.7 (outside the subnet)
  b0 10.2.0.1/24  - namespace B: device 10.2.0.31
  c0 10.3.0.1/24  - namespace R, a router - namespace D (10.4.0.0/24): device 10.4.0.2
1. A broadcast scan lists every device with its interface, flags the one outside its link's
   subnet, and does not find the one behind the router.
2. A temporary address for the device on the second link succeeds.
3. A range search finds the device behind the router.
4. With no usable interface the scan says so and ends 1.
"""

import json
import os
import signal
import subprocess
import sys

MAVO, DEVSIM = sys.argv[1], sys.argv[2]
helpers = []


def run(*command):
    subprocess.run(command, check=True)


def namespace():
    holder = subprocess.Popen(["unshare", "-n", "sleep", "600"])
    helpers.append(holder)
    # The namespace exists once the child has entered it.
    while os.readlink("/proc/%d/ns/net" % holder.pid) == os.readlink("/proc/self/ns/net"):
        pass
    return str(holder.pid)


def inside(pid, *command):
    run("nsenter", "-t", pid, "-n", *command)


def link(here, there, pid, address, peer):
    run("ip", "link", "add", here, "type", "veth", "peer", "name", there)
    run("ip", "link", "set", there, "netns", pid)
    run("ip", "addr", "add", address, "dev", here)
    run("ip", "link", "set", here, "up")
    inside(pid, "ip", "addr", "add", peer, "dev", there)
    inside(pid, "ip", "link", "set", there, "up")
    inside(pid, "ip", "link", "set", "lo", "up")


def simulator(pid, *devices):
    process = subprocess.Popen(["nsenter", "-t", pid, "-n", DEVSIM, "--no-serial"] +
                               sum((["--device", device] for device in devices), []), stdout=subprocess.PIPE)
    helpers.append(process)
    assert process.stdout.readline().startswith(b"ready")


def scan(*options):
    result = subprocess.run([MAVO, "scan", "--json", "--seconds", "3", *options], capture_output=True, text=True)
    assert result.returncode == 0, result
    return {device["ip"]: device for device in map(json.loads, result.stdout.splitlines())}


def main():
    # This namespace's own link and default route: gone, so nothing relies on a gateway.
    run("ip", "link", "del", "v0")
    a, b, r, d = namespace(), namespace(), namespace(), namespace()
    link("a0", "a1", a, "10.1.0.1/24", "10.1.0.2/24")
    link("b0", "b1", b, "10.2.0.1/24", "10.2.0.2/24")
    link("c0", "c1", r, "10.3.0.1/24", "10.3.0.2/24")
    run("ip", "link", "add", "d0", "type", "veth", "peer", "name", "d1")
    run("ip", "link", "set", "d0", "netns", r)
    run("ip", "link", "set", "d1", "netns", d)
    inside(r, "ip", "addr", "add", "10.4.0.1/24", "dev", "d0")
    inside(r, "ip", "link", "set", "d0", "up")
    inside(r, "sysctl", "-qw", "net.ipv4.ip_forward=1")
    inside(d, "ip", "addr", "add", "10.4.0.2/24", "dev", "d1")
    inside(d, "ip", "link", "set", "d1", "up")
    inside(d, "ip", "link", "set", "lo", "up")
    inside(d, "ip", "route", "add", "default", "via", "10.4.0.1")
    run("ip", "route", "add", "10.4.0.0/24", "via", "10.3.0.2")
    assert b"default" not in subprocess.run(["ip", "route"], capture_output=True).stdout

    simulator(a, "near;001a2b0000a1;10.1.0.21;4", "stranger;001a2b0000a2;192.168.77.7;2")
    simulator(b, "second;001a2b0000b1;10.2.0.31;8")
    simulator(d, "remote;001a2b0000d1;10.4.0.2;1")

    found = scan()
    assert set(found) == {"10.1.0.21", "192.168.77.7", "10.2.0.31"}, found
    assert (found["10.1.0.21"]["interface"], found["10.1.0.21"]["subnet_ok"]) == ("a0", True)
    assert (found["192.168.77.7"]["interface"], found["192.168.77.7"]["subnet_ok"]) == ("a0", False)
    assert (found["10.2.0.31"]["interface"], found["10.2.0.31"]["subnet_ok"]) == ("b0", True)
    print("ok: every link asked with no default route; each device with its interface; one flagged")

    given = subprocess.run([MAVO, "temp-ip", "00:1a:2b:00:00:b1", "10.2.0.77"], capture_output=True, text=True)
    assert given.returncode == 0, given
    assert "10.2.0.77" in scan("--interface", "b0")
    print("ok: a temporary address for the device on the second link")

    assert "10.4.0.2" not in found
    across = scan("--range", "10.4.0.0/24")
    assert set(across) == {"10.4.0.2"}, across
    assert across["10.4.0.2"]["subnet_ok"]
    print("ok: the device behind the router is found by the range search, not by the broadcast")

    for name in ("a0", "b0", "c0"):
        run("ip", "link", "set", name, "down")
    nothing = subprocess.run([MAVO, "scan", "--seconds", "1"], capture_output=True, text=True)
    assert nothing.returncode == 1 and "没有可用的网络接口" in nothing.stderr, nothing
    print("ok: with no usable interface the scan says so and ends 1")


try:
    main()
finally:
    for helper in helpers:
        helper.send_signal(signal.SIGTERM)
        helper.wait()
