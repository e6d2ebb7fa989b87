#!/bin/sh
# The port service against socat doing the same job (a pseudo-terminal bridged to TCP), in one
# run, with and without a monitor watching the port, and both over TLS (to socat's TLS echo,
# the service verifying it by pin), plus the service's idle cost and its open-to-session time.
# Needs socat and openssl; run it in a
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
echo "COM1.protocol = raw" > "$work/config/lumo/lumod.conf"
echo "COM1 127.0.0.1 1 0 60" > "$LUMO_STORE"     # serial port 1: TCP 4001
socat TCP-LISTEN:4001,reuseaddr,fork PIPE 2>/dev/null & pids="$pids $!"
socat TCP-LISTEN:4101,reuseaddr,fork PIPE 2>/dev/null & pids="$pids $!"
# The TLS echo: a self-signed certificate made here, its key pinned by the service's COM3.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=bench \
    -keyout "$work/tls.key" -out "$work/tls.pem" 2>/dev/null
pin=$(openssl x509 -in "$work/tls.pem" -pubkey -noout | openssl pkey -pubin -outform der |
      openssl dgst -sha256 -binary | base64)
printf 'COM3.protocol = raw\nCOM3.tls = on\nCOM3.tls_pin = sha256//%s\n' "$pin" >> "$work/config/lumo/lumod.conf"
echo "COM3 127.0.0.1 3 0 60" >> "$LUMO_STORE"    # serial port 3: TCP 4003
tls_echo="reuseaddr,fork,cert=$work/tls.pem,key=$work/tls.key,verify=0"
socat OPENSSL-LISTEN:4003,$tls_echo PIPE 2>/dev/null & pids="$pids $!"
socat OPENSSL-LISTEN:4103,$tls_echo PIPE 2>/dev/null & pids="$pids $!"
"$build/lumod" --foreground 2>/dev/null & first=$!; pids="$pids $first"
sleep 0.5

peer() {  # a fresh socat bridge for one measurement; with "tls", to the TLS echo
    rm -f "$work/socat-port"
    if [ "${1:-}" = tls ]; then
        socat pty,raw,echo=0,link="$work/socat-port" OPENSSL:127.0.0.1:4103,verify=0 2>/dev/null & peer_pid=$!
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
    sleep 0.3
}
watched() {
    kill "$watcher_pid"; wait "$watcher_pid" 2>/dev/null || true
    awk -F'"lost":' '/"lost":/ { lost += $2 + 0; next } { shown++ } END { printf "  monitor showed %d chunks, left out %d\n", shown, lost }' \
        "$work/monitor.jsonl"
}

i=0
while [ "$i" -lt "$rounds" ]; do
    i=$((i + 1))
    printf 'round %s lumod ' "$i"; throughput "$LUMO_RUN_DIR/COM1" "$first"
    watcher; printf 'round %s lumod+monitor ' "$i"; throughput "$LUMO_RUN_DIR/COM1" "$first"; watched
    peer; printf 'round %s socat ' "$i"; throughput "$work/socat-port"
    kill "$peer_pid"; wait "$peer_pid" 2>/dev/null || true
    printf 'round %s lumod ' "$i"; "$build/bench/port_app" rtt "$LUMO_RUN_DIR/COM1" 5000
    peer; printf 'round %s socat ' "$i"; "$build/bench/port_app" rtt "$work/socat-port" 5000
    kill "$peer_pid"; wait "$peer_pid" 2>/dev/null || true
    printf 'round %s lumod TLS ' "$i"; throughput "$LUMO_RUN_DIR/COM3" "$first"
    peer tls; printf 'round %s socat TLS ' "$i"; throughput "$work/socat-port" "$peer_pid"
    kill "$peer_pid"; wait "$peer_pid" 2>/dev/null || true
    printf 'round %s lumod TLS ' "$i"; "$build/bench/port_app" rtt "$LUMO_RUN_DIR/COM3" 5000
    peer tls; printf 'round %s socat TLS ' "$i"; "$build/bench/port_app" rtt "$work/socat-port" 5000
    kill "$peer_pid"; wait "$peer_pid" 2>/dev/null || true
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
