#!/bin/sh
# The port service against socat doing the same job (a pseudo-terminal bridged to TCP), in one
# run, with and without a monitor watching the port, and both over TLS (to socat's TLS echo,
# the service verifying it by pin); both written to and read from at once through a serial
# line looped back behind ser2net; the wake-ups of open idle ports; the service's idle cost and
# its open-to-session time. Needs socat, ser2net and openssl; run it in a
# private network namespace:
#   tools/netns-run bench/port_bench.sh build [ROUNDS]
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
export LUMO_STORE="$work/ports" LUMO_RUN_DIR="$work/run" XDG_CONFIG_HOME="$work/config"
mkdir -p "$work/config/lumo"
# socat speaks no Telnet: the service's port speaks raw TCP too, so both do the same work.
for com in 1 3 $(seq 10 73); do echo "COM$com.protocol = raw"; done > "$work/config/lumo/lumod.conf"
echo "COM1 127.0.0.1 1 0 60" > "$LUMO_STORE"     # serial port 1: TCP 4001
socat TCP-LISTEN:4001,reuseaddr,fork PIPE 2>/dev/null & pids="$pids $!"
socat TCP-LISTEN:4101,reuseaddr,fork PIPE 2>/dev/null & pids="$pids $!"
# A serial line looped back on itself (cat at its far end) behind ser2net's raw TCP port 4003:
# what is written comes back, at the pace the line and ser2net set.
socat pty,raw,echo=0,link="$work/looped" system:cat & pids="$pids $!"
while [ ! -e "$work/looped" ]; do sleep 0.05; done
printf 'connection: &loop\n  accepter: tcp,127.0.0.1,4003\n  connector: serialdev,%s,115200n81,local\n' \
    "$work/looped" > "$work/ser2net.yaml"
ser2net -n -d -u -c "$work/ser2net.yaml" >/dev/null 2>&1 & pids="$pids $!"
echo "COM3 127.0.0.1 3 0 60" >> "$LUMO_STORE"
# The TLS echo: a self-signed certificate made here, its key pinned by the service's COM4.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=bench \
    -keyout "$work/tls.key" -out "$work/tls.pem" 2>/dev/null
pin=$(openssl x509 -in "$work/tls.pem" -pubkey -noout | openssl pkey -pubin -outform der |
      openssl dgst -sha256 -binary | base64)
printf 'COM4.protocol = raw\nCOM4.tls = on\nCOM4.tls_pin = sha256//%s\n' "$pin" >> "$work/config/lumo/lumod.conf"
echo "COM4 127.0.0.1 4 0 60" >> "$LUMO_STORE"    # serial port 4: TCP 4004
tls_echo="reuseaddr,fork,cert=$work/tls.pem,key=$work/tls.key,verify=0"
socat OPENSSL-LISTEN:4004,$tls_echo PIPE 2>/dev/null & pids="$pids $!"
socat OPENSSL-LISTEN:4104,$tls_echo PIPE 2>/dev/null & pids="$pids $!"
"$build/lumod" --foreground 2>/dev/null & first=$!; pids="$pids $first"
sleep 0.5

peer() {  # a fresh socat bridge for one measurement; with "tls", to the TLS echo
    rm -f "$work/socat-port"
    if [ "${1:-}" = tls ]; then
        socat pty,raw,echo=0,link="$work/socat-port" OPENSSL:127.0.0.1:4104,verify=0 2>/dev/null & peer_pid=$!
    else
        socat pty,raw,echo=0,link="$work/socat-port" TCP:127.0.0.1:4101 & peer_pid=$!
    fi
    while [ ! -e "$work/socat-port" ]; do sleep 0.05; done
}

# The machine's idle share and context switches over a throughput run: what bounds it.
machine() { awk '/^cpu / { print $5 + $6, $2 + $3 + $4 + $5 + $6 + $7 + $8 } /^ctxt/ { print $2 }' /proc/stat | tr '\n' ' '; }
# With a process id, also the CPU time that process used over the run.
cpu_ms() { awk '{ print ($14 + $15) * 10 }' "/proc/$1/stat"; }
throughput() {
    before=$(machine)
    [ -z "${2:-}" ] || used=$(cpu_ms "$2")
    "$build/bench/port_app" throughput "$1" 3 | tr -d '\n'
    [ -z "${2:-}" ] || printf ', service CPU %s ms' $(($(cpu_ms "$2") - used))
    after=$(machine)
    echo "$before $after" | awk '{ printf ", cpu idle %.0f%%, %.0f context switches/s\n", 100 * ($4 - $1) / ($5 - $2), ($6 - $3) / 3 }'
}

# One watcher reading everything the port carries, as `mavo monitor --json` does, and what it
# showed and was told it missed (it gives way to the port when the CPU is short).
watcher() {
    "$build/mavo" monitor --json COM1 > "$work/monitor.jsonl" & watcher_pid=$!
}
watched() {
    kill "$watcher_pid"; wait "$watcher_pid" 2>/dev/null || true
    awk -F'"lost":' '/"lost":/ { lost += $2 + 0; next } { shown++ } END { printf "  monitor showed %d chunks, left out %d\n", shown, lost }' \
        "$work/monitor.jsonl"
}

# The monitor's cost: a round moves the port's bytes in eight slices of a second, without a
# watcher, with, with, without, twice over, so that the machine's drift over the round falls on
# both alike; the round's ratio is the watched slices' bytes over the others'. Each slice starts
# after the same pause (the watcher's time to attach), so that neither side is the one warmed.
slice() {  # LABEL
    sleep 0.3
    used=$(cpu_ms "$first")
    printf 'round %s %s ' "$i" "$1"
    "$build/bench/port_app" throughput "$LUMO_RUN_DIR/COM1" 1 | tr -d '\n' | tee -a "$work/slices"
    printf ', service CPU %s ms\n' $(($(cpu_ms "$first") - used))
    echo " $1" >> "$work/slices"
}
monitor_round() {
    for half in 1 2; do
        slice lumod; watcher; slice lumod+monitor; slice lumod+monitor; watched; slice lumod
    done
    awk '$4 == "lumod" { plain += $2 } $4 == "lumod+monitor" { watched += $2 }
         END { printf "round %s monitor / without %.2f\n", round, watched / plain }' round="$i" "$work/slices"
    rm -f "$work/slices"
}

i=0
while [ "$i" -lt "$rounds" ]; do
    i=$((i + 1))
    monitor_round
    printf 'round %s lumod ' "$i"; throughput "$LUMO_RUN_DIR/COM1" "$first"
    peer; printf 'round %s socat ' "$i"; throughput "$work/socat-port"
    kill "$peer_pid"; wait "$peer_pid" 2>/dev/null || true
    printf 'round %s lumod ' "$i"; "$build/bench/port_app" rtt "$LUMO_RUN_DIR/COM1" 5000
    peer; printf 'round %s socat ' "$i"; "$build/bench/port_app" rtt "$work/socat-port" 5000
    kill "$peer_pid"; wait "$peer_pid" 2>/dev/null || true
    printf 'round %s lumod TLS ' "$i"; throughput "$LUMO_RUN_DIR/COM4" "$first"
    peer tls; printf 'round %s socat TLS ' "$i"; throughput "$work/socat-port" "$peer_pid"
    kill "$peer_pid"; wait "$peer_pid" 2>/dev/null || true
    printf 'round %s lumod TLS ' "$i"; "$build/bench/port_app" rtt "$LUMO_RUN_DIR/COM4" 5000
    peer tls; printf 'round %s socat TLS ' "$i"; "$build/bench/port_app" rtt "$work/socat-port" 5000
    kill "$peer_pid"; wait "$peer_pid" 2>/dev/null || true
done

# Written to and read from at once, 8 MiB through the looped line: lumod, then socat alone on
# the same line (ser2net takes one connection at a time).
i=0
while [ "$i" -lt "$rounds" ]; do
    i=$((i + 1))
    printf 'round %s lumod ' "$i"; "$build/bench/port_app" echo "$LUMO_RUN_DIR/COM3" 8 || true
    while ! "$build/lumod" --status | grep -q '^COM3 state=no-application'; do sleep 0.05; done
    socat pty,raw,echo=0,link="$work/socat-echo" TCP:127.0.0.1:4003 & echo_pid=$!
    while [ ! -e "$work/socat-echo" ]; do sleep 0.05; done
    printf 'round %s socat ' "$i"; "$build/bench/port_app" echo "$work/socat-echo" 8 || true
    kill "$echo_pid"; wait "$echo_pid" 2>/dev/null || true
    rm -f "$work/socat-echo"
    sleep 0.3
done

# Open and idle: 1 and 64 ports held open by a program that neither writes nor reads, the
# service's wake-ups (context switches) over 10 s, beside as many socat bridges.
switches_of() { for pid in "$@"; do awk '/ctxt_switches/ { n += $2 } END { print n }' "/proc/$pid/status"; done | awk '{ n += $1 } END { print n }'; }
for count in 1 64; do
    com=10
    paths=""
    while [ "$com" -lt $((10 + count)) ]; do
        grep -q "^COM$com " "$LUMO_STORE" || echo "COM$com 127.0.0.1 1 0 60" >> "$LUMO_STORE"
        paths="$paths $LUMO_RUN_DIR/COM$com"; com=$((com + 1))
    done
    while [ ! -e "$LUMO_RUN_DIR/COM$((9 + count))" ]; do sleep 0.05; done
    "$build/bench/port_app" hold 13 $paths & holder=$!
    sleep 2
    before=$(switches_of "$first"); sleep 10; after=$(switches_of "$first")
    wait "$holder"
    echo "lumod: $count open idle ports, $((after - before)) wake-ups in 10 s"
    bridges=""; paths=""; n=0
    while [ "$n" -lt "$count" ]; do
        n=$((n + 1))
        socat pty,raw,echo=0,link="$work/idle$n" TCP:127.0.0.1:4101 2>/dev/null & bridges="$bridges $!"
        paths="$paths $work/idle$n"
    done
    for path in $paths; do while [ ! -e "$path" ]; do sleep 0.05; done; done
    "$build/bench/port_app" hold 13 $paths & holder=$!
    sleep 2
    before=$(switches_of $bridges); sleep 10; after=$(switches_of $bridges)
    wait "$holder"
    echo "socat: $count open idle ports, $((after - before)) wake-ups in 10 s"
    for pid in $bridges; do kill "$pid" 2>/dev/null || true; done
    wait $bridges 2>/dev/null || true
done

# From an application's open to the device seeing the connection (serial port 2: TCP 4002,
# where port_app listens itself).
echo "COM2 127.0.0.1 2 0 60" >> "$LUMO_STORE"
while [ ! -e "$LUMO_RUN_DIR/COM2" ]; do sleep 0.05; done
printf 'lumod '; "$build/bench/port_app" open "$LUMO_RUN_DIR/COM2" 4002 10

# 256 mapped ports and no application: resident memory, and wake-ups over 10 s.
"$build/lumod" --stop
wait "$first" 2>/dev/null || true
: > "$LUMO_STORE"
com=1
while [ "$com" -le 256 ]; do echo "COM$com 127.0.0.1 1 0 60" >> "$LUMO_STORE"; com=$((com + 1)); done
"$build/lumod" --foreground 2>/dev/null & service=$!; pids="$pids $service"
while [ ! -e "$LUMO_RUN_DIR/COM256" ]; do sleep 0.05; done
sleep 1
switches() { awk '/ctxt_switches/ { n += $2 } END { print n }' "/proc/$service/status"; }
before=$(switches)
sleep 10
after=$(switches)
echo "idle 256 ports: $(awk '/VmRSS/ { print $2 / 1024 " MB" }' "/proc/$service/status") resident, $((after - before)) wake-ups in 10 s, $(ls "$LUMO_RUN_DIR" | grep -c '^COM') ports"
