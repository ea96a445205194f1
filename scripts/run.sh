#!/usr/bin/env bash
# Builds the release tree and runs the print server. It serves on the port of the
# settings file beside the program (build/release/server/tamrik.ini, copied there from
# server/tamrik.ini by the build: 18080, no printers); Ctrl+C or SIGTERM ends it
# cleanly. Without a desktop the windows live offscreen.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh release
cmake --build build/release -j "$(nproc)"
server=build/release/server/VorelServer
if [ ! -x "$server" ]; then
  echo "The print server program is not built; nothing to run." >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
fi
exec "$server" "$@"
