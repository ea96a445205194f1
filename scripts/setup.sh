#!/usr/bin/env bash
# Prepares a fresh Debian 12 machine: installs what the build and the tests need
# (only the packages that are missing), then configures both build trees.
# Usage: scripts/setup.sh [release|debug|all]   (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  rapidjson-dev
  libssl-dev openssl
  libjpeg-dev libpng-dev zlib1g-dev libtiff-dev libopenjp2-7-dev libmng-dev libgif-dev
  libgraphicsmagick++1-dev
  libfreetype-dev libfontconfig-dev libharfbuzz-dev fonts-liberation
  qrencode zbar-tools
  qt6-base-dev
  libcups2-dev cups
  libnss3-tools
  chromium
  iproute2 procps
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node.js may come from another source than Debian (its npm then conflicts with
# Debian's npm package), so it is asked for only when the commands are missing.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages: ${missing[*]}" >&2
    echo "setup: run as root to install them" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ -f package-lock.json ] && [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund
fi

which=${1:-all}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

if [ "$which" = release ] || [ "$which" = all ]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
fi
if [ "$which" = debug ] || [ "$which" = all ]; then
  cmake -S . -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOREL_SANITIZE=ON "${launcher[@]}" >/dev/null
fi
