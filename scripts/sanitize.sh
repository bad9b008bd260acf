#!/usr/bin/env bash
# Builds the unit test suites with the sanitizers and runs them, each kind in its own build
# directory:
#   asan  AddressSanitizer and UndefinedBehaviorSanitizer, leaks detected ($BRIVEL_ASAN_BUILD_DIR,
#         build-asan by default)
#   tsan  ThreadSanitizer ($BRIVEL_TSAN_BUILD_DIR, build-tsan by default)
# Only the unit tests are built (target unit_tests), not the application, the end-to-end tools
# or the benchmarks. Any sanitizer report fails the run, also one from a child process or from a
# test that caught the abort: the reports go to files, which are printed at the end.
#   scripts/sanitize.sh [asan|tsan ...]   default: both
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs="${BRIVEL_SANITIZE_JOBS:-$(nproc)}"
supp="$root/tests/sanitizers"
symbolizer=/usr/lib/llvm-19/bin/llvm-symbolizer

if (($#)); then kinds=("$@"); else kinds=(asan tsan); fi

status=0
for kind in "${kinds[@]}"; do
  case "$kind" in
    asan)
      build="${BRIVEL_ASAN_BUILD_DIR:-$root/build-asan}"
      flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
      # This test takes every free descriptor away from the process, and UBSan's vtable check
      # needs descriptors of its own: without them it takes a sound object for a bad one, and its
      # report then aborts reading /proc/self/maps. It runs in the normal and the tsan builds.
      exclude='^LaunchServer\.NoPortCanBeReservedReportsTheSystemsError$'
      ;;
    tsan)
      build="${BRIVEL_TSAN_BUILD_DIR:-$root/build-tsan}"
      flags="-fsanitize=thread"
      # The GTK half of the backend suite and its GTK-only menu cases: GLib, GTK and WebKit are
      # not built with ThreadSanitizer, so it cannot see their locks and reports races inside them
      # that are not there. The shared cases run here on the headless backend, and all the GTK
      # cases run in the asan build.
      exclude='BackendConformance/Gtk\.|^GtkMenuConformance\.'
      ;;
    *)
      echo "usage: $0 [asan|tsan ...]" >&2
      exit 2
      ;;
  esac

  start=$SECONDS
  echo "[sanitize] $kind: building the unit tests in $build"
  # Line tables are all the reports need (every frame, inlined ones too, gets its file, line
  # and column); full debug information nearly doubles the objects and slows their compile
  # and link for nothing a report shows.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
    -DCMAKE_CXX_FLAGS="$flags -fno-omit-frame-pointer" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" >/dev/null

  # Reports go to files under here, one per process that reported (report.<pid>).
  logs="$build/sanitizer-reports"
  rm -rf "$logs"
  mkdir -p "$logs"
  # Allocations are unwound fully (fast_unwind_on_malloc=0): the libraries are built without
  # frame pointers, and the leak suppressions must see the whole stack to be precise.
  export ASAN_OPTIONS="halt_on_error=1:detect_stack_use_after_return=1:detect_leaks=1:abort_on_error=1:strict_string_checks=1:check_initialization_order=1:strict_init_order=1:fast_unwind_on_malloc=0:log_path=$logs/report"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$logs/report"
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp:log_path=$logs/report"
  if [ -x "$symbolizer" ]; then
    export ASAN_SYMBOLIZER_PATH=$symbolizer
    ASAN_OPTIONS+=":external_symbolizer_path=$symbolizer"
    UBSAN_OPTIONS+=":external_symbolizer_path=$symbolizer"
    TSAN_OPTIONS+=":external_symbolizer_path=$symbolizer"
  fi
  export DBUS_SESSION_BUS_ADDRESS=disabled:

  # Building also lists each suite's tests (by running it), so it runs with the options above.
  result=ok
  if ! cmake --build "$build" --target unit_tests -j"$jobs"; then
    result="FAILED (build)"
  elif ! ctest --test-dir "$build" -L unit --output-on-failure -j"$(nproc)" --timeout 600 -E "$exclude"; then
    result="FAILED (tests)"
  fi
  if [ -n "$(ls -A "$logs")" ]; then
    for report in "$logs"/*; do
      echo "--- [sanitize] $kind report $(basename "$report"):"
      cat "$report"
    done
    result="FAILED (sanitizer reports above)"
  fi
  echo "[sanitize] $kind: $result in $((SECONDS - start)) s"
  [ "$result" = ok ] || status=1
done
exit $status
