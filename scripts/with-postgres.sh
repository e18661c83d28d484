#!/usr/bin/env bash
# Runs a command beside a private PostgreSQL server on 127.0.0.1 and stops the server after.
# The command finds the server in MARLIX_TEST_POSTGRES (a libpq connection string).
set -euo pipefail

pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$pg_bin" ]; then
  echo "PostgreSQL is not installed" >&2
  exit 1
fi

# PostgreSQL refuses to run as root: as root, run it as the postgres user.
as_server() { "$@"; }
if [ "$(id -u)" -eq 0 ]; then
  as_server() { su postgres -s /bin/sh -c "$(printf '%q ' "$@")"; }
fi

# Each run has a folder of its own, so that runs from one working tree side by side do not
# wipe each other's server; it goes when the run ends.
mkdir -p build
root=$(mktemp -d "$(pwd)/build/pgtest.XXXXXX")
data="$root/data"
stop_server() {
  if [ -e "$data/postmaster.pid" ]; then
    as_server "$pg_bin/pg_ctl" -D "$data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$root"
}
trap stop_server EXIT
if [ "$(id -u)" -eq 0 ]; then
  chown postgres "$root"
  if ! su postgres -s /bin/sh -c "test -w '$root'" 2>/dev/null; then
    # The postgres user cannot reach the build tree (a home directory, say): use a temporary one.
    rm -rf "$root"
    root=$(mktemp -d /tmp/marlix-pgtest.XXXXXX)
    data="$root/data"
    chown postgres "$root"
  fi
fi

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')

as_server "$pg_bin/initdb" -D "$data" -U postgres --auth=trust --encoding=UTF8 --locale=C.UTF-8 >/dev/null
# No autovacuum: a table's version is a snapshot of what the whole server committed, and an
# automatic ANALYZE (of the catalogue the tests churn, say) commits too, so a test reading a
# table twice could see it change under no write of its own. The tests ANALYZE what they need.
as_server "$pg_bin/pg_ctl" -D "$data" -l "$root/server.log" -w \
  -o "-c listen_addresses=127.0.0.1 -p $port -k $root -c fsync=off -c autovacuum=off" start >/dev/null
as_server "$pg_bin/createdb" -h 127.0.0.1 -p "$port" -U postgres marlix_test

export MARLIX_TEST_POSTGRES="host=127.0.0.1 port=$port dbname=marlix_test user=postgres"
set +e
"$@"
status=$?
set -e
exit $status
