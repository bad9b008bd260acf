#!/usr/bin/env bash
# Fetches a pinned Node.js runtime (packaging/node-runtime.txt) from the npm registry, checks
# its tarball against the pinned sha512 integrity, unpacks bin/node and LICENSE into a cache
# outside any build directory, and prints the unpacked directory (it holds bin/node and LICENSE).
#   bash scripts/fetch-node.sh [--version] [runtime|old-node]
# --version prints the pinned version instead and fetches nothing.
# A second call fetches nothing; every call checks the cached tarball against the pin and the
# unpacked node against the hash it had when it came out of that tarball. A mismatch fails or,
# for the unpacked node, unpacks it again.
# BRIVEL_NODE_CACHE moves the cache (default: ${XDG_CACHE_HOME:-~/.cache}/brivel-node);
# BRIVEL_NPM_REGISTRY names another registry (default: https://registry.npmjs.org).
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
  registry="${BRIVEL_NPM_REGISTRY:-https://registry.npmjs.org}"
  url="${registry%/}/$package/-/$package-$version.tgz"
  echo "[node] fetching $url" >&2
  rm -f "$tarball.part"
  curl -fsSL --retry 3 -o "$tarball.part" "$url" || fail "could not fetch $url"
  got=$(sri "$tarball.part")
  if [ "$got" != "$integrity" ]; then
    rm -f "$tarball.part"
    fail "$package $version from $url does not match its pin: expected $integrity, got $got"
  fi
  mv "$tarball.part" "$tarball"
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
