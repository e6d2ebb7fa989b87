#!/bin/sh
# A heap profile of the program's start: heaptrack records the first seconds, then the
# recording is interpreted. Needs heaptrack, zstd and a display.
#   tools/netns-run tools/xvfb-run-any bench/start_heap_profile.sh build/mavo_config OUT [SECONDS]
#   heaptrack_print -f OUT.zst --print-peaks 1 --print-allocators 0 --print-temporary 0 --print-leaks 0
set -eu
binary=$1
out=$2
seconds=${3:-8}
service="$(dirname "$binary")/lumod"
work=$(mktemp -d)
trap '"$service" --stop; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" LUMO_STORE="$work/ports" LUMO_SYSFS_ROOT="$work/sys" LUMO_RUN_DIR="$work/run"
mkdir -p "$work/sys"
# Running already, the service is not started by the program: its fork and exec would inherit
# heaptrack's preload and write into the same recording.
"$service" &
sleep 1
# Raw: interpreting while the program runs keeps it waiting on the pipe, and the recording
# would cover only the first moments of the start.
heaptrack -r -o "$out" "$binary" >/dev/null & tracer=$!
sleep "$seconds"
pkill -TERM -P "$tracer" -x "$(basename "$binary")" || true
wait "$tracer" || true
zstd -dc < "$out.raw.zst" | /usr/lib/heaptrack/libexec/heaptrack_interpret | zstd -q -c > "$out.zst"
rm -f "$out.raw.zst"
heaptrack_print -f "$out.zst" --print-peaks 0 --print-allocators 0 --print-temporary 0 --print-leaks 0 | grep 'peak heap'
