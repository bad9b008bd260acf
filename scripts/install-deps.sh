#!/usr/bin/env bash
# Installs the Debian packages the shell builds, runs and is tested with. Idempotent: only
# missing packages are fetched, so a warm machine pays nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev
  nlohmann-json3-dev libbrotli-dev brotli libcurl4-openssl-dev libsodium-dev libasio-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool xclip xdg-utils x11-utils imagemagick minisign nodejs openssl ca-certificates weston
  icnsutils librsvg2-bin
  dpkg-dev libdpkg-perl file curl
  lintian pkexec
  clang-19 libclang-rt-19-dev llvm-19
)

# scripts/fetch-node.sh asks npm for the pinned Node.js runtime. Debian's nodejs comes without
# it; a Node.js from elsewhere may bring its own, which is then left as it is.
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "[deps] installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
