# Sourced by the shell tests: a scratch folder, the one background process the
# test starts (its pid in $server), both gone on every exit, and fail. The
# test sets test_name first.
work=$(mktemp -d)
server=""
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "$test_name: $*" >&2; exit 1; }
