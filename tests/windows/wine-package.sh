#!/usr/bin/env bash
# The Windows download of scripts/windows-package.sh: the zip's files, and the
# installer installing and uninstalling silently under wine.
# Usage: wine-package.sh ZIP SETUP.EXE
set -euo pipefail
zip=$(realpath "$1")
setup=$(realpath "$2")
folder=$(basename "$zip" .zip)
version=${folder#kt52m-tool-}
version=${version%-windows}
source "$(dirname "$0")/wine-common.sh"

# The zip: one folder, the program, its manual page, the README and the licence.
expected="$folder/
$folder/LICENSE.txt
$folder/README.txt
$folder/kt52m-cli.exe
$folder/kt52m-cli.txt"
listed=$(unzip -Z1 "$zip" | LC_ALL=C sort)
[ "$listed" = "$expected" ] || fail "the zip holds:
$listed
not:
$expected"
unzip -q "$zip" -d "$work"
# Nothing to ship but Windows' own libraries (ws2_32: its sockets, for network ports).
imports=$(x86_64-w64-mingw32-objdump -p "$work/$folder/kt52m-cli.exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')
for dll in $imports; do
  case $dll in
  kernel32.dll | msvcrt.dll | advapi32.dll | user32.dll | ws2_32.dll) ;;
  *) fail "kt52m-cli.exe needs $dll" ;;
  esac
done
grep -q '^NAME' "$work/$folder/kt52m-cli.txt" || fail "kt52m-cli.txt is no manual page"
if grep -q $'\x1b' "$work/$folder/kt52m-cli.txt"; then fail "kt52m-cli.txt has escape sequences"; fi

boot_wine
said=$("$wine" "$work/$folder/kt52m-cli.exe" --version | tr -d '\r')
[ "$said" = "kt52m-cli $version" ] || fail "the zip's kt52m-cli.exe says '$said'"

installed="$WINEPREFIX/drive_c/Program Files/KT52-M Tool"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/KT52-M Tool"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\kt52m-tool'

"$wine" "$setup" /S || fail "setup.exe /S: exit status $?"
for file in kt52m-cli.exe kt52m-cli.txt README.txt LICENSE.txt uninstall.exe; do
  [ -f "$installed/$file" ] || fail "not installed: $file"
done
[ -f "$menu/KT52-M command line.lnk" ] || fail "no Start-menu entry for the console"
"$wine" reg query "$key" /v UninstallString >/dev/null 2>&1 || fail "no uninstall entry in the registry"
said=$("$wine" "$installed/kt52m-cli.exe" --version | tr -d '\r')
[ "$said" = "kt52m-cli $version" ] || fail "the installed kt52m-cli.exe says '$said'"

# The uninstaller copies itself away and returns at once; its work ends later.
"$wine" "$installed/uninstall.exe" /S || fail "uninstall.exe /S: exit status $?"
for _ in $(seq 200); do
  [ -e "$installed" ] || break
  sleep 0.1
done
[ ! -e "$installed" ] || fail "left after uninstalling: $(ls "$installed")"
[ ! -e "$menu" ] || fail "Start-menu entries left after uninstalling"
if "$wine" reg query "$key" >/dev/null 2>&1; then fail "the uninstall entry is left in the registry"; fi

finish
