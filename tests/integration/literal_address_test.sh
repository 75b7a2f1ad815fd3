#!/usr/bin/env bash
# A literal socket address is connected to as it stands, whatever addresses the
# machine has: here an IPv6 loopback server on a machine whose only address
# beyond loopback is an IPv4 one (the usual case without IPv6 service). Runs
# in a network namespace of its own, so nothing outside it is seen or touched;
# skipped (77) where namespaces cannot be made.
# Usage: literal_address_test.sh TALUSCTL TALUS_SERVER
set -euo pipefail

if [ "${1:-}" = --inside ]; then
  shift
else
  if ! command -v unshare >/dev/null || ! command -v ip >/dev/null; then echo "no unshare or ip: skipped"; exit 77; fi
  unshare --map-root-user --net true 2>/dev/null || { echo "no network namespace here: skipped"; exit 77; }
  exec unshare --map-root-user --net "$0" --inside "$@"
fi
talusctl=$1
server_program=$2
test_name=literal_address_test
. "$(dirname "$0")/../support/shell_test.sh"

ip link set lo up
# An IPv4 address on an interface that stays down: no traffic, no IPv6 of its own.
if ! ip link add outside type bridge 2>/dev/null || ! ip addr add 192.0.2.1/24 dev outside; then
  echo "no interface can be made here: skipped"
  exit 77
fi

mkdir "$work/releases"
"$server_program" --releases "$work/releases" --listen '[::1]:0' --db "$work/accounts.sqlite3" --create-db --development \
  2>"$work/log" &
server=$!
port=""
for _ in $(seq 50); do
  port=$(grep -o 'listening on port [0-9]*' "$work/log" | grep -o '[0-9]*$' || true)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || fail "the server did not start: $(cat "$work/log")"

# An empty releases folder: reached, with no build to offer.
status=0
"$talusctl" release check "[::1]:$port" >"$work/out" || status=$?
[ "$status" = 1 ] || fail "release check exited with $status"
[ "$(cat "$work/out")" = $'reached true\nerror на сервере пока нет сборки' ] || fail "release check printed: $(cat "$work/out")"
echo "literal_address_test: passed"
