#!/bin/sh
# The 5,000-device scan over four links: each leads to a namespace of its own where a
# simulator answers for 1,250 devices, and this namespace has those four links only.
#   tools/netns-run bench/scan_flood_links.sh build
set -eu
build=$1
work=$(mktemp -d)
holders=""
trap 'for pid in $holders; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"' EXIT
ip link del v0
for n in 1 2 3 4; do
    unshare -n sleep 600 & holder=$!; holders="$holders $holder"
    while [ "$(readlink /proc/$holder/ns/net)" = "$(readlink /proc/self/ns/net)" ]; do sleep 0.01; done
    ip link add "x$n" type veth peer name "y$n"
    ip link set "y$n" netns "$holder"
    ip addr add "10.21$n.0.1/16" dev "x$n"
    ip link set "x$n" up
    nsenter -t "$holder" -n ip addr add "10.21$n.0.2/16" dev "y$n"
    nsenter -t "$holder" -n ip link set "y$n" up
    i=1
    while [ "$i" -le 1250 ]; do
        printf 'link%s-%04d;02000%s%06x;10.21%s.%d.%d;4\n' "$n" "$i" "$n" "$i" "$n" $((i / 250 + 1)) $((i % 250 + 1))
        i=$((i + 1))
    done > "$work/devices$n"
    nsenter -t "$holder" -n "$build/tools/mavo_devsim" --no-serial --spread 5 --file "$work/devices$n" > /dev/null &
    holders="$holders $!"
done
sleep 0.5
"$build/bench/scan_flood" 5000 external
