#!/usr/bin/env bash
# Installs what is missing, builds with sanitizers and -Werror, runs every test.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
kt52_install_packages

build=build-test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKT52_SANITIZE=ON -DKT52_WERROR=ON
cmake --build "$build"

# Fuzzing (fuzz/): a short run of every libFuzzer target from its seeds; any
# crash, leak or time-out fails the run. KT52_FUZZ_SECONDS sets the time per target.
fuzz/run.sh "${KT52_FUZZ_SECONDS:-10}"

ctest --test-dir "$build" --output-on-failure "$@"
