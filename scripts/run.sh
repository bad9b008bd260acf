#!/usr/bin/env bash
# Builds the shell and runs it with its bundled server.
# With a display it runs until you close the window. Without one it runs under Xvfb, waits
# for the server's page, writes a screenshot to artifacts/screenshot.png and closes the window
# (pass --keep to leave it running until Ctrl-C).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install-deps.sh"
BRIVEL_BUILD_TARGETS=brivel-desktop bash "$root/scripts/build.sh"
install="${BRIVEL_INSTALL_DIR:-$root/install}"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${1:-}" != "--xvfb" ]; then
  exec "$install/brivel-desktop"
fi

keep=0
[ "${1:-}" = "--keep" ] && keep=1
mkdir -p "$root/artifacts"
export BRIVEL_RUN_KEEP=$keep BRIVEL_RUN_ROOT=$root BRIVEL_RUN_INSTALL=$install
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
  xdotool search --name "^Brivel$" windowclose 2>/dev/null || kill $shell
  wait $shell || true
'
