#!/usr/bin/env bash
# 60-mariadb.sh start|stop|restart|freeze|thaw: a MariaDB server of the project's own,
# listening on 127.0.0.1 only at the clone's port (env.sh) with a socket
# of its own, for sablewick's MariaDB tests. Its files belong to the mysql
# system user and live in $VESSORY_SERVERS/mariadb (see env.sh), outside the
# build tree. Nothing of the system's configuration is read (--no-defaults),
# so a packaged server on the machine is neither used nor disturbed.
# The user "vessory" owns the database "vessory"; its password is generated
# once into build/run/mariadb-password (mode 600), given to the server on
# stdin, never printed or put on a command line. The port goes to
# build/run/mariadb-port. The server's root is reachable over the socket
# only, by the system's root.
set -euo pipefail
. "$(dirname "$0")/../env.sh"

home="$VESSORY_SERVERS/mariadb"
data="$home/data"
socket="$home/mariadb.sock"
pidfile="$home/mariadb.pid"
log="$home/server.log"
run="$VESSORY_BUILD/run"
port=$vessory_mariadb_port
passfile="$run/mariadb-password"

as_root() { mariadb --no-defaults --protocol=socket -S "$socket" -u root "$@"; }
# The pid of this data directory's server when it runs.
server_pid() { vessory_pidfile_process "$pidfile" "--datadir=$data"; }
running() { server_pid >/dev/null; }

start() {
  if [ ! -x /usr/sbin/mariadbd ]; then
    echo "60-mariadb: MariaDB is not installed (scripts/install-packages.sh)" >&2
    return 1
  fi
  vessory_password_file "$passfile"
  vessory_server_dir mariadb mysql >/dev/null
  if [ ! -d "$data/mysql" ]; then
    rm -rf "$data"
    mariadb-install-db --no-defaults --user=mysql --datadir="$data" \
      --auth-root-authentication-method=socket --skip-test-db >"$home/install.log" 2>&1 || {
      echo "60-mariadb: making the data directory failed; see $home/install.log" >&2
      return 1
    }
  fi
  # A server left running on another port (VESSORY_MARIADB_PORT changed) is restarted.
  if running && [ "$(as_root -NBe 'select @@port' 2>/dev/null)" != "$port" ]; then
    stop
  fi
  if ! running; then
    if vessory_port_answers "$port"; then
      echo "60-mariadb: port $port on 127.0.0.1 is taken by another program (another" \
        "clone's server?); choose a free one with VESSORY_MARIADB_PORT. This clone's server log: $log" >&2
      return 1
    fi
    rm -f "$pidfile"  # stale
    # Its own session, and no pipe of the caller's: it outlives this script.
    setsid /usr/sbin/mariadbd --no-defaults --user=mysql --datadir="$data" \
      --socket="$socket" --pid-file="$pidfile" --log-error="$log" \
      --bind-address=127.0.0.1 --port="$port" --skip-name-resolve \
      --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
      --innodb-buffer-pool-size=64M --innodb-flush-log-at-trx-commit=2 \
      --max-connections=200 </dev/null >/dev/null 2>&1 &
    # setsid, not a group leader here, runs the server in its own process.
    local server=$! ok=
    for _ in $(seq 300); do
      if as_root -e 'select 1' >/dev/null 2>&1; then ok=1; break; fi
      sleep 0.1
    done
    if [ -z "$ok" ]; then
      kill "$server" 2>/dev/null || true
      echo "60-mariadb: the server did not start on 127.0.0.1:$port; its log, $log, ends:" >&2
      tail -n 5 "$log" 2>/dev/null | sed 's/^/  /' >&2
      return 1
    fi
  fi
  # The password goes in on stdin, never on a command line.
  {
    printf "SET @pw = '%s';\n" "$(cat "$passfile")"
    cat <<'SQL'
CREATE DATABASE IF NOT EXISTS vessory;
CREATE USER IF NOT EXISTS 'vessory'@'127.0.0.1';
SET @sql = CONCAT('ALTER USER ''vessory''@''127.0.0.1'' IDENTIFIED BY ', QUOTE(@pw));
PREPARE s FROM @sql;
EXECUTE s;
DEALLOCATE PREPARE s;
GRANT ALL ON vessory.* TO 'vessory'@'127.0.0.1';
SQL
  } | as_root >/dev/null
  echo "$port" >"$run/mariadb-port"
  echo "services: MariaDB on 127.0.0.1:$port (log: $log)"
}

stop() {
  local pid
  pid=$(server_pid) || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  echo "60-mariadb: the server (pid $pid) did not stop within 30 s" >&2
  return 1
}

# freeze / thaw: SIGSTOP / SIGCONT to the server, which then holds its
# connections and answers nothing (a frozen host, as tests need it).
case "${1:-}" in
  start) start ;;
  stop) stop ;;
  restart) stop; start ;;
  freeze) kill -STOP "$(server_pid)" ;;
  thaw) kill -CONT "$(server_pid)" ;;
  *) echo "usage: $0 start|stop|restart|freeze|thaw" >&2; exit 2 ;;
esac
