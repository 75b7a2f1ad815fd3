#!/usr/bin/env bash
# A private PostgreSQL cluster for the tests, the benchmarks and the local
# cluster: its data, socket and log in one folder (default build/postgres),
# reached only through a Unix socket in that folder, never over the network.
#
#   scripts/postgres.sh start [FOLDER]  creates the cluster on first use (initdb,
#                                       then deploy/postgres-setup.sql with a
#                                       random password), starts it, and prints
#                                       the connection URI for --db
#   scripts/postgres.sh stop [FOLDER]   stops it by its process id (data kept)
#
# PostgreSQL refuses to run as root: run as root, the cluster runs as
# $TALUS_POSTGRES_USER (default nobody), which must be able to reach FOLDER.
# The role's password is in FOLDER/talus.pgpass (mode 0600), which the URI
# names, so it is on no command line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
command=${1:-}
folder=${2:-$root/build/postgres}
case $command in start|stop) ;; *) echo "usage: scripts/postgres.sh start|stop [FOLDER]" >&2; exit 2 ;; esac
mkdir -p "$folder"
folder=$(cd "$folder" && pwd)
data=$folder/data
socket_dir=$folder/socket
port=5432  # names the socket file only: nothing listens on TCP
pid_file=$folder/postgres.pid

fail() { echo "postgres.sh: $*" >&2; exit 1; }

# The binaries: Debian keeps them out of PATH, under the version's folder.
bin=$(pg_config --bindir 2>/dev/null || true)
[ -x "$bin/postgres" ] || bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$bin/postgres" ] || fail "no PostgreSQL server found (scripts/install-deps.sh cluster installs it)"

# Runs a command as the cluster's owner.
# A prefix, not a function, so that a command started in the background with
# it is that command's own process (setpriv replaces itself).
owner=$(id -un)
as_owner=()
if [ "$(id -u)" = 0 ]; then
  owner=${TALUS_POSTGRES_USER:-nobody}
  id "$owner" >/dev/null 2>&1 || fail "no user $owner to run PostgreSQL as (set TALUS_POSTGRES_USER)"
  owner_group=$(id -gn "$owner")
  as_owner=(setpriv --reuid="$owner" --regid="$owner_group" --clear-groups --)
fi

# The server's process id while it runs (status 1: it does not run). A
# recorded process that is not the server of this data folder is never
# signalled: status 2.
running_pid() {
  [ -f "$pid_file" ] || return 1
  local pid
  pid=$(cat "$pid_file")
  kill -0 "$pid" 2>/dev/null || return 1
  if [ "$(head -n 1 "$data/postmaster.pid" 2>/dev/null)" != "$pid" ]; then
    echo "postgres.sh: process $pid in $pid_file is not the server of $data" >&2
    return 2
  fi
  echo "$pid"
}

stop() {
  local pid status=0
  pid=$(running_pid) || status=$?
  [ "$status" != 2 ] || exit 1
  [ "$status" = 0 ] || { rm -f "$pid_file"; return 0; }
  # Fast shutdown: open sessions are rolled back, everything committed is on disk.
  kill -INT "$pid"
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || { rm -f "$pid_file"; return 0; }
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  rm -f "$pid_file"
  fail "PostgreSQL ($pid) did not stop within 30 s: killed"
}

# A libpq URI component: unreserved characters and slashes as they are.
uri_encode() {
  local text=$1 out="" c i
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    case $c in [a-zA-Z0-9/._~-]) out+=$c ;; *) out+=$(printf '%%%02X' "'$c") ;; esac
  done
  printf '%s' "$out"
}

start() {
  local status=0
  running_pid >/dev/null || status=$?
  [ "$status" != 2 ] || exit 1
  if [ "$status" = 0 ]; then
    cat "$folder/uri"
    return 0
  fi
  # The socket path has a system limit of about 107 bytes.
  [ ${#socket_dir} -le 90 ] || fail "$socket_dir is too long a path for a Unix socket"
  if [ "$(id -u)" = 0 ]; then
    chown "$owner:$owner_group" "$folder"
  fi
  chmod 0700 "$folder"
  "${as_owner[@]}" test -w "$folder" || fail "$owner cannot write $folder (a parent folder is closed to it?)"

  local fresh=""
  if [ ! -f "$data/PG_VERSION" ]; then
    fresh=yes
    rm -rf "$data"
    "${as_owner[@]}" "$bin/initdb" --pgdata="$data" --username="$owner" --encoding=UTF8 --no-locale \
      --auth-local=peer --auth-host=reject >"$folder/initdb.log" 2>&1 || { cat "$folder/initdb.log" >&2; fail "initdb failed"; }
    # The service role signs in with its password; the owner alone by peer.
    cat >"$folder/pg_hba.conf" <<HBA
local all talus scram-sha-256
local all $owner peer
HBA
    [ "$(id -u)" != 0 ] || chown "$owner:$owner_group" "$folder/pg_hba.conf"
    "${as_owner[@]}" cp "$folder/pg_hba.conf" "$data/pg_hba.conf"
    rm -f "$folder/pg_hba.conf"
  fi
  "${as_owner[@]}" mkdir -p "$socket_dir"
  "${as_owner[@]}" chmod 0700 "$socket_dir"

  # Started directly (no pg_ctl) so that $! is the server's own process id.
  "${as_owner[@]}" "$bin/postgres" -D "$data" -k "$socket_dir" -p "$port" -c listen_addresses='' \
    -c unix_socket_permissions=0700 -c max_connections=200 >>"$folder/postgres.log" 2>&1 &
  local pid=$!
  echo "$pid" >"$pid_file"
  for _ in $(seq 100); do
    "${as_owner[@]}" "$bin/pg_isready" -q -h "$socket_dir" -p "$port" -U "$owner" -d postgres && break
    kill -0 "$pid" 2>/dev/null || { tail -n 20 "$folder/postgres.log" >&2; fail "PostgreSQL exited at start"; }
    sleep 0.1
  done
  "${as_owner[@]}" "$bin/pg_isready" -q -h "$socket_dir" -p "$port" -U "$owner" -d postgres || { stop; fail "PostgreSQL was not ready within 10 s"; }
  [ "$(head -n 1 "$data/postmaster.pid")" = "$pid" ] || fail "the server's own process id is not $pid"

  if [ -n "$fresh" ]; then
    local password
    password=$(head -c 24 /dev/urandom | base64 | tr -d '/+=')
    (umask 077 && printf '*:*:talus:talus:%s\n' "$password" >"$folder/talus.pgpass")
    TALUS_DB_PASSWORD=$password "${as_owner[@]}" "$bin/psql" -X -q -h "$socket_dir" -p "$port" -U "$owner" -d postgres \
      -v ON_ERROR_STOP=1 -f "$root/deploy/postgres-setup.sql" >"$folder/setup.log" 2>&1 \
      || { cat "$folder/setup.log" >&2; stop; fail "deploy/postgres-setup.sql failed"; }
    printf 'postgresql://talus@/talus?host=%s&port=%s&passfile=%s\n' "$(uri_encode "$socket_dir")" "$port" \
      "$(uri_encode "$folder/talus.pgpass")" >"$folder/uri"
  fi
  cat "$folder/uri"
}

"$command"
