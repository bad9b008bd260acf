#!/usr/bin/env bash
# Builds everything and runs every test: unit tests (headless backend), the server scripts'
# tests, and the end-to-end tests of the real binary under Xvfb; then the unit tests built with
# the sanitizers (scripts/sanitize.sh); then the fuzz targets over their corpora and new inputs;
# then the benchmarks in their short mode (figures only).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
build="${BRIVEL_BUILD_DIR:-$root/build}"
export DBUS_SESSION_BUS_ADDRESS=disabled:
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600 "$@"
if [ -z "${BRIVEL_SKIP_SANITIZERS:-}" ]; then
  bash "$root/scripts/sanitize.sh"
fi
if [ -z "${BRIVEL_SKIP_FUZZ:-}" ]; then
  bash "$root/scripts/fuzz.sh"
fi
if [ -z "${BRIVEL_SKIP_BENCH:-}" ]; then
  bash "$root/bench/run.sh" --quick || echo "[bench] a benchmark failed to run (figures only; not a test)"
fi
