#!/bin/sh
# Sets up a Debian 12 machine, builds, and either starts mavo_config or runs every test.
#   ./build.sh run      install what is missing, build, start the program
#   ./build.sh test     install what is missing, build, run the whole test suite
#   ./build.sh package  install what is missing, build mavo-config_<version>_amd64.deb here
set -eu
cd "$(dirname "$0")"

run_packages="cmake ninja-build g++ pkg-config qt6-base-dev qt6-l10n-tools libxcb1-dev libssl-dev libfuse3-dev fonts-wqy-microhei"
test_packages="$run_packages dpkg-dev lintian libgtest-dev libbenchmark-dev iproute2 util-linux clang libclang-rt-14-dev xvfb xauth dbus at-spi2-core python3-pyatspi python3-xlib python3-prometheus-client python3-serial python3-pymodbus picocom ser2net socat sredird systemd qemu-system-x86 busybox-static kmod"

install_missing() {
    missing=""
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $package"
    done
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "build.sh: missing Debian packages:$missing; run as root to install them" >&2
        exit 1
    fi
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
}

jobs=$(nproc 2>/dev/null || echo 2)

build_package() {
    cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
        -DBUILD_TESTING=OFF -DMAVO_BENCH=OFF
    cmake --build build-package -j "$jobs"
    rm -f build-package/mavo-config_*_amd64.deb mavo-config_*_amd64.deb  # earlier versions' too
    (cd build-package && cpack)
    cp build-package/mavo-config_*_amd64.deb .
}

# Both units start the installed service; the system unit keeps to its sandboxing.
check_units() {
    for unit in /usr/lib/systemd/system/lumod.service /usr/lib/systemd/user/lumod.service; do
        program=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
        if [ ! -x "$program" ]; then
            echo "build.sh: $unit starts '$program', which is not an installed program" >&2
            exit 1
        fi
    done
    unit=/usr/lib/systemd/system/lumod.service
    exposure=$(systemd-analyze security --offline=true "$unit" |
        sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
    if [ -z "$exposure" ] || awk "BEGIN { exit !($exposure > 2.0) }"; then
        echo "build.sh: $unit: exposure ${exposure:-not found}, above 2.0 (systemd-analyze security --offline=true)" >&2
        exit 1
    fi
    echo "build.sh: $unit: exposure $exposure"
}

# What the maintainer scripts set up for the machine's port service, present or absent: its
# accounts, its store and its unit's enabling link.
check_service_setup() {
    for account in passwd:_lumod group:_lumod group:lumo; do
        if getent "${account%%:*}" "${account#*:}" >/dev/null; then found=present; else found=absent; fi
        if [ "$found" != "$1" ]; then
            echo "build.sh: ${account%%:*} entry ${account#*:} is $found, expected $1" >&2
            exit 1
        fi
    done
    store=$(stat -c '%U:%G %a' /var/lib/mavo-config 2>/dev/null || echo absent)
    if { [ "$1" = present ] && [ "$store" != "_lumod:_lumod 755" ]; } ||
       { [ "$1" = absent ] && [ "$store" != absent ]; }; then
        echo "build.sh: /var/lib/mavo-config is $store, expected $1" >&2
        exit 1
    fi
    if [ -L /etc/systemd/system/multi-user.target.wants/lumod.service ]; then found=present; else found=absent; fi
    if [ "$found" != "$1" ]; then
        echo "build.sh: the system unit's enabling link is $found, expected $1" >&2
        exit 1
    fi
}

# The package as a user gets it: checked, installed with apt, used, purged, and nothing left.
# Where no systemd runs (CI, a container) the unit is enabled, a link, but not started, silently.
check_package() {
    build_package
    deb=$(ls mavo-config_*_amd64.deb)
    lintian --fail-on error "$deb"
    log=$(mktemp)
    status=0
    DEBIAN_FRONTEND=noninteractive apt-get install -y "./$deb" >"$log" 2>&1 || status=$?
    cat "$log"
    [ "$status" -eq 0 ] || exit "$status"
    if grep -E "booted with systemd|Failed to connect to bus" "$log"; then
        echo "build.sh: the package's scripts called systemd where none runs" >&2
        exit 1
    fi
    rm -f "$log"
    mavo --version
    check_units
    check_service_setup present
    tools/netns-run tools/xvfb-run-any sh -c 'mavo_config & pid=$!; sleep 3; kill -TERM $pid; wait $pid'
    DEBIAN_FRONTEND=noninteractive apt-get purge -y mavo-config
    check_service_setup absent
    left=""
    for file in $(dpkg-deb -c "$deb" | awk '{ print substr($6, 2) }'); do
        [ -d "$file" ] || [ ! -e "$file" ] || left="$left $file"
    done
    [ ! -e /etc/mavo-config ] || left="$left /etc/mavo-config"
    if [ -n "$left" ]; then
        echo "build.sh: left behind after purge:$left" >&2
        exit 1
    fi
    echo "build.sh: the package installed, ran and purged cleanly"
}
case "${1:-}" in
run)
    headless=""
    [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || headless="xvfb xauth"
    install_missing $run_packages $headless
    cmake -S . -B build -G Ninja -DBUILD_TESTING=OFF -DMAVO_BENCH=OFF
    cmake --build build -j "$jobs" --target mavo_config
    if [ -n "$headless" ]; then
        echo "build.sh: no display here; mavo_config runs on a virtual display (start it from a desktop session to see it)" >&2
        exec xvfb-run -a ./build/mavo_config
    fi
    exec ./build/mavo_config
    ;;
test)
    install_missing $test_packages
    cmake -S . -B build -G Ninja -DMAVO_WERROR=ON
    cmake --build build -j "$jobs"
    (cd build && ctest --output-on-failure -j "$jobs")
    # The windows, the whole program and the port service's life under AddressSanitizer and
    # UndefinedBehaviorSanitizer.
    # The sanitizer's dlopen does not see the program's run path: the library is found by the
    # library path instead. Qt's and the X libraries' memory held until exit is no finding.
    cmake -S . -B build-sanitize -G Ninja -DMAVO_SANITIZE=ON -DMAVO_WERROR=ON -DMAVO_BENCH=OFF
    cmake --build build-sanitize -j "$jobs" --target sanitized_tests
    # One at a time: sanitized programs start slowly, and these tests wait for their windows.
    # A test that fails is run once more: the sanitized program under the virtual display has,
    # rarely, found no display at its start (not reproduced in the runs since; the output of
    # the failed run stays in the log). A fault of the program fails both runs.
    (cd build-sanitize && LD_LIBRARY_PATH="$PWD" ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --output-on-failure -L sanitized --repeat until-pass:2)
    # The intake fuzzer needs clang's libFuzzer and sanitizers: a build of its own.
    CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DMAVO_FUZZ=ON -DMAVO_WERROR=ON
    cmake --build build-fuzz -j "$jobs"
    (cd build-fuzz && ctest --output-on-failure)
    check_package
    ;;
package)
    install_missing $run_packages dpkg-dev
    build_package
    ls mavo-config_*_amd64.deb
    ;;
*)
    echo "usage: $0 run|test|package" >&2
    exit 2
    ;;
esac
