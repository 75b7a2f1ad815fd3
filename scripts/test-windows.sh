#!/usr/bin/env bash
# Cross-builds the Windows programs and tests with mingw-w64 and runs every
# test executable under wine in a fresh temporary prefix, which is removed
# afterwards. Exits non-zero when the build or any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/install-deps.sh build windows

cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALUS_BENCH=OFF \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake >/dev/null
cmake --build build/windows -j "$jobs"

wine_folder=/usr/lib/wine
export WINEPREFIX
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/talus-wine.XXXXXX")
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
stop_wine() {
  # Ends only the wine processes of this run's own prefix.
  "$wine_folder/wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap stop_wine EXIT

# Creating the prefix is the slow part (several seconds): once per run. The
# wine server and its services stay up for the whole run, started here with
# their output going nowhere: services started by a test would inherit its
# output pipe and hold CTest waiting until the server ends.
started=$(date +%s)
"$wine_folder/wineserver" -p
"$wine_folder/wine64" wineboot --init >/dev/null 2>&1
echo "windows: wine prefix ready in $(( $(date +%s) - started )) s"

ctest --test-dir build/windows --output-on-failure -j "$jobs" --timeout 300
