#!/usr/bin/env bash
# The Windows download, cross-built with mingw-w64 in build-windows/:
#   build-windows/package/kt52m-tool-<version>-windows.zip  the programs, their
#     manual pages as text, a README for Windows and the licence;
#   build-windows/package/kt52m-tool-<version>-setup.exe   the same, installed
#     with a Start-menu entry for a console and an uninstaller (nsis).
# Prints the two paths last.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
kt52_install_packages "${KT52_WINDOWS_PACKAGES[@]}"

build=build-windows
# The programs without Qt; the window needs Qt for Windows, which Debian does not have.
programs=(kt52m-cli)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build" --target "${programs[@]}"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

name=kt52m-tool-$version
out=$build/package
stage=$out/$name-windows
rm -rf "$out"
mkdir -p "$stage"

# Windows text files: CRLF line ends.
crlf() { sed 's/$/\r/'; }
for program in "${programs[@]}"; do
  x86_64-w64-mingw32-strip -o "$stage/$program.exe" "$build/cli/$program.exe"
  # Plain text: no escape sequences, no overstriking.
  groff -man -Tutf8 -P-cbou "$build/man/$program.1" | crlf >"$stage/$program.txt"
done
sed "s/@VERSION@/$version/g" packaging/windows/README.txt.in | crlf >"$stage/README.txt"
crlf <packaging/copyright >"$stage/LICENSE.txt"

(cd "$out" && zip -qr "$name-windows.zip" "$name-windows")

# The uninstaller removes what the installer put in, by name.
filelist=$out/files.nsh
for file in "$stage"/*; do
  printf 'Delete "$INSTDIR\\%s"\n' "$(basename "$file")"
done >"$filelist"
makensis -V2 -DVERSION="$version" -DSTAGE="$PWD/$stage" -DFILELIST="$PWD/$filelist" \
  -DOUTFILE="$PWD/$out/$name-setup.exe" packaging/windows/installer.nsi

ls "$PWD/$out/$name-windows.zip" "$PWD/$out/$name-setup.exe"
