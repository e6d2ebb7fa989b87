#!/bin/sh
# 64 ports over TLS, each carrying a serial line's rate both ways (115200 baud: 11,520 bytes a
# second), through the port service and through 64 socat OPENSSL clients doing the same job,
# one after the other, each round, to socat's TLS echo (the service verifying it by pin): the
# resident memory and CPU time of each side, and what the programs got back. Before and after,
# the same 64 TLS ports mapped and not opened: their wake-ups and connections, which must be
# none. Needs socat and openssl; run it in a private network namespace:
#   tools/netns-run bench/tls_ports_bench.sh build [SECONDS] [ROUNDS]
set -eu
build=$1
seconds=${2:-20}
rounds=${3:-3}
count=64
rate=11520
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
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=bench \
    -keyout "$work/tls.key" -out "$work/tls.pem" 2>/dev/null
pin=$(openssl x509 -in "$work/tls.pem" -pubkey -noout | openssl pkey -pubin -outform der |
      openssl dgst -sha256 -binary | base64)
tls_echo="reuseaddr,fork,cert=$work/tls.pem,key=$work/tls.key,verify=0"
socat OPENSSL-LISTEN:4004,$tls_echo PIPE 2>/dev/null & pids="$pids $!"
socat OPENSSL-LISTEN:4104,$tls_echo PIPE 2>/dev/null & pids="$pids $!"
# COM10 to COM73, raw as socat is, all at serial port 4 (TCP 4004).
paths=""
: > "$LUMO_STORE"
com=10
while [ "$com" -lt $((10 + count)) ]; do
    printf 'COM%s.protocol = raw\nCOM%s.tls = on\nCOM%s.tls_pin = sha256//%s\n' "$com" "$com" "$com" "$pin" \
        >> "$work/config/lumo/lumod.conf"
    echo "COM$com 127.0.0.1 4 0 60" >> "$LUMO_STORE"
    paths="$paths $LUMO_RUN_DIR/COM$com"
    com=$((com + 1))
done
"$build/lumod" --foreground 2>"$work/lumod.log" & service=$!; pids="$pids $service"
while [ ! -e "$LUMO_RUN_DIR/COM$((9 + count))" ]; do sleep 0.05; done

# Summed over processes: CPU time in ms, context switches, resident and proportional set in KiB.
cpu_ms() { for pid in "$@"; do awk '{ print ($14 + $15) * 10 }' "/proc/$pid/stat"; done | awk '{ n += $1 } END { print n }'; }
switches() { for pid in "$@"; do awk '/ctxt_switches/ { n += $2 } END { print n }' "/proc/$pid/status"; done | awk '{ n += $1 } END { print n }'; }
rss_kib() { for pid in "$@"; do awk '/^VmRSS/ { print $2 }' "/proc/$pid/status"; done | awk '{ n += $1 } END { print n }'; }
pss_kib() { for pid in "$@"; do awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup"; done | awk '{ n += $1 } END { print n }'; }
links() { ss -Htn state established "( dport = :$1 )" | wc -l; }

idle() {
    sleep 1
    before=$(switches "$service"); sleep 10; after=$(switches "$service")
    echo "lumod: $count TLS ports mapped, none open ($1): $(rss_kib "$service") KiB resident," \
         "$((after - before)) wake-ups in 10 s, $(links 4004) connections"
}

# The programs' side: a holder keeps the ports open while the links are made, so that the
# measured run carries bytes and makes no handshake; then the paced program, the same for both.
carry() {  # NAME PROCESSES... (the paths in $run_paths)
    name=$1; shift
    "$build/bench/port_app" hold $((seconds + 30)) $run_paths & holder=$!
    while [ "$(links "$port")" -lt "$count" ]; do sleep 0.1; done
    sleep 1
    cpu=$(cpu_ms "$@"); woken=$(switches "$@")
    "$build/bench/port_app" paced "$rate" "$seconds" $run_paths > "$work/paced" &
    paced=$!
    sleep $((seconds / 2))
    rss=$(rss_kib "$@"); pss=$(pss_kib "$@")
    wait "$paced" || true
    cpu=$(($(cpu_ms "$@") - cpu)); woken=$(($(switches "$@") - woken))
    kill "$holder"; wait "$holder" 2>/dev/null || true
    echoed=$(awk '{ print $12 }' "$work/paced")
    echo "round $i $name: $(cat "$work/paced")"
    echo "round $i $name: $rss KiB resident, $pss KiB proportional, CPU $cpu ms" \
         "($(awk -v c="$cpu" -v b="$echoed" 'BEGIN { printf "%.1f", c / (b / 1e6) }') ms a MB echoed)," \
         "$((woken / seconds)) wake-ups a second"
}

echo "load: $(cat /proc/loadavg)"
idle "before any was opened"
i=0
while [ "$i" -lt "$rounds" ]; do
    i=$((i + 1))
    port=4004 run_paths=$paths
    carry lumod "$service"
    while [ "$(links 4004)" -gt 0 ]; do sleep 0.1; done
    bridges=""; run_paths=""; n=0
    while [ "$n" -lt "$count" ]; do
        n=$((n + 1))
        socat pty,raw,echo=0,link="$work/socat$n" OPENSSL:127.0.0.1:4104,verify=0 2>/dev/null & bridges="$bridges $!"
        run_paths="$run_paths $work/socat$n"
    done
    for path in $run_paths; do while [ ! -e "$path" ]; do sleep 0.05; done; done
    port=4104
    carry socat $bridges
    for pid in $bridges; do kill "$pid" 2>/dev/null || true; done
    wait $bridges 2>/dev/null || true
done
idle "after the programs closed them"
echo "load: $(cat /proc/loadavg)"
