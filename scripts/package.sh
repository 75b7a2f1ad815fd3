#!/usr/bin/env bash
# Builds the Debian packages crumbleton-launcher, talus-server and talusctl
# from one CMake build with the studio's build settings, hardened with
# Debian's compiler flags.
# Usage: scripts/package.sh [--development] [--output DIR] [--build DIR] [-DSETTING=VALUE...]
#   -DTALUS_RELEASE_KEY=... -DTALUS_ACCOUNT_KEY=... -DTALUS_ACCESS_TOKEN=... -DTALUS_DEFAULT_SERVER=... and the
#   other build settings of the README; a build that keeps a development value is refused unless
#   --development is given, which marks the packages' version and description as such, and a
#   release whose default server is a loopback, private or unset address is refused unless
#   -DTALUS_PACKAGE_LOCAL_SERVER=ON says it is meant for the studio's own network.
#   Packages go to DIR (default build/packages). Each kind of build has a folder of its own
#   under the build folder (default build/package): release/ and development/, and each run
#   takes exactly the settings it is given (none is kept from an earlier run), so that a
#   development package never carries a studio's keys nor a release a development value.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/package-options.sh"
package_options "$root/build/packages" "$root/build/package" "$@"
if [ "$development" = ON ]; then build=$build_dir/development; else build=$build_dir/release; fi

"$root/scripts/install-deps.sh" build desktop package

# Debian's hardening flags (stack protector, fortified functions, read-only
# relocations, immediate binding), as a Debian build would use them.
# Without -g: the packages are stripped, and debug information doubles the
# build's time.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
eval "$(dpkg-buildflags --export=sh)"
export CXXFLAGS="$CXXFLAGS $CPPFLAGS" CFLAGS="$CFLAGS $CPPFLAGS"

# The two kinds of build share their compiled files through the compiler
# cache, which compares paths relative to the source.
export CCACHE_BASEDIR=$root

mkdir -p "$build"
# --fresh: a new cache, so that a setting given to an earlier run is not kept.
cmake --fresh -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALUS_TESTS=OFF -DTALUS_BENCH=OFF \
  -DTALUS_PACKAGING=ON -DTALUS_PACKAGE_DEVELOPMENT=$development "${settings[@]}" >"$build.configure.log" 2>&1 || {
  # The refusal and any other configure error, without CMake's noise around it.
  awk '/^CMake Error/ { on = 1; next } on && (/^$/ || /^Call Stack/) { on = 0 } on { sub(/^  /, ""); print }' \
    "$build.configure.log" | grep . >&2 || cat "$build.configure.log" >&2
  exit 1
}
cmake --build "$build" -j "${TALUS_JOBS:-$(nproc)}"
mkdir -p "$output"
# Packages of an earlier version would sit beside the new ones.
rm -f "$output"/{crumbleton-launcher,talus-server,talusctl}_*.deb
(cd "$build" && cpack -B "$output" >"$build.cpack.log" 2>&1) || { cat "$build.cpack.log" >&2; exit 1; }
# CPack leaves its working folder beside the packages.
rm -rf "$output/_CPack_Packages"
ls "$output"/*.deb
