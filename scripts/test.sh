#!/usr/bin/env bash
# Installs what is needed, checks the format and lints (scripts/lint.sh, which
# also makes the release build), and runs every test: the release build's
# full suite, the unit tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# each fuzzer for a short run, and the Windows cross-build's tests under wine.
# Exits non-zero on the first failing stage; after the last one it prints
# the count of every stage's tests on one line.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Runs a stage with its output also kept for the closing count.
stage() { "$@" 2>&1 | tee -a "$log"; }

scripts/install-deps.sh build desktop page package fuzz lint windows cluster

# First, so that a format or lint finding fails in minutes, not after the suites.
echo "== format and lint"
scripts/lint.sh

echo "== release build and full test suite"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs"
stage ctest --test-dir build/release --output-on-failure -j "$jobs" --timeout 300 -LE e2e
# The desktop tests drive real windows against timed waits: alone, so that the
# heavy suites above do not starve them.
stage ctest --test-dir build/release --output-on-failure --timeout 300 -L e2e

echo "== unit tests with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALUS_SANITIZE=ON -DTALUS_BENCH=OFF >/dev/null
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  stage ctest --test-dir build/sanitize --output-on-failure -j "$jobs" -L unit --timeout 300

echo "== fuzzers"
scripts/fuzz.sh "${TALUS_FUZZ_SECONDS:-30}"

echo "== Windows cross-build, tests under wine"
stage scripts/test-windows.sh

# CTest's summaries, and the GoogleTest programs run on their own.
awk '/tests passed, [0-9]+ tests failed out of/ { passed += $NF - $4; failed += $4 }
     /^\[  PASSED  \] [0-9]+ test/ { passed += $4 }
     END { printf "%d passed, %d failed\n", passed, failed }' "$log"
