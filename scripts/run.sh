#!/usr/bin/env bash
# The main job: installs what is needed, builds, and runs the newest piece of
# the system. It grows into the launcher against a local talus-server demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build desktop
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)"
# Until the launcher exists: inspect the committed sample capture.
build/release/tools/talusctl/talusctl wire check < dev/samples/frames.bin
