#!/usr/bin/env bash
# Builds and runs the startup benchmark on a virtual display of its own.
# Usage: bench/startup/run.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/install-deps.sh build desktop
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j 6 --target talus-launcher startup_floor startup_bench
exec scripts/with-xvfb.sh build/release/bench/startup/startup_bench \
  build/release/src/host/gtk/talus-launcher build/release/bench/startup/startup_floor "${1:-5}"
