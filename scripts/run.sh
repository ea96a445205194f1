#!/usr/bin/env bash
# Builds the release tree and runs the print server on its default settings.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh release
cmake --build build/release -j "$(nproc)"
server=build/release/server/VorelServer
if [ ! -x "$server" ]; then
  echo "The print server program is not built yet; nothing to run."
  exit 0
fi
exec "$server" "$@"
