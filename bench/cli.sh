#!/usr/bin/env bash
# kt52m-cli side by side with a minimal libmodbus client, against the simulated
# module, in one run (Release build in build-bench):
#   - one read of both temperatures (0x28..0x29) at 9600 and 115200 bit/s: a
#     whole process each (what a script pays), and the exchange alone (200
#     reads back to back in one process);
#   - detection of a module at 9600 and 115200 against the line time of the
#     probes it sent;
#   - watch at 10 reads a second for WATCH_SECONDS (60): drift and CPU.
# RUNS (30) sets the number of runs; each figure is the median.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/build.sh
kt52_bench_build kt52m-cli kt52m-sim kt52_modbus_read
cli=$build/cli/kt52m-cli
sim=$build/sim/kt52m-sim
modbus=$build/bench/kt52_modbus_read
runs=${RUNS:-30}
watch_seconds=${WATCH_SECONDS:-60}

work=$(mktemp -d)
sim_pid=
stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  sim_pid=
}
trap 'stop_sim; rm -rf "$work"' EXIT

# start_sim OPTIONS...: a simulated module; its device in $device.
sims=0
start_sim() {
  stop_sim
  sims=$((sims + 1))
  "$sim" --address 1 "$@" >"$work/sim$sims.out" 2>&1 &
  sim_pid=$!
  until [ -s "$work/sim$sims.out" ]; do sleep 0.01; done
  device=$(head -n 1 "$work/sim$sims.out")
}

# wall_ms COMMAND...: one run's wall time in ms.
wall_ms() {
  local t0=$EPOCHREALTIME
  "$@" >/dev/null
  awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", (b - a) * 1000 }'
}

# line_ms BYTES RATE: their time on the line, 11 bits a character.
line_ms() { awk -v n="$1" -v r="$2" 'BEGIN { printf "%.2f", n * 11 * 1000 / r }'; }

printf '%-34s %10s %10s %10s %8s\n' "kt52m-cli against the simulated module" "kt52m-cli" "libmodbus" "line time" "ratio"
cli_start=$(median_ms "$cli" --help)
modbus_start=$(median_ms "$modbus") # its usage line
printf '%-34s %7s ms %7s ms %10s %7sx\n' "process start and exit" "$cli_start" "$modbus_start" "" \
  "$(ratio "$cli_start" "$modbus_start")"
loop=200
for rate in 9600 115200; do
  start_sim --baud "$rate"
  "$cli" -p "$device" -b "$rate" -a 1 read ch1 ch2 >/dev/null # the line is up
  cli_ms=$(median_ms "$cli" -p "$device" -b "$rate" -a 1 read ch1 ch2)
  modbus_ms=$(median_ms "$modbus" "$device" "$rate" 1)
  line=$(line_ms 17 "$rate") # 8-byte request, 9-byte reply
  printf '%-34s %7s ms %7s ms %7s ms %7sx\n' "read ch1 ch2 at $rate, a process" "$cli_ms" "$modbus_ms" "$line" \
    "$(ratio "$cli_ms" "$modbus_ms")"
  # The exchange alone: $loop reads back to back in one process.
  cli_loop=$(wall_ms "$cli" -p "$device" -b "$rate" -a 1 watch ch1 ch2 --interval 0.001 --count "$loop")
  modbus_loop=$(wall_ms "$modbus" "$device" "$rate" 1 "$loop")
  cli_each=$(awk -v t="$cli_loop" -v n="$loop" 'BEGIN { printf "%.2f", t / n }')
  modbus_each=$(awk -v t="$modbus_loop" -v n="$loop" 'BEGIN { printf "%.2f", t / n }')
  printf '%-34s %7s ms %7s ms %7s ms %7sx\n' "read ch1 ch2 at $rate, in a loop" "$cli_each" "$modbus_each" "$line" \
    "$(ratio "$cli_each" "$modbus_each")"
done

# Detection: the probe is 8 bytes, its answer 15.
for rate in 9600 115200; do
  start_sim --baud "$rate"
  detect_ms=$(median_ms "$cli" detect -p "$device")
  "$cli" detect -p "$device" --trace 2>"$work/trace" >/dev/null
  probes=$(grep -c '^rate: ' "$work/trace")
  probe_line=$(grep '^rate: ' "$work/trace" | awk '{ t += 8 * 11 * 1000 / $2 } END { printf "%.2f", t }')
  exchange_line=$(awk -v p="$probe_line" -v a="$(line_ms 15 "$rate")" 'BEGIN { printf "%.2f", p + a }')
  printf '%-34s %7s ms %10s %7s ms %7sx  (%s probes; with the answer %s ms, %sx)\n' "detect at $rate" "$detect_ms" "" \
    "$probe_line" "$(ratio "$detect_ms" "$probe_line")" "$probes" "$exchange_line" "$(ratio "$detect_ms" "$exchange_line")"
done

# Watch: 10 reads a second.
start_sim --baud 9600
count=$((watch_seconds * 10))
TIMEFORMAT='%U %S %R'
{ time "$cli" -p "$device" -a 1 watch ch1 ch2 --interval 0.1 --count "$count" >"$work/watch.csv"; } 2>"$work/watch.time"
read -r user system real <"$work/watch.time"
rows=$(($(wc -l <"$work/watch.csv") - 1))
# Each row's time against its slot, first row + k * 0.1 s (same day assumed).
drift=$(awk -F, 'NR > 1 { split(substr($1, 12, 12), t, ":"); s = t[1] * 3600 + t[2] * 60 + t[3];
                 if (NR == 2) first = s; d = (s - first - (NR - 2) * 0.1) * 1000;
                 if (d > worst) worst = d; if (-d > worst) worst = -d; last = d }
               END { printf "last row %+.1f ms from its slot, worst %.1f ms", last, worst }' "$work/watch.csv")
cpu=$(awk -v u="$user" -v s="$system" -v r="$real" 'BEGIN { printf "%.2f", (u + s) * 100 / r }')
printf '%-34s %s rows in %s s; %s; CPU %s %% of a core (user %s s, system %s s)\n' "watch ch1 ch2, 0.1 s" "$rows" "$real" \
  "$drift" "$cpu" "$user" "$system"
