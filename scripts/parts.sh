#!/usr/bin/env bash
# parts.sh PART|all: whether a part the tests stand on is there and working,
# after scripts/services.sh start: xvfb (the display), sqlite (the 32-bit
# driver), postgres and mariadb (the 32-bit driver, the project's server
# answering on its port, the generated password). Exit 0 when every part
# asked for is there; otherwise one line per missing part on stderr, and
# exit 77 when VESSORY_ALLOW_MISSING names every missing part (the tests on
# it then skip, and CTest counts the part's check as skipped), 1 when not.
set -uo pipefail
. "$(dirname "$0")/env.sh"

run="$VESSORY_BUILD/run"
drivers=$vessory_odbc_drivers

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
      local name driver passfile portfile
      if [ "$1" = postgres ]; then
        name=PostgreSQL driver=psqlodbcw.so passfile=pg-password portfile=pg-port
      else
        name=MariaDB driver=libmaodbc.so passfile=mariadb-password portfile=mariadb-port
      fi
      if [ ! -e "$drivers/$driver" ]; then
        echo "the 32-bit $name ODBC driver ($drivers/$driver)"
      elif [ ! -s "$run/$passfile" ] || [ ! -s "$run/$portfile" ]; then
        echo "the project's $name server (not started: no build/run/$passfile or build/run/$portfile)"
      elif ! (exec 3<>"/dev/tcp/127.0.0.1/$(cat "$run/$portfile")") 2>/dev/null; then
        echo "the project's $name server (nothing answers on 127.0.0.1:$(cat "$run/$portfile"))"
      fi
      ;;
    *) echo "unknown part $1"; return 2 ;;
  esac
}

parts=("$@")
if [ ${#parts[@]} -eq 0 ] || [ "${parts[0]}" = all ]; then parts=(xvfb sqlite postgres mariadb); fi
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
