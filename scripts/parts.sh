#!/usr/bin/env bash
# parts.sh PART|all: whether a part the tests stand on is there and working,
# after scripts/services.sh start: xvfb (the display), sqlite (the 32-bit
# driver), postgres and mariadb (the 32-bit driver, and the project's server
# on the port its data source names, VessoryPg's or VessoryMaria's, taking
# this clone's generated password: another clone's server on the port is not
# this clone's), pgbouncer (the project's pooler in front of that PostgreSQL
# server, on the port VessoryPgBouncer names, letting the same user in).
# Exit 0 when every part
# asked for is there; otherwise one line per missing part on stderr, and
# exit 77 when VESSORY_ALLOW_MISSING names every missing part (the tests on
# it then skip, and CTest counts the part's check as skipped), 1 when not.
set -uo pipefail
. "$(dirname "$0")/env.sh"

run="$VESSORY_BUILD/run"
drivers=$vessory_odbc_drivers
# Client option files holding a password live here, readable by the owner
# only, and go when the check ends.
private=$(mktemp -d)
trap 'rm -rf "$private"' EXIT

# Whether the PostgreSQL server on 127.0.0.1:$1 lets the user vessory in to
# the database vessory with the password in file $2.
postgres_login() {
  local psql
  psql="$(vessory_pgbin)/psql"
  [ -x "$psql" ] || psql=$(command -v psql) || return 1
  (umask 077; printf '127.0.0.1:%s:vessory:vessory:%s\n' "$1" "$(sed 's/[\\:]/\\&/g' "$2")" \
    >"$private/pgpass")
  PGPASSFILE="$private/pgpass" PGCONNECT_TIMEOUT=5 "$psql" -w -X -h 127.0.0.1 -p "$1" \
    -U vessory -d vessory -tAc 'select 1' 2>/dev/null | grep -qx 1
}

# The same for the MariaDB server on 127.0.0.1:$1.
mariadb_login() {
  command -v mariadb >/dev/null || return 1
  (umask 077; printf '[client]\nuser=vessory\npassword="%s"\nhost=127.0.0.1\nport=%s\nprotocol=tcp\n' \
    "$(cat "$2")" "$1" >"$private/client.cnf")
  mariadb --defaults-file="$private/client.cnf" --connect-timeout=5 -NBe 'select 1' vessory \
    2>/dev/null | grep -qx 1
}

# Prints why PART is not usable; nothing when it is.
why_missing() {
  case "$1" in
    xvfb)
      if ! vessory_xvfb_running; then
        echo "no Xvfb running (scripts/services.sh start)"
      fi
      ;;
    sqlite)
      [ -e "$drivers/libsqlite3odbc.so" ] || echo "the 32-bit SQLite ODBC driver ($drivers/libsqlite3odbc.so)"
      ;;
    postgres | mariadb)
      local name driver passfile portfile source variable port log
      if [ "$1" = postgres ]; then
        name=PostgreSQL driver=psqlodbcw.so passfile=pg-password portfile=pg-port
        source=VessoryPg variable=VESSORY_PG_PORT
      else
        name=MariaDB driver=libmaodbc.so passfile=mariadb-password portfile=mariadb-port
        source=VessoryMaria variable=VESSORY_MARIADB_PORT
      fi
      log="$VESSORY_SERVERS/$1/server.log"
      # The server the tests meet is the one their data source names.
      port=$(vessory_source_value "$source" port)
      if [ ! -e "$drivers/$driver" ]; then
        echo "the 32-bit $name ODBC driver ($drivers/$driver)"
      elif [ -z "$port" ]; then
        echo "the data source $source (not defined, or without a port: scripts/setup.sh defines it)"
      elif [ ! -s "$run/$passfile" ] || [ ! -s "$run/$portfile" ]; then
        echo "the project's $name server (not started: no build/run/$passfile or build/run/$portfile)"
      elif [ "$(cat "$run/$portfile")" != "$port" ]; then
        echo "the project's $name server (it listens on 127.0.0.1:$(cat "$run/$portfile"), the" \
          "data source $source names port $port: give scripts/setup.sh and scripts/services.sh" \
          "the same $variable)"
      else
        if ! vessory_port_answers "$port"; then
          echo "the project's $name server (nothing answers on 127.0.0.1:$port; its log: $log)"
        elif ! "$1_login" "$port" "$run/$passfile"; then
          echo "the project's $name server (the server on 127.0.0.1:$port refuses this clone's" \
            "password: another clone's server?; this clone's server log: $log)"
        fi
      fi
      ;;
    pgbouncer)
      local log="$VESSORY_SERVERS/pgbouncer/pgbouncer.log" port
      port=$(vessory_source_value VessoryPgBouncer port)
      if [ -z "$port" ]; then
        echo "the data source VessoryPgBouncer (not defined, or without a port: scripts/setup.sh defines it)"
      elif [ ! -s "$run/pgbouncer-port" ] || [ ! -s "$run/pg-password" ]; then
        echo "the project's PgBouncer (not started: no build/run/pgbouncer-port or build/run/pg-password)"
      elif [ "$(cat "$run/pgbouncer-port")" != "$port" ]; then
        echo "the project's PgBouncer (it listens on 127.0.0.1:$(cat "$run/pgbouncer-port"), the" \
          "data source VessoryPgBouncer names port $port: give scripts/setup.sh and" \
          "scripts/services.sh the same VESSORY_PGBOUNCER_PORT)"
      elif ! vessory_port_answers "$port"; then
        echo "the project's PgBouncer (nothing answers on 127.0.0.1:$port; its log: $log)"
      elif ! postgres_login "$port" "$run/pg-password"; then
        echo "the project's PgBouncer (127.0.0.1:$port does not let this clone's user in to" \
          "PostgreSQL; its log: $log)"
      fi
      ;;
    *) echo "unknown part $1"; return 2 ;;
  esac
}

parts=("$@")
if [ ${#parts[@]} -eq 0 ] || [ "${parts[0]}" = all ]; then parts=(xvfb sqlite postgres mariadb pgbouncer); fi
status=0
for part in "${parts[@]}"; do
  why=$(why_missing "$part")
  [ -z "$why" ] && continue
  if vessory_missing_allowed "$part"; then
    echo "missing, skipped as VESSORY_ALLOW_MISSING asks: $part: $why" >&2
    [ $status -eq 0 ] && status=77
  else
    echo "missing: $part: $why (VESSORY_ALLOW_MISSING=$part skips its tests)" >&2
    status=1
  fi
done
exit $status
