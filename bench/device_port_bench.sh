#!/bin/sh
# A device port (a character device the service serves through CUSE) beside a pseudo-terminal
# port of the same service and socat's pseudo-terminal bridge, to the same kind of echo device,
# in one run: throughput, a one-byte round trip, the cost of a settings change and of reading
# the modem lines; then 64 device ports written at a serial line's rate (115200 baud, each way)
# beside 64 socat bridges doing the same: their CPU. Needs a kernel with CUSE, as root: run it in
# Debian's own through
#   tools/cuse-vm -- bench/device_port_bench.sh build [ROUNDS]
set -eu
build=$1
rounds=${2:-3}
work=$(mktemp -d)
pids=""
cleanup() {
    "$build/lumod" --stop 2>/dev/null || true
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
ip link set lo up
export LUMO_STORE="$work/ports" LUMO_RUN_DIR="$work/run" XDG_CONFIG_HOME="$work/config"
mkdir -p "$work/config/lumo"
count=64
rate=11520  # 115200 baud, 8N1
{
    echo "COM1.protocol = raw"; echo "COM1.port_kind = device"
    echo "COM2.protocol = raw"; echo "COM2.port_kind = pty"
    for com in $(seq 10 $((count + 9))); do echo "COM$com.protocol = raw"; echo "COM$com.port_kind = device"; done
} > "$work/config/lumo/lumod.conf"
: > "$LUMO_STORE"
for com in 1 2 $(seq 10 $((count + 9))); do echo "COM$com 127.0.0.1 $com 0 60" >> "$LUMO_STORE"; done
# One echo for everything: socat forks a process a connection, which the device servers'
# side costs both alike.
socat TCP-LISTEN:4001,reuseaddr,fork PIPE 2>/dev/null & pids="$pids $!"
socat TCP-LISTEN:4002,reuseaddr,fork PIPE 2>/dev/null & pids="$pids $!"
socat TCP-LISTEN:4100,reuseaddr,fork PIPE 2>/dev/null & pids="$pids $!"
for com in $(seq 10 $((count + 9))); do
    socat TCP-LISTEN:$((4000 + com)),reuseaddr,fork PIPE 2>/dev/null & pids="$pids $!"
done
"$build/lumod" --foreground 2>"$work/lumod.log" & service=$!; pids="$pids $service"
while [ ! -e "$LUMO_RUN_DIR/COM$((count + 9))" ]; do sleep 0.05; done
grep -q "COM1: .*(device)" "$work/lumod.log" || { echo "COM1 is no device port:" >&2; cat "$work/lumod.log" >&2; exit 1; }
rm -f "$work/socat-port"
socat pty,raw,echo=0,link="$work/socat-port" TCP:127.0.0.1:4100 2>/dev/null & pids="$pids $!"
while [ ! -e "$work/socat-port" ]; do sleep 0.05; done

cpu_ms() { for pid in "$@"; do awk '{ print ($14 + $15) * 10 }' "/proc/$pid/stat"; done | awk '{ n += $1 } END { print n }'; }
i=0
while [ "$i" -lt "$rounds" ]; do
    i=$((i + 1))
    for kind in device:COM1 pty:COM2 socat:socat-port; do
        name=${kind%%:*} path=$LUMO_RUN_DIR/${kind#*:}
        [ "$name" = socat ] && path=$work/socat-port
        printf 'round %s %-6s %s; %s; %s\n' "$i" "$name" \
            "$("$build/bench/port_app" throughput "$path" 3 | tr -d '\n')" \
            "$("$build/bench/port_app" rtt "$path" 2000 | tr -d '\n')" \
            "$("$build/bench/port_app" ioctl "$path" 2000 | tr -d '\n')"
    done
done

# 64 ports at a serial line's rate: the service's CPU for its device ports, socat's for its own.
paths=""
for com in $(seq 10 $((count + 9))); do paths="$paths $LUMO_RUN_DIR/COM$com"; done
bridges=""
socat_paths=""
for n in $(seq 1 $count); do
    socat pty,raw,echo=0,link="$work/socat-$n" TCP:127.0.0.1:4100 2>/dev/null & bridges="$bridges $!"
    socat_paths="$socat_paths $work/socat-$n"
done
pids="$pids $bridges"
for n in $(seq 1 $count); do while [ ! -e "$work/socat-$n" ]; do sleep 0.05; done; done
seconds=10
i=0
while [ "$i" -lt "$rounds" ]; do
    i=$((i + 1))
    # One program polling every port, and one with a thread a port in blocking calls: what a
    # program's calls cost is the service's on a device port and the kernel's, in the
    # program's own CPU, on a pseudo-terminal.
    for pattern in paced threads; do
        before=$(cpu_ms "$service")
        result=$("$build/bench/port_app" $pattern "$rate" "$seconds" $paths)
        echo "round $i $count device ports at 115200, $pattern: $result; service CPU $(($(cpu_ms "$service") - before)) ms"
        # shellcheck disable=SC2086
        before=$(cpu_ms $bridges)
        result=$("$build/bench/port_app" $pattern "$rate" "$seconds" $socat_paths)
        # shellcheck disable=SC2086
        echo "round $i $count socat bridges at 115200, $pattern: $result; socat CPU $(($(cpu_ms $bridges) - before)) ms"
    done
done
