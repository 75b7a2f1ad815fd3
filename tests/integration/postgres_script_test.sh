#!/usr/bin/env bash
# scripts/postgres.sh: a private cluster starts, the service role signs in
# with the password from its file and nothing else, it owns its database but
# is no superuser, the socket is closed to others, the cluster stops by its
# process id and comes back with its data.
# Usage: postgres_script_test.sh POSTGRES_SH PARENT (a folder the cluster's
# unprivileged owner can reach: the build folder, not /tmp's private ones)
set -euo pipefail
postgres_sh=$1
test_name=postgres_script_test
. "$(dirname "$0")/../support/shell_test.sh"
cluster=$2/postgres-script-test.$$
stop_cluster() { "$postgres_sh" stop "$cluster" >/dev/null 2>&1 || true; rm -rf "$cluster"; cleanup; }
trap stop_cluster EXIT

uri=$("$postgres_sh" start "$cluster") || fail "start failed"
pid=$(cat "$cluster/postgres.pid")
kill -0 "$pid" || fail "no process $pid"
[ "$("$postgres_sh" start "$cluster")" = "$uri" ] || fail "a second start did not give the same URI"
[ "$(cat "$cluster/postgres.pid")" = "$pid" ] || fail "a second start started another server"

sql() { psql "$uri" -X -q -At -v ON_ERROR_STOP=1 -c "$1"; }
[ "$(sql 'SELECT current_user, rolsuper, rolcreaterole FROM pg_roles WHERE rolname = current_user')" = "talus|f|f" ] \
  || fail "the role is not a plain talus role"
[ "$(sql 'SELECT pg_get_userbyid(datdba) FROM pg_database WHERE datname = current_database()')" = talus ] \
  || fail "talus does not own its database"
sql 'CREATE TABLE kept (value text); INSERT INTO kept VALUES ($$before the restart$$)' || fail "talus cannot create tables"
[ "$(sql 'SHOW server_encoding')" = UTF8 ] || fail "the database is not UTF-8"

# Without the password file the role is refused, and so is any other name.
without_password=${uri%%&passfile=*}
psql "$without_password" -X -w -c 'SELECT 1' >/dev/null 2>&1 && fail "signed in without the password"
psql "${uri/talus@/postgres@}" -X -w -c 'SELECT 1' >/dev/null 2>&1 && fail "signed in as postgres"
[ "$(stat -c %a "$cluster/talus.pgpass")" = 600 ] || fail "the password file is readable by others"
[ "$(stat -c %a "$cluster/socket")" = 700 ] || fail "the socket folder is open to others"
# Nothing listens on TCP.
grep -q 'listening on IP' "$cluster/postgres.log" && fail "the cluster listens on TCP"

"$postgres_sh" stop "$cluster" || fail "stop failed"
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "process $pid still runs after stop"
[ ! -e "$cluster/postgres.pid" ] || fail "the pid file is left after stop"
psql "$uri" -X -w -c 'SELECT 1' >/dev/null 2>&1 && fail "answered after stop"

[ "$("$postgres_sh" start "$cluster")" = "$uri" ] || fail "the restart gave another URI"
[ "$(sql 'SELECT value FROM kept')" = "before the restart" ] || fail "the data did not survive the restart"
echo "$test_name: passed"
