#!/bin/sh
# A soak of the port service: 16 ports through ser2net to looped serial lines, each driven by a
# program of its own, ser2net killed at random, lumod --restart every 15 s and the service
# stopped and started once (bench/soak.py says what is counted). Prints a table a port; exits 1
# when any byte came back wrong, duplicated or out of order. Needs ser2net and socat; runs
# itself in a private network
# namespace, as root:
#   bench/soak.sh MINUTES [BUILD]      (BUILD: the build folder, by default build)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
minutes=${1:?usage: bench/soak.sh MINUTES [BUILD]}
build=$(cd "${2:-$here/../build}" && pwd)
exec "$here/../tools/netns-run" /usr/bin/python3 "$here/soak.py" "$minutes" "$build/tests/lumo_client" "$build/lumod"
