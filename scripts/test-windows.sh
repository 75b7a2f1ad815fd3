#!/usr/bin/env bash
# Cross-builds the Windows programs and tests with mingw-w64, runs every test
# executable under wine in a fresh temporary prefix, then talusctl.exe under
# wine against the Linux talus-server: headless, and with Cyrillic arguments.
# The prefix is removed afterwards. Exits non-zero when a build or any test
# fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/install-deps.sh build windows

cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALUS_BENCH=OFF \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake >/dev/null
cmake --build build/windows -j "$jobs"

wine_folder=/usr/lib/wine
scratch=$(mktemp -d "${TMPDIR:-/tmp}/talus-wine.XXXXXX")
export WINEPREFIX=$scratch/prefix
mkdir -p "$WINEPREFIX" "$scratch/home"
export WINEDEBUG=-all
# Wine names files in the locale's encoding: UTF-8, for the Cyrillic names.
export LANG=C.UTF-8
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
# libgcrypt's Windows entropy gatherer reads the system's performance data at
# a program's first random bytes, which wine takes about 10 s to produce now
# and then; a launcher holding an open account connection meanwhile outlasts
# the server's 10 s first-request limit. Real Windows answers at once; the
# programs themselves are unchanged.
export GCRYPT_RNDW32_NOPERF=1
# The processes of this run's own prefix, found by their environment; read
# with builtins only, so that no process of this search is among them.
prefix_processes() {
  local file entry entries
  for file in /proc/[0-9]*/environ; do
    mapfile -d '' entries 2>/dev/null <"$file" || continue
    for entry in "${entries[@]}"; do
      if [ "$entry" = "WINEPREFIX=$WINEPREFIX" ]; then
        file=${file#/proc/}
        echo "${file%/environ}"
        break
      fi
    done
  done
}
stop_wine() {
  # Ends only the wine processes of this run's own prefix. A program that
  # hung outlives its server and keeps running; left behind, such processes
  # slowed later runs on the same machine until they hung as well.
  "$wine_folder/wineserver" -k 2>/dev/null || true
  local pids
  pids=$(prefix_processes)
  [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
  rm -rf "$scratch"
}
trap stop_wine EXIT

# Creating the prefix is the slow part (several seconds): once per run. The
# wine server and its services stay up for the whole run, started here with
# their output going nowhere: services started by a test would inherit its
# output pipe and hold CTest waiting until the server ends.
started=$(date +%s)
"$wine_folder/wineserver" -p
# Wine links the profile's folders to the home folder it finds; a home of
# our own keeps them away from the user's, and Documents becomes a real
# folder inside the prefix, where the launcher saves its codes file.
HOME=$scratch/home "$wine_folder/wine64" wineboot --init >/dev/null 2>&1
for documents in "$WINEPREFIX"/drive_c/users/*/Documents; do
  [ -L "$documents" ] && rm "$documents" && mkdir "$documents"
done
# Wine has no clip; the tests' recorder stands in, in the system folder where
# the launcher looks for it.
cp build/windows/tests/support/clip_recorder.exe "$WINEPREFIX/drive_c/windows/system32/clip.exe"
echo "windows: wine prefix ready in $(( $(date +%s) - started )) s"

# One at a time: wine starts its services on first use, and two programs
# starting them at once on a busy machine hung both.
ctest --test-dir build/windows --output-on-failure --timeout 300

[ -f build/release/build.ninja ] || cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs" --target wine_headless_test wine_arguments_test
export TALUS_WINE="$wine_folder/wine64" TALUS_WINDOWS_TALUSCTL="$PWD/build/windows/tools/talusctl/talusctl.exe"
echo "== talusctl.exe headless under wine against talus-server"
build/release/tests/integration/wine_headless_test
echo "== talusctl.exe with Cyrillic arguments, and on a console, under wine"
build/release/tests/integration/wine_arguments_test
