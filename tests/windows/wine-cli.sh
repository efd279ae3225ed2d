#!/usr/bin/env bash
# kt52m-cli.exe under wine against the Linux simulator: COM ports of a fresh
# wine prefix mapped to the simulators' pseudo-terminals.
# Usage: wine-cli.sh KT52M-SIM KT52M-CLI.EXE
set -euo pipefail
sim=$(realpath "$1")
cli=$(realpath "$2")
source "$(dirname "$0")/wine-common.sh"
export LC_ALL=C.UTF-8

# start_sim NAME OPTION...: a simulator in the background; its pty in $NAME.
start_sim() {
  local name=$1
  shift
  "$sim" --seed 1 "$@" >"$work/$name.out" 2>"$work/$name.err" &
  pids+=($!)
  local tries=0
  until [ -s "$work/$name.out" ]; do
    tries=$((tries + 1))
    if [ $tries -gt 200 ]; then
      echo "FAIL: kt52m-sim $* printed no device" >&2
      cat "$work/$name.err" >&2
      exit 1
    fi
    sleep 0.05
  done
  printf -v "$name" '%s' "$(head -n1 "$work/$name.out")"
}

# cli EXPECTED-STATUS ARGUMENT...: runs kt52m-cli.exe; its output (without
# Windows line ends) in $out and $err.
cli() {
  local expected=$1 status=0
  shift
  (cd "$work" && "$wine" "$cli" "$@") >"$work/stdout" 2>"$work/stderr" || status=$?
  out=$(tr -d '\r' <"$work/stdout")
  err=$(tr -d '\r' <"$work/stderr")
  echo "kt52m-cli.exe $* -> $status" >&2
  [ "$status" -eq "$expected" ] || fail "kt52m-cli.exe $*: exit status $status, not $expected; $out $err"
}

# start_watch NAME ARGUMENT...: kt52m-cli.exe watch in the background, output
# in $work/NAME.out, its pid in $watcher; returns at its first sample.
start_watch() {
  local name=$1 tries=0
  shift
  (cd "$work" && "$wine" "$cli" watch "$@" >"$work/$name.out" 2>&1) &
  watcher=$!
  until grep -q '^20' "$work/$name.out" 2>/dev/null || [ $tries -gt 200 ]; do
    tries=$((tries + 1))
    sleep 0.05
  done
}

# expect TEXT WHERE PATTERN: fails unless the text has a line matching PATTERN.
expect() {
  grep -qE -- "$3" <<<"$1" || fail "$2: no line matches '$3' in: $1"
}

boot_wine

start_sim com1 --address 1
start_sim com12 --address 5 --baud 19200 --temp1 fail
com12_sim=${pids[-1]}

# Wine makes its COM links from this key when it starts: map, then restart it.
cat >"$work/ports.reg" <<REG
REGEDIT4

[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]
"COM1"="$com1"
"COM12"="$com12"
REG
"$wine" reg import "$work/ports.reg" >/dev/null 2>&1 || fail "reg import of the COM ports"
restart_wineserver

user_dir=$WINEPREFIX/drive_c/users/$(id -un)

cli 0 --version
expect "$out" "--version" '^kt52m-cli [0-9]+\.[0-9]+\.[0-9]+$'
cli 0 --help
expect "$out" "--help" '^Usage: kt52m-cli'

cli 0 list
expect "$out" "list" '^COM1	\\\\\.\\COM1	'
expect "$out" "list" '^COM12	\\\\\.\\COM12	'

cli 0 read all --port COM1
expect "$out" "read" '^address=1$'
expect "$out" "read" '^ch1=21\.5$'
cli 0 read address baud --port COM1 --json
expect "$out" "read --json" '^\{"address":1,"baud":"9600"\}$'

# COM10 and above: a port name DOS alone does not know.
cli 0 read address ch1 --port 12 --baud 19200
expect "$out" "read on COM12" '^address=5$'
# UTF-8 on the console: a failed sensor reads 错误.
expect "$out" "read on COM12" '^ch1=错误$'

# The rate is set on the line: at 9600 the module at 19200 does not answer.
cli 6 read address --port COM12 --timeout 100 --retries 0
expect "$err" "no answer" 'no answer'

cli 0 detect --port COM12
expect "$out" "detect" '^baud=19200$'
expect "$out" "detect" '^address=5$'
expect "$out" "detect" '^device=\\\\\.\\COM12$'

cli 0 scan --port COM1 --baud 9600 --to 3
expect "$out" "scan" '^1 +9600 +module'

cli 0 set offset1=0.5 --port COM1
cli 0 read offset1 --port COM1
expect "$out" "set" '^offset1=0\.5$'

# A file name beyond ASCII, as wine passes a UTF-8 shell's arguments.
cli 0 profile save 'C:\Prüfung-测试.ini' --port COM1
expect "$(cat "$WINEPREFIX/drive_c/Prüfung-测试.ini")" "profile save" '^offset1=0\.5$'
sed 's/^offset1=.*/offset1=1.5/' "$WINEPREFIX/drive_c/Prüfung-测试.ini" >"$WINEPREFIX/drive_c/changed.ini"
cli 0 profile apply 'C:\changed.ini' --port COM1
expect "$out" "profile apply" '^PASS$'
cli 9 profile verify 'C:\Prüfung-测试.ini' --port COM1
expect "$out" "profile verify" '^FAIL$'

# The settings file in %APPDATA% numbers the ports; its backslashes doubled, as the window writes them.
printf '[Ports]\r\n%s\r\n' 'COM20=\\\\.\\COM1' >"$user_dir/AppData/Roaming/kt52m-tool.ini"
cli 0 read address --port COM20
expect "$out" "a port from the settings" '^address=1$'
# The entry takes the device from the scan; without it COM1 is COM1 again.
rm "$user_dir/AppData/Roaming/kt52m-tool.ini"

# The calibration log in %LOCALAPPDATA%.
cli 0 calibrate ch1 --reference 22 --samples 2 --yes --port COM1
log=$user_dir/AppData/Local/kt52m-tool/calibration.csv
[ -s "$log" ] || fail "calibrate: no log at $log"

# No such port, by number and by device.
cli 3 read address --port COM7
expect "$err" "COM7" 'no such port'
cli 3 read address --port '\\.\COM9'
expect "$err" '\\.\COM9' 'no such device'

# Busy: a second program of ours while a watch holds COM1.
start_watch holder ch1 --port COM1 --interval 0.25 --count 20
cli 4 read address --port COM1
expect "$err" "busy" 'busy, another program holds it'
wait "$watcher" || fail "the watch holding COM1 failed: $(cat "$work/holder.out")"
cli 0 read address --port COM1

# Gone: the device behind COM12 goes away during a watch.
start_watch gone ch1 --port COM12 --baud 19200 --interval 0.2 --count 100
kill "$com12_sim"
status=0
wait "$watcher" || status=$?
[ $status -eq 3 ] || fail "watch on a port gone: exit status $status, not 3"
expect "$(tr -d '\r' <"$work/gone.out")" "watch on a port gone" 'the port went away'

# Network ports: the simulator's raw TCP server and its Modbus TCP gateway.
start_sim served --address 3 --tcp 0 --modbus-tcp 0
tries=0
until [ "$(wc -l <"$work/served.out")" -ge 3 ] || [ $tries -gt 200 ]; do
  tries=$((tries + 1))
  sleep 0.05
done
raw=$(sed -n 2p "$work/served.out")
gateway=$(sed -n 3p "$work/served.out")
cli 0 read address ch1 --port "$raw"
expect "$out" "read over $raw" '^address=3$'
cli 0 read address ch1 --port "$gateway" --station 3
expect "$out" "read over $gateway" '^ch1=21\.5$'

finish
