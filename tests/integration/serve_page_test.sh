#!/usr/bin/env bash
# talusctl serve-page as a process: usage errors, the printed address, an answer
# over loopback, and a clean exit on SIGTERM. Usage: serve_page_test.sh TALUSCTL
set -euo pipefail
talusctl=$1
test_name=serve_page_test
. "$(dirname "$0")/../support/shell_test.sh"

for bad in "--port" "--port x" "--port 65536" "--port -1" "--port 1 extra" "--verbose"; do
  status=0
  # shellcheck disable=SC2086
  "$talusctl" serve-page $bad 2>/dev/null || status=$?
  [ "$status" = 2 ] || fail "'serve-page $bad' exited with $status, expected 2"
done

"$talusctl" serve-page --port 0 >"$work/out" 2>"$work/err" &
server=$!
for _ in $(seq 50); do
  [ -s "$work/out" ] && break
  sleep 0.1
done
address=$(head -n 1 "$work/out")
[[ "$address" =~ ^http://127\.0\.0\.1:[0-9]+/index\.html$ ]] || fail "printed '$address'"

curl --silent --show-error --max-time 5 --dump-header "$work/headers" --output "$work/body" "$address"
grep -q $'^HTTP/1.1 200 OK\r$' "$work/headers" || fail "status: $(head -n 1 "$work/headers")"
grep -q $'^Content-Security-Policy: default-src \'self\'\r$' "$work/headers" || fail "no policy header"
[ -s "$work/body" ] || fail "empty page"

missing=$(curl --silent --max-time 5 --output /dev/null --write-out '%{http_code}' "${address%index.html}missing")
[ "$missing" = 404 ] || fail "missing file answered $missing"

kill -TERM "$server"
status=0
wait "$server" || status=$?
server=""
[ "$status" = 0 ] || fail "exited with $status after SIGTERM"
echo "serve_page_test: passed"
