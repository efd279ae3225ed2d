#!/usr/bin/env bash
# Builds the trend benchmark in Release in build-bench and runs it: an 8-hour
# run at 1 s and a 30-minute run at 0.2 s against the simulated module, at
# full speed on a stepped clock, a line per hour of run as it goes. Extra
# arguments go to the program (--shots DIR saves pictures of the windows;
# --profile measures the CPU share at 0.2 s on the wall clock instead).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/build.sh
kt52_bench_build kt52_trend_bench

# The plain event dispatcher: the stepped loop turns it at every step, and
# GLib's costs more than the window under test.
QT_NO_GLIB=1 QT_QPA_PLATFORM=offscreen "$build/bench/kt52_trend_bench" "$@"
