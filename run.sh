#!/usr/bin/env bash
# Builds the tool and starts it with a simulated KT52-M attached as COM1, using
# a settings folder of its own (build/run/config), so your own settings stay
# untouched and real adapters still appear after COM1.
# Extra arguments go to the simulator, e.g. ./run.sh --baud 1200 --temp2 fail
# (build/sim/kt52m-sim --help lists them). For real hardware run build/app/kt52m-tool.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
kt52_install_packages "${KT52_RUN_PACKAGES[@]}"

build=build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKT52_SANITIZE=OFF -DKT52_TESTS=OFF
cmake --build "$build" --target kt52m-tool kt52m-sim --parallel "$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): run this on a desktop, or under a virtual one with: xvfb-run ./run.sh" >&2
    exit 1
fi

run="$PWD/$build/run"
config="$run/config"
link="$run/kt52m-sim"
mkdir -p "$config"

# The simulator prints its device path once it answers.
printed="$run/sim-path"
rm -f "$printed"
"$build/sim/kt52m-sim" --link "$link" "$@" >"$printed" &
sim_pid=$!
trap 'kill -TERM "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT
until [ -s "$printed" ]; do
    if ! kill -0 "$sim_pid" 2>/dev/null; then
        echo "kt52m-sim did not start" >&2
        exit 1
    fi
    sleep 0.05
done
echo "Simulated KT52-M on $(cat "$printed"), listed as COM1 ($link)"

# Keep what the tool remembered last time; the [Ports] entry is written anew.
ini="$config/kt52m-tool.ini"
touch "$ini"
{
    awk '/^\[/ { skip = ($0 == "[Ports]") } !skip && NF' "$ini"
    printf '[Ports]\nCOM1=%s\n' "$link"
} >"$ini.new"
mv "$ini.new" "$ini"
if ! grep -q '^\[Config\]' "$ini"; then
    # First run: COM1 (the first list position) at the simulator's default 9600 bit/s.
    printf '[Config]\nComPort=0\nBaudrate=5\n' >>"$ini"
fi

status=0
XDG_CONFIG_HOME="$config" "$build/app/kt52m-tool" || status=$?
exit "$status"
