#!/usr/bin/env bash
# 55-pgbouncer.sh start|stop|restart: a PgBouncer of the project's own in
# front of its PostgreSQL server (50-postgres.sh, started before it), on
# 127.0.0.1 at the clone's PgBouncer port (env.sh), so that sablewick is
# tested behind a pooler that hands one server connection to many clients.
# Two databases name the same server database "vessory": "vessory" pools in
# transaction mode (a server connection is the client's only for one
# transaction), "vessory_session" in session mode. A small pool, so that
# clients really share server connections; server connections idle for a
# second are closed, so that the tests that count the test role's sessions
# on the server see only their own soon after. The pooler runs as the postgres
# system user (it refuses root); its files live in $VESSORY_SERVERS/pgbouncer,
# its auth file holds the test role's password (mode 600), never printed.
set -euo pipefail
. "$(dirname "$0")/../env.sh"

home="$VESSORY_SERVERS/pgbouncer"
config="$home/pgbouncer.ini"
users="$home/userlist.txt"
pidfile="$home/pgbouncer.pid"
log="$home/pgbouncer.log"
run="$VESSORY_BUILD/run"
port=$vessory_pgbouncer_port
pgport=$vessory_pg_port
passfile="$run/pg-password"

as_postgres() { (cd / && runuser -u postgres -- "$@"); }
server_pid() { vessory_pidfile_process "$pidfile" "$config"; }
running() { server_pid >/dev/null; }

start() {
  if [ ! -x /usr/sbin/pgbouncer ] || ! id postgres >/dev/null 2>&1; then
    echo "55-pgbouncer: PgBouncer is not installed (scripts/install-packages.sh)" >&2
    return 1
  fi
  if [ ! -s "$passfile" ]; then
    echo "55-pgbouncer: no PostgreSQL password in $passfile (50-postgres.sh starts first)" >&2
    return 1
  fi
  vessory_server_dir pgbouncer postgres >/dev/null
  # The password goes in through a pipe, never on a command line.
  printf '"vessory" "%s"\n' "$(cat "$passfile")" | as_postgres sh -c "umask 077; cat >'$users'"
  as_postgres tee "$config" >/dev/null <<INI
[databases]
vessory = host=127.0.0.1 port=$pgport dbname=vessory pool_mode=transaction
vessory_session = host=127.0.0.1 port=$pgport dbname=vessory pool_mode=session

[pgbouncer]
listen_addr = 127.0.0.1
listen_port = $port
unix_socket_dir =
auth_type = scram-sha-256
auth_file = $users
pool_mode = transaction
default_pool_size = 4
server_idle_timeout = 1
max_client_conn = 200
server_reset_query = DISCARD ALL
logfile = $log
pidfile = $pidfile
INI
  # A pooler left running on another port (or for another server) restarts.
  if running; then stop; fi
  if vessory_port_answers "$port"; then
    echo "55-pgbouncer: port $port on 127.0.0.1 is taken by another program (another" \
      "clone's pooler?); choose a free one with VESSORY_PGBOUNCER_PORT. This clone's log: $log" >&2
    return 1
  fi
  if ! as_postgres /usr/sbin/pgbouncer -d -q "$config"; then
    echo "55-pgbouncer: the pooler did not start on 127.0.0.1:$port; its log, $log, ends:" >&2
    tail -n 5 "$log" 2>/dev/null | sed 's/^/  /' >&2
    return 1
  fi
  for _ in $(seq 50); do
    if vessory_port_answers "$port"; then
      echo "$port" >"$run/pgbouncer-port"
      echo "services: PgBouncer on 127.0.0.1:$port in front of PostgreSQL (log: $log)"
      return 0
    fi
    sleep 0.1
  done
  echo "55-pgbouncer: the pooler does not answer on 127.0.0.1:$port; its log, $log, ends:" >&2
  tail -n 5 "$log" 2>/dev/null | sed 's/^/  /' >&2
  return 1
}

stop() {
  local pid
  pid=$(server_pid) || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  restart) stop; start ;;
  *) echo "usage: $0 start|stop|restart" >&2; exit 2 ;;
esac
