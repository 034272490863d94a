#!/usr/bin/env bash
# 50-postgres.sh start|stop|restart|freeze|thaw: a PostgreSQL cluster of the project's own,
# listening on loopback only, for sablewick's PostgreSQL tests and benchmarks.
# The cluster and its socket belong to the postgres system user (initdb
# refuses root) and live in $VESSORY_SERVERS/postgres (see env.sh), outside
# the build tree, which that user may not be able to reach. The role's
# password is generated once into build/run/pg-password (mode 600) and never
# printed or put on a command line; clients read it from there.
set -euo pipefail
. "$(dirname "$0")/../env.sh"

pgbin=$(vessory_pgbin)
home="$VESSORY_SERVERS/postgres"
pgdata="$home/data"
pgsock="$home/socket"
log="$home/server.log"
run="$VESSORY_BUILD/run"
port=$vessory_pg_port
role=vessory
database=vessory
passfile="$run/pg-password"

# From / : the caller's folder may be closed to the postgres user.
as_postgres() { (cd / && runuser -u postgres -- "$@"); }
running() { [ -f "$pgdata/PG_VERSION" ] && as_postgres "$pgbin/pg_ctl" -D "$pgdata" status >/dev/null 2>&1; }
# A text as a literal of the server's configuration files.
conf_literal() { printf "'%s'" "${1//\'/\'\'}"; }

start() {
  if [ -z "$pgbin" ] || ! id postgres >/dev/null 2>&1; then
    echo "50-postgres: PostgreSQL is not installed (scripts/install-packages.sh)" >&2
    return 1
  fi
  vessory_password_file "$passfile"
  vessory_server_dir postgres postgres >/dev/null
  as_postgres mkdir -p "$pgsock"
  if [ ! -f "$pgdata/PG_VERSION" ]; then
    # The superuser authenticates over the socket only; the test role by password.
    as_postgres "$pgbin/initdb" -D "$pgdata" -U postgres -E UTF8 --locale=C.UTF-8 \
      --auth-local=trust --auth-host=scram-sha-256 >/dev/null
  fi
  # The project's settings, in a file of their own that postgresql.conf takes
  # in: written anew on every start, paths quoted as the server reads them.
  if ! grep -qxF "include_if_exists 'vessory.conf'" "$pgdata/postgresql.conf"; then
    echo "include_if_exists 'vessory.conf'" | as_postgres tee -a "$pgdata/postgresql.conf" >/dev/null
  fi
  printf '%s\n' "listen_addresses = '127.0.0.1'" "port = $port" \
    "unix_socket_directories = $(conf_literal "$pgsock")" "max_connections = 100" "fsync = off" |
    as_postgres tee "$pgdata/vessory.conf" >/dev/null
  # A server left running on another port (VESSORY_PG_PORT changed) is restarted.
  if running && [ "$(sed -n 4p "$pgdata/postmaster.pid" 2>/dev/null)" != "$port" ]; then
    stop
  fi
  if ! running; then
    if vessory_port_answers "$port"; then
      echo "50-postgres: port $port on 127.0.0.1 is taken by another program (another" \
        "clone's server?); choose a free one with VESSORY_PG_PORT. This clone's server log: $log" >&2
      return 1
    fi
    if ! as_postgres "$pgbin/pg_ctl" -D "$pgdata" -l "$log" -w -t 30 start >/dev/null 2>&1; then
      echo "50-postgres: the server did not start on 127.0.0.1:$port; its log, $log, ends:" >&2
      tail -n 5 "$log" | sed 's/^/  /' >&2
      return 1
    fi
  fi
  # The role's password goes in on stdin, never on a command line.
  { printf '\\set role %s\n\\set pw %s\n' "$role" "$(cat "$passfile")"; cat <<'SQL'; } |
SELECT format('CREATE ROLE %I LOGIN', :'role')
  WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = :'role') \gexec
SELECT format('ALTER ROLE %I PASSWORD %L', :'role', :'pw') \gexec
SQL
    as_postgres "$pgbin/psql" -q -h "$pgsock" -p "$port" -U postgres -d postgres \
      -v ON_ERROR_STOP=1 >/dev/null
  if ! as_postgres "$pgbin/psql" -h "$pgsock" -p "$port" -U postgres -d postgres -tAc \
      "SELECT 1 FROM pg_database WHERE datname='$database'" | grep -q 1; then
    as_postgres "$pgbin/createdb" -h "$pgsock" -p "$port" -U postgres -O "$role" "$database"
  fi
  echo "$port" >"$run/pg-port"
  echo "services: PostgreSQL on 127.0.0.1:$port (log: $log)"
}

stop() {
  [ -n "$pgbin" ] || return 0
  if running; then
    as_postgres "$pgbin/pg_ctl" -D "$pgdata" -m fast -w stop >/dev/null
  fi
}

# freeze / thaw: SIGSTOP / SIGCONT to the postmaster and every backend, so
# that the server holds its connections and answers nothing (a frozen host,
# as tests need it); thaw resumes them all.
server_pids() {
  local pid
  pid=$(head -n 1 "$pgdata/postmaster.pid" 2>/dev/null) && [ -n "$pid" ] || return 1
  echo "$pid"
  ps -o pid= --ppid "$pid" || true
}
signal_all() {
  local pids
  pids=$(server_pids) || return 1
  # shellcheck disable=SC2086
  kill "-$1" $pids
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  restart) stop; start ;;
  freeze) signal_all STOP ;;
  thaw) signal_all CONT ;;
  *) echo "usage: $0 start|stop|restart|freeze|thaw" >&2; exit 2 ;;
esac
