#!/usr/bin/env bash
# Installs what is missing, builds with sanitizers and -Werror, runs every test,
# and builds and checks the Debian package from a Release build of its own.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
kt52_install_packages "${KT52_RUN_PACKAGES[@]}" "${KT52_PACKAGE_PACKAGES[@]}" "${KT52_TEST_PACKAGES[@]}" \
  "${KT52_WINDOWS_PACKAGES[@]}"

# The Windows programs and download, cross-built in build-windows/; tried under wine by ctest.
scripts/windows-package.sh

build=build-test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKT52_SANITIZE=ON -DKT52_WERROR=ON \
  -DKT52_WINDOWS_BUILD="$PWD/build-windows"
cmake --build "$build"

# Fuzzing (fuzz/): a short run of every libFuzzer target from its seeds; any
# crash, leak or time-out fails the run. KT52_FUZZ_SECONDS sets the time per target.
fuzz/run.sh "${KT52_FUZZ_SECONDS:-10}"

# The package: built in build-package/, inspected, unpacked and tried.
scripts/package-check.sh

ctest --test-dir "$build" --output-on-failure "$@"
