#!/bin/sh
# Installs what is missing, builds everything and runs every test.
#   scripts/test.sh                       plain build in build/
#   KEST_SANITIZE=address,undefined BUILD=build-asan scripts/test.sh
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build="${BUILD:-build}"
cmake -S . -B "$build" -DKEST_SANITIZE="${KEST_SANITIZE:-}" >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300
