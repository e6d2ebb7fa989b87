#!/bin/sh
# The package under a real systemd: Debian 12 booted in a container (systemd-nspawn), the
# package installed, COM5 mapped to a line behind ser2net that answers each request, a
# program streaming requests through COM5 with `mavo monitor COM5` watching, while the unit is
# restarted three times and the package upgraded to a higher version; then stopped. Nothing
# the program sent or was answered may be lost, torn, doubled or out of order, and the monitor
# must say each restart and end with exit 1 once the service stops for good.
#
#   tests/systemd/package_restarts.sh ROOT PACKAGE HIGHER_PACKAGE
# ROOT is a Debian 12 tree made by debootstrap with systemd, python3-serial, ser2net and socat
# (tests/systemd/README.md); it is changed (the package installed), so use a copy. As root.
set -eu
root=$1 package=$2 higher=$3
here=$(cd "$(dirname "$0")" && pwd)
cp "$package" "$root/root/first.deb"
cp "$higher" "$root/root/higher.deb"
cp "$here/stream_through_restarts.py" "$here/../e2e/port_fixture.py" "$here/../e2e/waiting.py" "$root/root/"
# Its dependencies from the host's side: the booted container has no network.
chroot "$root" sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /root/first.deb &&
    apt-get install -y -qq --download-only /root/higher.deb' >/dev/null
# Debian's own ser2net unit takes 90 s to stop; this test starts its own.
chroot "$root" systemctl mask ser2net.service >/dev/null 2>&1 || true

log=$(mktemp)
SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 setsid systemd-nspawn -D "$root" -b --private-network --register=no \
    --keep-unit --machine=lumo-restarts >"$log" 2>&1 &
nspawn=$!
trap 'kill -TERM $nspawn 2>/dev/null; wait $nspawn 2>/dev/null; rm -f "$log"' EXIT
init=""
for _ in $(seq 100); do
    init=$(cat "/proc/$nspawn/task/$nspawn/children" 2>/dev/null | awk '{ print $1 }')
    [ -n "$init" ] && break
    sleep 0.2
done
[ -n "$init" ] || { echo "package_restarts: the container did not boot" >&2; cat "$log" >&2; exit 1; }
inside() { nsenter -t "$init" -a "$@"; }
inside systemctl is-system-running --wait >/dev/null || true
inside systemctl is-active lumod >/dev/null || { inside systemctl status lumod >&2; exit 1; }
inside /usr/bin/python3 /root/stream_through_restarts.py
status=$?
inside journalctl -u lumod --no-pager | tail -40 >&2
exit $status
