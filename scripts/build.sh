#!/usr/bin/env bash
# Configures and builds everything, then lays out a runnable install directory like a release:
#   install/brivel-desktop, install/brivel-node (the pinned Node.js runtime that the package
#   ships, from scripts/fetch-node.sh), install/server/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${BRIVEL_BUILD_DIR:-$root/build}"
install="${BRIVEL_INSTALL_DIR:-$root/install}"

cmake -S "$root" -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE="${BRIVEL_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$build" -j"$(nproc)" ${BRIVEL_BUILD_TARGETS:+--target $BRIVEL_BUILD_TARGETS}

rm -rf "$install"
mkdir -p "$install/server"
# A copy, not a link: the shell finds its resources beside its own (resolved) executable.
cp "$build/brivel-desktop" "$install/brivel-desktop"
# A copy of the pinned runtime, as in the package: never the system's node, whatever version it is.
cp "$(bash "$root/scripts/fetch-node.sh")/bin/node" "$install/brivel-node"
cp "$root"/server/*.js "$install/server/"
echo "[build] install directory: $install"
