#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-19 and runs each for SECONDS
# (default 30). Any crash or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALUS_FUZZ=ON -DTALUS_TESTS=ON -DTALUS_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 >/dev/null
targets=$(cmake --build build/fuzz --target help | sed -n 's/^\(fuzz_[a-z_]*\):.*/\1/p' | sort -u)
if [ -z "$targets" ]; then
  echo "fuzz: no fuzz targets"
  exit 0
fi
cmake --build build/fuzz -j "$(nproc)" --target $targets
for target in $targets; do
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus"
  # Committed seeds (real inputs) are read too; what the run finds goes to the build folder.
  seeds=()
  [ -d "tests/fuzz/seeds/$target" ] && seeds=("tests/fuzz/seeds/$target")
  echo "fuzz: $target for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1 build/fuzz/tests/fuzz/$target -max_total_time="$seconds" -print_final_stats=0 "$corpus" "${seeds[@]}" 2>build/fuzz/$target.log \
    || { tail -n 40 build/fuzz/$target.log; exit 1; }
done
echo "fuzz: all targets ran clean"
