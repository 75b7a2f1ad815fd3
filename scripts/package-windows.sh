#!/usr/bin/env bash
# Builds Crumbleton's Windows installer, Crumbleton-Setup-<version>.exe, with
# NSIS from one cross-build with the studio's build settings: the launcher,
# WebView2Loader.dll and the licence texts, installed for one player.
# Usage: scripts/package-windows.sh [--development] [--output DIR] [--build DIR] [-DSETTING=VALUE...]
#   -DTALUS_RELEASE_KEY=... -DTALUS_ACCOUNT_KEY=... and the other build settings of the README;
#   a build that keeps a development value is refused unless --development is given, which
#   marks the installer's version as such. The installer goes to DIR (default build/packages),
#   the build to build/package-windows.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/package-options.sh"
package_options "$root/build/packages" "$root/build/package-windows" "$@"
build=$build_dir

"$root/scripts/install-deps.sh" build windows

mkdir -p "$(dirname "$build")"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALUS_TESTS=OFF -DTALUS_BENCH=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64.cmake" \
  -DTALUS_PACKAGING=ON -DTALUS_PACKAGE_DEVELOPMENT=$development "${settings[@]}" >"$build.configure.log" 2>&1 || {
  # The refusal and any other configure error, without CMake's noise around it.
  awk '/^CMake Error/ { on = 1; next } on && (/^$/ || /^Call Stack/) { on = 0 } on { sub(/^  /, ""); print }' \
    "$build.configure.log" | grep . >&2 || cat "$build.configure.log" >&2
  exit 1
}
cmake --build "$build" -j "${TALUS_JOBS:-$(nproc)}" --target talus-launcher
# The installed program carries no symbols.
x86_64-w64-mingw32-strip "$build/src/host/webview2/talus-launcher.exe"
version=$(sed -n 's/^VIAddVersionKey "ProductVersion" "\(.*\)"$/\1/p' "$build/packaging/installer.nsi")
mkdir -p "$output"
# An installer of an earlier version would sit beside the new one.
rm -f "$output"/Crumbleton-Setup-*.exe
installer=$output/Crumbleton-Setup-$version.exe
makensis -V2 -DOUTPUT="$installer" "$build/packaging/installer.nsi" >"$build.makensis.log" 2>&1 ||
  { cat "$build.makensis.log" >&2; exit 1; }
ls "$installer"
