# Sourced by the wine tests: a fresh wine prefix in a temporary folder, removed
# at exit together with the wine server and the processes listed in `pids`.
wine=${KT52_WINE:-/usr/lib/wine/wine64}
wineserver=${KT52_WINESERVER:-/usr/lib/wine/wineserver}

work=$(mktemp -d)
# No .NET or HTML engine to offer: wineboot would ask for them.
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A wine server kept up until the end: one that ends after its last client
# races the next client's start ("recvmsg: Connection reset by peer").
restart_wineserver() {
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w
  "$wineserver" -p
}

# A wine that does not start fails the test.
boot_wine() {
  if ! "$wine" wineboot -i >"$work/wineboot.log" 2>&1; then
    cat "$work/wineboot.log" >&2
    echo "FAIL: wine does not start" >&2
    exit 1
  fi
  restart_wineserver
}

finish() {
  if [ "$failures" -gt 0 ]; then
    echo "$failures failed" >&2
    exit 1
  fi
}
