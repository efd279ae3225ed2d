#!/usr/bin/env bash
# Builds the benchmarks in Release in build-bench, prints their table, then the
# idle cost of an open port (IDLE_SECONDS per case, default 10).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/build.sh
kt52_bench_build kt52_bench kt52_idle

QT_QPA_PLATFORM=offscreen "$build/bench/kt52_bench" "$@"
echo
"$build/bench/kt52_idle" "${IDLE_SECONDS:-10}"
