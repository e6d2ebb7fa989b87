#!/bin/sh
# Cold start of the real program: from exec until its main window is on the (virtual) screen,
# and its resident memory once started, median of repeated runs. Needs xvfb and python3-xlib.
#   tools/netns-run tools/xvfb-run-any bench/cold_start.sh build/mavo_config [RUNS]
# The yardstick, a bare Qt main window with a 256-row table, is run the same way:
#   tools/netns-run tools/xvfb-run-any bench/cold_start.sh build/bench/bare_window [RUNS [ARGS...]]
set -eu
binary=$1
runs=${2:-11}
shift $(( $# < 2 ? $# : 2 ))
work=$(mktemp -d)
# The program's port service, when the binary measured has one beside it.
service="$(dirname "$binary")/lumod"
trap '[ ! -x "$service" ] || "$service" --stop; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" LUMO_STORE="$work/ports" LUMO_SYSFS_ROOT="$work/sys" LUMO_RUN_DIR="$work/run"
mkdir -p "$work/sys"
: > "$work/times"
: > "$work/rss"
i=0
while [ "$i" -lt "$runs" ]; do
    start=$(date +%s%N)
    "$binary" "$@" & pid=$!
    /usr/bin/python3 - "$pid" <<'PY'
import sys, time
from Xlib import X, display
screen, pid = display.Display(), int(sys.argv[1])
atom = screen.intern_atom("_NET_WM_PID")
while True:
    for window in screen.screen().root.query_tree().children:
        owner = window.get_full_property(atom, X.AnyPropertyType)
        if owner and owner.value[0] == pid and window.get_attributes().map_state == X.IsViewable:
            sys.exit(0)
    time.sleep(0.002)
PY
    end=$(date +%s%N)
    echo $(( (end - start) / 1000000 )) >> "$work/times"
    sleep 1
    awk '/VmRSS/ { print $2 }' "/proc/$pid/status" >> "$work/rss"
    kill "$pid"; wait "$pid" 2>/dev/null || true
    i=$((i + 1))
done
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "runs $runs: window on screen after $(median "$work/times") ms (median; all: $(sort -n "$work/times" | tr '\n' ' '))"
echo "resident memory after start: $(median "$work/rss") KiB (median)"
