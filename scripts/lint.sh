#!/usr/bin/env bash
# The format-and-lint stage. clang-format-19 with the committed .clang-format
# checks every tracked .cpp and .hpp file; clang-tidy-19 with the committed
# .clang-tidy (every finding an error) checks each of our files in the release
# build's compilation database once, and the headers they include. The Windows-only
# files are formatted but not linted here: they compile only in the cross build.
# Exits non-zero on any finding; `clang-format-19 -i FILE` mends the format.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
log=$(mktemp)
database=$(mktemp -d)
trap 'rm -rf "$log" "$database"' EXIT

scripts/install-deps.sh build lint

mapfile -t sources < <(git ls-files '*.cpp' '*.hpp')
clang-format-19 --dry-run --Werror "${sources[@]}"
echo "lint: clang-format: ${#sources[@]} files as committed"

# clang-tidy reads the compilation database and the headers the build writes:
# the release build, the same that scripts/test.sh then tests.
start=$SECONDS
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs"
echo "lint: release build: $((SECONDS - start)) s"

# Our C++ sources, each once: the database also holds the assembly that embeds
# the assets, and an entry per target for a source that several compile.
ours="^$(pwd)/(bench|platform|server|src|tests|tools)/"
counts=$(scripts/lint-database.py build/release/compile_commands.json "$ours.*\.cpp\$" "$database/compile_commands.json")
read -r entries files <<<"$counts"
[ "$files" -gt 0 ] || { echo "lint: no source of ours in build/release/compile_commands.json" >&2; exit 1; }
# The packaged Asio finds C++20 coroutines only in GCC; clang has them too.
start=$SECONDS
run-clang-tidy-19 -p "$database" -j "$jobs" -quiet -header-filter="$ours" \
  -extra-arg=-DASIO_HAS_CO_AWAIT=1 -extra-arg=-DASIO_HAS_STD_COROUTINE=1 >"$log" 2>&1 ||
  { grep -v -e '^\[' -e 'warnings generated' -e '^Suppressed' -e '^Use -header-filter' -e '^$' "$log"; exit 1; }
echo "lint: clang-tidy: $files files ($entries database entries) clean in $((SECONDS - start)) s"
