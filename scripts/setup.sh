#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Sourced by run.sh and test.sh; does nothing when everything is present.
set -euo pipefail

KT52_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev
  fonts-arphic-uming fonts-wqy-zenhei
  libmodbus-dev
  xvfb xauth
  clang libclang-rt-14-dev
  libbenchmark-dev
)

kt52_missing_packages() {
  local p
  for p in "${KT52_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
  done
}

kt52_install_packages() {
  local missing
  missing=$(kt52_missing_packages)
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: $(echo $missing | tr '\n' ' ')" >&2
    echo "Install them with: sudo apt-get install $(echo $missing | tr '\n' ' ')" >&2
    exit 1
  fi
  echo "Installing: $(echo $missing | tr '\n' ' ')"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  # shellcheck disable=SC2086
  apt-get install -y --no-install-recommends $missing
}
