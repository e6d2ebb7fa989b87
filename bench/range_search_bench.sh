#!/bin/sh
# The range search of a /16 behind a router, with 1,000 devices answering in it: the scan
# window (offscreen) sends 65,536 requests a round at 20,000 a second, six rounds.
#   tools/netns-run bench/range_search_bench.sh build
set -eu
build=$1
work=$(mktemp -d)
holders=""
trap 'for pid in $holders; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"
namespace() {
    unshare -n sleep 600 & holder=$!; holders="$holders $holder"
    while [ "$(readlink /proc/$holder/ns/net)" = "$(readlink /proc/self/ns/net)" ]; do sleep 0.01; done
}
namespace; router=$holder
namespace; far=$holder
ip link add c0 type veth peer name c1
ip link set c1 netns "$router"
ip addr add 10.3.0.1/24 dev c0; ip link set c0 up
ip route add 10.50.0.0/16 via 10.3.0.2
nsenter -t "$router" -n sh -c 'ip addr add 10.3.0.2/24 dev c1; ip link set c1 up; ip link set lo up
    sysctl -qw net.ipv4.ip_forward=1'
ip link add d0 type veth peer name d1
ip link set d0 netns "$router"; ip link set d1 netns "$far"
# The devices' addresses are the far namespace's own, one next hop behind the router, so no
# neighbour table has to hold the whole range.
nsenter -t "$router" -n sh -c 'ip addr add 10.60.0.1/30 dev d0; ip link set d0 up; ip route add 10.50.0.0/16 via 10.60.0.2'
i=1
while [ "$i" -le 1000 ]; do
    address="10.50.$((i * 61 / 256)).$((i * 61 % 256))"
    echo "address add $address/32 dev lo" >> "$work/addresses"
    printf 'far%04d;0250%08x;%s;2\n' "$i" "$i" "$address" >> "$work/devices"
    i=$((i + 1))
done
nsenter -t "$far" -n sh -c "ip link set lo up; ip -batch '$work/addresses'; ip addr add 10.60.0.2/30 dev d1; ip link set d1 up; ip route add default via 10.60.0.1"
nsenter -t "$far" -n "$build/tools/mavo_devsim" --no-serial --file "$work/devices" > /dev/null & holders="$holders $!"
sleep 0.5
"$build/bench/scan_flood" 1000 external 10.50.0.0/16
