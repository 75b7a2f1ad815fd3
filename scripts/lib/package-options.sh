# The options both packaging scripts take, sourced by scripts/package.sh and
# scripts/package-windows.sh:
#   [--development] [--output DIR] [--build DIR] [-DSETTING=VALUE...]
# package_options DEFAULT_OUTPUT DEFAULT_BUILD ARGUMENT... sets development
# (ON or OFF), output, build_dir and settings (the -D arguments, in their
# order); anything else prints the usage and exits 2. Messages name the
# script that was run ($0).

# An option's folder, or the script ends saying which option lacks it.
package_option_folder() {
  [ -n "${2:-}" ] || { echo "$0: $1 needs a folder" >&2; exit 1; }
}

package_options() {
  output=$1
  build_dir=$2
  shift 2
  development=OFF
  settings=()
  while [ $# -gt 0 ]; do
    case $1 in
      --development) development=ON ;;
      --output) package_option_folder "$@"; output=$2; shift ;;
      --build) package_option_folder "$@"; build_dir=$2; shift ;;
      -D*) settings+=("$1") ;;
      *) echo "usage: $0 [--development] [--output DIR] [--build DIR] [-DSETTING=VALUE...]" >&2; exit 2 ;;
    esac
    shift
  done
}
