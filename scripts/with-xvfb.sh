#!/usr/bin/env bash
# Runs a command on a private Xvfb display (1600x1000), with no session bus so that GTK does
# not leave bus or accessibility daemons behind.
set -euo pipefail
exec 3>&-
tmp=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$tmp"' EXIT
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
[ -s "$tmp/display" ] || { echo "Xvfb did not start" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -1 "$tmp/display")"
export DBUS_SESSION_BUS_ADDRESS=disabled:
"$@"
