#!/usr/bin/env bash
# Builds both trees and runs every test: the debug tree (AddressSanitizer and
# UndefinedBehaviorSanitizer) and the release tree.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh all
jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
for tree in debug release; do
  echo "== building build/$tree"
  cmake --build "build/$tree" -j "$jobs"
  echo "== testing build/$tree"
  ctest --test-dir "build/$tree" --output-on-failure -j "$jobs" --timeout 600
done
echo "== all tests passed"
