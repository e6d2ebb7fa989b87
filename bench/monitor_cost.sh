#!/bin/sh
# What a watcher costs a port at full speed, told apart from the machine's own noise: services
# side by side, each with its own port and echo, and for each in turn a slice of a second
# without a watcher and one with (the order alternating), many times over. A control service
# gets a "watcher" that attaches nothing: its ratio is the noise floor of the same run. With
# OTHER (LUMOD:MAVO of another build), that build is measured in the same turns.
#   tools/netns-run bench/monitor_cost.sh build [PAIRS] [OTHER]
# Prints each slice, then per service the geometric mean of watched / without over the pairs.
set -eu
build=$1
pairs=${2:-20}
root=$(mktemp -d)
pids=""
cleanup() {
    for dir in "$root"/*/; do LUMO_RUN_DIR="$dir/run" "$build/lumod" --stop 2>/dev/null || true; done
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$root"
}
trap cleanup EXIT
services="this=$build/lumod:$build/mavo control=$build/lumod:"
[ -z "${3:-}" ] || services="$services other=$3"
n=0
for service in $services; do
    n=$((n + 1))
    name=${service%%=*}; pair=${service#*=}
    mkdir -p "$root/$name/config/lumo"
    echo "COM1.protocol = raw" > "$root/$name/config/lumo/lumod.conf"
    echo "COM1 127.0.0.1 $n 0 60" > "$root/$name/ports"  # serial port n: TCP 400n
    socat TCP-LISTEN:$((4000 + n)),reuseaddr,fork PIPE 2>/dev/null & pids="$pids $!"
    LUMO_STORE="$root/$name/ports" LUMO_RUN_DIR="$root/$name/run" XDG_CONFIG_HOME="$root/$name/config" \
        "${pair%%:*}" --foreground 2>/dev/null & pids="$pids $!"
done
for service in $services; do
    while [ ! -e "$root/${service%%=*}/run/COM1" ]; do sleep 0.05; done
done

slice() {  # NAME LABEL: after the pause a watcher takes to attach, a second's throughput
    sleep 0.3
    echo "$1 $2 $("$build/bench/port_app" throughput "$root/$1/run/COM1" 1 | awk '{ print $2 }')"
}
watched() {  # NAME MAVO (none: nothing attaches)
    if [ -n "$2" ]; then
        LUMO_RUN_DIR="$root/$1/run" "$2" monitor --json COM1 > "$root/$1/monitor.jsonl" & watcher=$!
    else
        sleep 100 & watcher=$!
    fi
    slice "$1" watched
    kill "$watcher"; wait "$watcher" 2>/dev/null || true
}
i=0
while [ "$i" -lt "$pairs" ]; do
    i=$((i + 1))
    for service in $services; do
        name=${service%%=*}; mavo=${service#*:}
        if [ $((i % 2)) = 1 ]; then slice "$name" without; watched "$name" "$mavo"
        else watched "$name" "$mavo"; slice "$name" without; fi
    done
done | tee "$root/slices"
awk '{ if ($2 == "without") plain[$1, ++p[$1]] = $3; else seen[$1, ++w[$1]] = $3; names[$1] = 1 }
     END { for (name in names) { sum = 0; for (i = 1; i <= p[name]; i++) sum += log(seen[name, i] / plain[name, i])
           printf "%s: watched / without %.3f over %d pairs\n", name, exp(sum / p[name]), p[name] } }' "$root/slices"
