#!/usr/bin/env bash
# Builds the benchmarks in Release in build-bench, prints their table, then the
# idle cost of an open port (IDLE_SECONDS per case, default 10).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
kt52_install_packages

build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKT52_SANITIZE=OFF -DKT52_BENCH=ON -DKT52_TESTS=OFF >/dev/null
ninja -C "$build" -j 2 kt52_bench kt52_idle >/dev/null

QT_QPA_PLATFORM=offscreen "$build/bench/kt52_bench" "$@"
echo
"$build/bench/kt52_idle" "${IDLE_SECONDS:-10}"
