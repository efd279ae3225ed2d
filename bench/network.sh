#!/usr/bin/env bash
# kt52m-cli over network ports against the simulated module, on loopback
# (Release build in build-bench):
#   - one read of both temperatures (0x28..0x29) at 9600 bit/s, a whole process
#     each: on the pseudo-terminal, through ser2net (raw TCP and RFC 2217) in
#     front of it, and through the simulator's Modbus TCP gateway;
#   - the same Modbus TCP read by kt52m-cli and by mbpoll -m tcp;
#   - a scan of stations 1 to 247 at 9600 bit/s through ser2net (raw TCP)
#     against the same scan on the pseudo-terminal.
# RUNS (30) sets the number of runs of each read; each figure is the median.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/build.sh
kt52_install_packages ser2net mbpoll
kt52_bench_build kt52m-cli kt52m-sim
cli=$build/cli/kt52m-cli
sim=$build/sim/kt52m-sim
runs=${RUNS:-30}

work=$(mktemp -d)
pids=()
stop_all() {
  local p
  for p in "${pids[@]}"; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT

# start_sim NAME LINES OPTIONS...: a simulated module at station 1; the LINES
# lines it prints first (its pty, then its servers' addresses) in $work/NAME.out.
start_sim() {
  local name=$1 lines=$2
  shift 2
  "$sim" --address 1 --baud 9600 "$@" >"$work/$name.out" 2>&1 &
  pids+=($!)
  until [ "$(wc -l <"$work/$name.out")" -ge "$lines" ]; do sleep 0.01; done
}
line_of() { sed -n "${2}p" "$work/$1.out"; }

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# ser2net in front of a pty: raw on $raw_port, RFC 2217 on $rfc_port.
start_ser2net() {
  raw_port=$(free_port)
  rfc_port=$(free_port)
  cat >"$work/ser2net.yaml" <<YAML
%YAML 1.1
---
connection: &raw
  accepter: tcp,127.0.0.1,$raw_port
  connector: serialdev,$1,9600n81,local
  options:
    kickolduser: true
connection: &rfc2217
  accepter: telnet(rfc2217),tcp,127.0.0.1,$rfc_port
  connector: serialdev,$1,9600n81,local
  options:
    kickolduser: true
YAML
  ser2net -n -d -u -c "$work/ser2net.yaml" >"$work/ser2net.log" 2>&1 &
  pids+=($!)
  local i
  for ((i = 0; i < 200; i++)); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$raw_port") 2>/dev/null && (exec 3<>"/dev/tcp/127.0.0.1/$rfc_port") 2>/dev/null; then
      return 0
    fi
    sleep 0.02
  done
  echo "ser2net did not start: $(cat "$work/ser2net.log")" >&2
  exit 1
}

wall_s() {
  local t0=$EPOCHREALTIME
  "$@" >"$work/last.out" 2>&1 || true
  awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }'
}

# One module on a pty, another behind ser2net, a third behind the simulator's gateway.
start_sim pty 1
pty=$(line_of pty 1)
start_sim behind 1
start_ser2net "$(line_of behind 1)"
start_sim gateway 2 --modbus-tcp 0
gateway=$(line_of gateway 2)
gateway_port=${gateway##*:}

read_cmd() { "$cli" -p "$1" -b 9600 -a 1 read ch1 ch2; }
for port in "$pty" "tcp://127.0.0.1:$raw_port" "rfc2217://127.0.0.1:$rfc_port" "$gateway"; do
  sleep 1
  read_cmd "$port" >/dev/null # the line is up
done
pty_ms=$(median_ms read_cmd "$pty")
printf '%-44s %9s %9s\n' "read ch1 ch2 at 9600 bit/s, a process" "median" "vs pty"
printf '%-44s %6s ms %8sx\n' "pseudo-terminal" "$pty_ms" "1.00"
for port in "tcp://127.0.0.1:$raw_port" "rfc2217://127.0.0.1:$rfc_port" "$gateway"; do
  sleep 1 # ser2net lets go of the line a moment after the other accepter's client left
  ms=$(median_ms read_cmd "$port")
  printf '%-44s %6s ms %8sx\n' "$port" "$ms" "$(ratio "$ms" "$pty_ms")"
done

cli_ms=$(median_ms read_cmd "$gateway")
mbpoll_ms=$(median_ms mbpoll -m tcp -p "$gateway_port" -a 1 -0 -r 40 -c 2 -t 4 -1 127.0.0.1)
mbpoll -m tcp -p "$gateway_port" -a 1 -0 -r 40 -c 2 -t 4 -1 127.0.0.1 >"$work/mbpoll.out" 2>&1 || {
  echo "mbpoll failed: $(cat "$work/mbpoll.out")" >&2
  exit 1
}
printf '\n%-44s %6s ms\n%-44s %6s ms\n%-44s %8sx (goal <= 1.0)\n' "kt52m-cli read ch1 ch2, Modbus TCP" "$cli_ms" \
  "mbpoll -m tcp, the same two registers" "$mbpoll_ms" "kt52m-cli / mbpoll" "$(ratio "$cli_ms" "$mbpoll_ms")"

scan_pty=$(wall_s "$cli" -p "$pty" -b 9600 scan)
grep -q '^1 ' "$work/last.out" || { echo "the scan on the pty missed station 1: $(cat "$work/last.out")" >&2; exit 1; }
sleep 1
scan_net=$(wall_s "$cli" -p "tcp://127.0.0.1:$raw_port" -b 9600 scan)
grep -q '^1 ' "$work/last.out" || { echo "the scan through ser2net missed station 1: $(cat "$work/last.out")" >&2; exit 1; }
printf '\n%-44s %6s s\n%-44s %6s s (goal <= 15 s)\n' "scan 1..247 at 9600 bit/s, pseudo-terminal" "$scan_pty" \
  "scan 1..247 at 9600 bit/s, through ser2net" "$scan_net"
