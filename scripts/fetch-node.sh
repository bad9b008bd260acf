#!/usr/bin/env bash
# Fetches a pinned Node.js runtime (packaging/node-runtime.txt) through the npm client, checks
# its tarball against the pinned sha512 integrity, unpacks bin/node and LICENSE into a cache
# outside any build directory, and prints the unpacked directory (it holds bin/node and LICENSE).
# npm fetches the package with the user's own npm configuration (registry or mirror, proxy,
# credentials); the pin, not the registry, decides whether the bytes are taken.
#   bash scripts/fetch-node.sh [--version] [runtime|old-node]
# --version prints the pinned version instead and fetches nothing.
# A second call fetches nothing; every call checks the cached tarball against the pin and the
# unpacked node against the hash it had when it came out of that tarball. A mismatch fails or,
# for the unpacked node, unpacks it again.
# BRIVEL_NODE_CACHE moves the cache (default: ${XDG_CACHE_HOME:-~/.cache}/brivel-node).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
pins="$root/packaging/node-runtime.txt"

fail() { echo "[node] $*" >&2; exit 1; }

role=runtime
print=dir
for arg in "$@"; do
  case "$arg" in
    --version) print=version ;;
    -*) fail "unknown option: $arg" ;;
    *) role=$arg ;;
  esac
done

arch=$(dpkg --print-architecture 2>/dev/null) || case "$(uname -m)" in
  x86_64) arch=amd64 ;;
  aarch64) arch=arm64 ;;
  *) arch=$(uname -m) ;;
esac
read -r package version integrity < <(awk -v role="$role" -v arch="$arch" \
  '$1 == role && $2 == arch { print $3, $4, $5 }' "$pins") || true
[ -n "${package:-}" ] && [ -n "${integrity:-}" ] || fail "no pinned Node.js '$role' for $arch in $pins"

if [ "$print" = version ]; then
  echo "$version"
  exit 0
fi

cache="${BRIVEL_NODE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/brivel-node}/$package-$version"
mkdir -p "$cache"
# Parallel builds and test processes share the cache: one fetches, the others wait for it.
exec 9>"$cache/.lock"
flock 9

tarball="$cache/$package-$version.tgz"
sri() { echo "sha512-$(openssl dgst -sha512 -binary "$1" | base64 -w0)"; }

if [ ! -f "$tarball" ]; then
  command -v npm >/dev/null || fail "npm is needed to fetch $package $version (scripts/install-deps.sh installs it)"
  echo "[node] fetching $package@$version through npm" >&2
  # npm packs into its working directory: a fresh one beside the cache, so that only this
  # tarball can be found there and the move into the cache is a rename.
  work=$(mktemp -d "$cache/.fetch.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && npm pack --ignore-scripts --loglevel=error --no-update-notifier "$package@$version" >/dev/null) ||
    fail "npm could not fetch $package@$version"
  fetched=("$work"/*.tgz)
  [ "${#fetched[@]}" -eq 1 ] && [ -f "${fetched[0]}" ] || fail "npm left no tarball for $package@$version"
  got=$(sri "${fetched[0]}")
  [ "$got" = "$integrity" ] ||
    fail "$package $version as npm fetched it does not match its pin: expected $integrity, got $got"
  mv "${fetched[0]}" "$tarball"
  rm -rf "$work"
  trap - EXIT
fi

got=$(sri "$tarball")
[ "$got" = "$integrity" ] ||
  fail "the cached $tarball does not match its pin (expected $integrity, got $got); remove $cache to fetch it again"

unpacked="$cache/package"
# The unpacked node's hash is taken from the checked tarball when it is unpacked; each call
# compares the node against it (much cheaper than unpacking again).
stamp="$cache/node.sha256"
if [ ! -f "$unpacked/bin/node" ] || [ ! -f "$unpacked/LICENSE" ] || [ ! -f "$stamp" ] ||
   [ "$(sha256sum < "$unpacked/bin/node")" != "$(cat "$stamp")" ]; then
  rm -rf "$unpacked" "$cache/unpack" "$stamp"
  mkdir "$cache/unpack"
  tar -xzf "$tarball" -C "$cache/unpack" --no-same-owner package/bin/node package/LICENSE
  chmod 0755 "$cache/unpack/package/bin/node"
  chmod 0644 "$cache/unpack/package/LICENSE"
  sha256sum < "$cache/unpack/package/bin/node" > "$stamp.part"
  mv "$cache/unpack/package" "$unpacked"
  mv "$stamp.part" "$stamp"
  rmdir "$cache/unpack"
fi
echo "$unpacked"
