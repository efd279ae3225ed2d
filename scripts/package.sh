#!/usr/bin/env bash
# Builds the Debian package build-package/kt52m-tool_<version>_<arch>.deb from a
# Release build of its own with Debian's hardening flags (never from the
# sanitizer build of ./test.sh), and prints the package's path last.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
kt52_install_packages "${KT52_RUN_PACKAGES[@]}" "${KT52_PACKAGE_PACKAGES[@]}"

build=build-package
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# Every file time in the package is the change log's date, so that the same
# source gives the same bytes (scripts/package-check.sh builds it twice).
changed=$(sed -n 's/^ -- .*  \(.*\)$/\1/p' packaging/changelog.in)
SOURCE_DATE_EPOCH=$(date -d "$changed" +%s)
export SOURCE_DATE_EPOCH
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKT52_SANITIZE=OFF -DKT52_TESTS=OFF -DKT52_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build"
rm -f "$build"/kt52m-tool_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
# cpack stamps the files with the times it staged them: packed again by
# dpkg-deb, which clamps every file time to SOURCE_DATE_EPOCH, sorts the
# entries and gives them to root.
deb=$(ls "$PWD/$build"/kt52m-tool_*.deb)
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb --raw-extract "$deb" "$tree/root"
dpkg-deb --root-owner-group -Zxz --build "$tree/root" "$deb" >/dev/null
echo "$deb"
