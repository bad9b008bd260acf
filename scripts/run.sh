#!/usr/bin/env bash
# Builds the shell and runs it with its bundled server.
# With a display it runs until you close the window. Without one it runs under Xvfb, waits
# for the server's page, writes a screenshot to artifacts/screenshot.png and closes the window
# (pass --keep to leave it running until Ctrl-C).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install-deps.sh"
BRIVEL_BUILD_TARGETS="brivel-desktop x11-close" bash "$root/scripts/build.sh"
build="${BRIVEL_BUILD_DIR:-$root/build}"
install="${BRIVEL_INSTALL_DIR:-$root/install}"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${1:-}" != "--xvfb" ]; then
  exec "$install/brivel-desktop"
fi

keep=0
[ "${1:-}" = "--keep" ] && keep=1
mkdir -p "$root/artifacts"
export BRIVEL_RUN_KEEP=$keep BRIVEL_RUN_ROOT=$root BRIVEL_RUN_INSTALL=$install BRIVEL_RUN_CLOSE="$build/tests/e2e/x11-close"
exec bash "$root/scripts/with-xvfb.sh" bash -c '
  set -euo pipefail
  log=$(mktemp)
  "$BRIVEL_RUN_INSTALL/brivel-desktop" > >(tee "$log") 2>&1 &
  shell=$!
  for _ in $(seq 300); do grep -q "Ready in" "$log" && break; sleep 0.1; done
  sleep 2
  import -window root "$BRIVEL_RUN_ROOT/artifacts/screenshot.png"
  echo "[run] screenshot: $BRIVEL_RUN_ROOT/artifacts/screenshot.png"
  if [ "$BRIVEL_RUN_KEEP" = 1 ]; then wait $shell; exit $?; fi
  # Close the window the way a window manager would, so the shell exits in order.
  window=$(xdotool search --onlyvisible --name "^Brivel$" | head -1)
  if [ -n "$window" ]; then "$BRIVEL_RUN_CLOSE" "$window"; else kill $shell; fi
  wait $shell && echo "[run] the shell exited cleanly" || echo "[run] the shell exited with $?"
'
