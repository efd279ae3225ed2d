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
