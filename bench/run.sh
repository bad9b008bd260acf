#!/usr/bin/env bash
# Runs every benchmark and prints its figures. --quick: the short mode CI uses; without it the
# soak (bench/soak) runs in full, which takes about 40 minutes.
# Figures only: a benchmark never fails on speed (the soak does fail on a leftover process or
# session file, which is a fault, not a figure).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${BRIVEL_BUILD_DIR:-$root/build}"
mode=${1:-}
status=0
run() {
  echo "=== $*"
  "$@" || { echo "[bench] failed: $*"; status=1; }
}
export DBUS_SESSION_BUS_ADDRESS=disabled:
[ -x "$build/bench/bench_acl" ] && run "$build/bench/bench_acl" $mode
[ -x "$build/bench/bench_process" ] && run "$build/bench/bench_process" $mode
[ -x "$build/bench/bench_updates" ] && run "$build/bench/bench_updates" $mode
BRIVEL_BARE_WINDOW="$build/bench/bench_startup" BRIVEL_DESKTOP_E2E="$build/tests/e2e/brivel-desktop-e2e" \
  run node "$root/bench/startup/startup_bench.mjs" $mode
for driver in "$root"/bench/*/*_bench.mjs; do
  case "$driver" in */startup/*) continue ;; esac
  BRIVEL_DESKTOP="$build/brivel-desktop" BRIVEL_DESKTOP_E2E="$build/tests/e2e/brivel-desktop-e2e" \
    BRIVEL_X11_CLOSE="$build/tests/e2e/x11-close" run node "$driver" $mode
done
exit $status
