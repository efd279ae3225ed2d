#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Sourced by run.sh, test.sh and scripts/package.sh; does nothing when
# everything is present.
set -euo pipefail

# Building and running the tool (./run.sh).
KT52_RUN_PACKAGES=(
  cmake ninja-build g++
  qt6-base-dev libgl-dev qt6-svg-dev
  # Qt Charts' CMake package needs Qt OpenGL's, which qt6-charts-dev does not pull in.
  qt6-charts-dev libqt6opengl6-dev
  qt6-translations-l10n
  fonts-arphic-uming fonts-wqy-zenhei
)

# Building the Debian package (scripts/package.sh): dependencies, file types.
KT52_PACKAGE_PACKAGES=(
  dpkg-dev file
)

# The Windows programs and their download (scripts/windows-package.sh): the
# cross-compiler, the installer's builder, zip, and wine to try them.
KT52_WINDOWS_PACKAGES=(
  cmake ninja-build groff-base
  g++-mingw-w64-x86-64-posix nsis zip unzip wine64
)

# Only the tests, benchmarks, fuzzing and the package check (./test.sh).
KT52_TEST_PACKAGES=(
  pkg-config libmodbus-dev
  # A serial device server in front of the simulator, for the network ports' tests.
  ser2net
  xvfb xauth
  clang libclang-rt-14-dev
  libbenchmark-dev
  desktop-file-utils appstream lintian man-db
)

# kt52_missing_packages PACKAGE...: those of the given packages not installed.
kt52_missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
  done
}

# kt52_as_root COMMAND: the line that runs COMMAND as root here: through sudo
# where it is installed, else through su (a plain Debian 12 has no sudo).
kt52_as_root() {
  if command -v sudo >/dev/null; then
    echo "sudo $1"
  else
    echo "su -c '$1'"
  fi
}

# kt52_install_packages PACKAGE...: installs the missing ones as root; otherwise
# names them with the command that installs them and exits.
kt52_install_packages() {
  local missing
  missing=$(kt52_missing_packages "$@" | tr '\n' ' ')
  missing=${missing% }
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: $missing" >&2
    echo "Install them as root: $(kt52_as_root "apt-get install $missing")" >&2
    exit 1
  fi
  echo "Installing: $missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  # shellcheck disable=SC2086
  apt-get install -y --no-install-recommends $missing
}
