# Sourced by the bench scripts from the top of the tree: installs what is
# missing and configures build-bench (Release, benchmarks on) the one way they
# share, so no script undoes another's configuration.
# kt52_bench_build TARGET...: builds those targets there.
source scripts/setup.sh
kt52_install_packages

build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKT52_SANITIZE=OFF -DKT52_BENCH=ON -DKT52_TESTS=OFF >/dev/null

kt52_bench_build() {
  ninja -C "$build" -j 2 "$@" >/dev/null
}

# median_ms COMMAND...: the median wall time of $runs runs (the script sets runs), in ms.
median_ms() {
  local i t0 t1
  for ((i = 0; i < runs; i++)); do
    t0=$EPOCHREALTIME
    "$@" >/dev/null 2>&1
    t1=$EPOCHREALTIME
    echo "$t0 $t1"
  done | awk '{ print ($2 - $1) * 1000 }' | sort -n | awk '{ v[NR] = $1 } END { printf "%.2f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
