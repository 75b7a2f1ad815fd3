#!/usr/bin/env bash
# The format-and-lint stage. clang-format-19 with the committed .clang-format
# checks every tracked .cpp and .hpp file; clang-tidy-19 with the committed
# .clang-tidy (every finding an error) checks each of our files in the release
# build's compilation database, and the headers they include. The Windows-only
# files are formatted but not linted here: they compile only in the cross build.
# Exits non-zero on any finding; `clang-format-19 -i FILE` mends the format.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
log=$(mktemp)
trap 'rm -f "$log"' EXIT

scripts/install-deps.sh build lint

mapfile -t sources < <(git ls-files '*.cpp' '*.hpp')
clang-format-19 --dry-run --Werror "${sources[@]}"
echo "lint: clang-format: ${#sources[@]} files as committed"

# clang-tidy reads the compilation database and the headers the build writes:
# the release build, the same that scripts/test.sh then tests.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs"
ours="^$(pwd)/(bench|platform|server|src|tests|tools)/"
# The packaged Asio finds C++20 coroutines only in GCC; clang has them too.
# Only the C++ sources: the database also holds the assembly that embeds the assets.
start=$SECONDS
run-clang-tidy-19 -p build/release -j "$jobs" -quiet -header-filter="$ours" \
  -extra-arg=-DASIO_HAS_CO_AWAIT=1 -extra-arg=-DASIO_HAS_STD_COROUTINE=1 "$ours.*\.cpp\$" >"$log" 2>&1 ||
  { grep -v -e '^\[' -e 'warnings generated' -e '^Suppressed' -e '^Use -header-filter' -e '^$' "$log"; exit 1; }
echo "lint: clang-tidy: $(grep -c '^\[' "$log") files clean in $((SECONDS - start)) s"
