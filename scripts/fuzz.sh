#!/usr/bin/env bash
# Builds the fuzz targets (tests/fuzz) with clang's libFuzzer, ASan and UBSan, and runs each
# over its checked-in seed corpus and then on new inputs for BRIVEL_FUZZ_SECONDS (30 by
# default), as many at once as there are cores. A crash, a leak, undefined behaviour or a
# broken property fails the run; the failing input is printed in hex.
#   scripts/fuzz.sh [name ...]   only these targets (fuzz_<name>)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${BRIVEL_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${BRIVEL_FUZZ_SECONDS:-30}"
flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

# Line tables only: they are all a report's stack needs, at a smaller and faster build.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" -DBRIVEL_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzzers -j"$(nproc)"

if (($#)); then
  names=("$@")
else
  names=()
  for source in "$root"/tests/fuzz/*_fuzz.cpp; do
    stem=$(basename "$source" .cpp)
    names+=("${stem%_fuzz}")
  done
fi

export ASAN_OPTIONS="halt_on_error=1:detect_stack_use_after_return=1:detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
[ -x /usr/lib/llvm-19/bin/llvm-symbolizer ] && export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-19/bin/llvm-symbolizer

# One target: its new inputs go to a scratch corpus, so the checked-in seeds stay as they are.
fuzz_one() {
  local name=$1 work="$build/fuzz-runs/$1"
  local seeds="$root/tests/fuzz/corpus/$name"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  if [ -z "$(ls -A "$seeds" 2>/dev/null)" ]; then
    echo "FAILED: no seed corpus in tests/fuzz/corpus/$name" >"$work/report"
    return 1
  fi
  if "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" "$seeds" >"$work/log" 2>&1; then
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
    echo "ok: ${runs:-?} inputs run, $(ls "$seeds" | wc -l) seeds" >"$work/report"
  else
    {
      echo "FAILED"
      grep -m1 '^property broken' "$work/log" || true
      tail -n 80 "$work/log"
      for input in "$work"/artifacts/*; do
        [ -f "$input" ] || continue
        echo "--- failing input $(basename "$input"), $(stat -c %s "$input") bytes, in hex:"
        od -An -tx1 -v "$input" | head -n 256
      done
    } >"$work/report"
    return 1
  fi
}
export -f fuzz_one
export root build seconds

printf '%s\n' "${names[@]}" | xargs -P "$(nproc)" -I{} bash -c 'fuzz_one "$1"' _ {} || true

status=0
for name in "${names[@]}"; do
  report="$build/fuzz-runs/$name/report"
  if [ -f "$report" ]; then
    echo "[fuzz] $name: $(cat "$report")"
    head -n1 "$report" | grep -q '^ok' || status=1
  else
    echo "[fuzz] $name: did not run"
    status=1
  fi
done
exit $status
