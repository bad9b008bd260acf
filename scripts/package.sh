#!/usr/bin/env bash
# Builds a release and writes dist/brivel-desktop_<version>_<arch>.deb (CPack), where <version>
# is BRIVEL_VERSION with "-" as "~" (Debian's pre-release order) and <arch> is what
# `dpkg --print-architecture` says.
#   bash scripts/package.sh [-DNAME=VALUE ...]
# The options go to CMake (BRIVEL_VERSION, BRIVEL_UPDATE_ENDPOINT, BRIVEL_UPDATE_PUBKEY,
# BRIVEL_UPDATE_CA_FILE, BRIVEL_DPKG_ROOT, ...). The package records the installer kind "deb".
# BRIVEL_PACKAGE_BUILD_DIR (default build-package/) and BRIVEL_DIST_DIR (default dist/) move
# the build and the output.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${BRIVEL_PACKAGE_BUILD_DIR:-$root/build-package}"
dist="${BRIVEL_DIST_DIR:-$root/dist}"

for option in "$@"; do
  case "$option" in
    -D*=*) ;;
    *) echo "[package] expected -DNAME=VALUE options, got: $option" >&2; exit 2 ;;
  esac
done

mkdir -p "$dist"
generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
# The installer kind comes last so that no option can record another one in a Debian package.
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release "$@" \
  -DBRIVEL_DIST_DIR="$dist" -DBRIVEL_INSTALLER_KIND=deb >/dev/null
cmake --build "$build" --target brivel-desktop -j"${BRIVEL_PACKAGE_JOBS:-$(nproc)}"
(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^BRIVEL_DEB_VERSION:INTERNAL=//p' "$build/CMakeCache.txt")
arch=$(sed -n 's/^BRIVEL_DEB_ARCH:INTERNAL=//p' "$build/CMakeCache.txt")
package="$dist/brivel-desktop_${version}_${arch}.deb"
[ -f "$package" ] || { echo "[package] CPack did not write $package" >&2; exit 1; }
echo "[package] $package"
