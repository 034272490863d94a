#!/usr/bin/env bash
# checks.sh BUILD: checks of the scripts themselves, run by CTest after
# scripts/services.sh start:
# - parts.sh refuses a server that does not take the clone's password (as
#   another clone's server on the same port would be): a build tree whose
#   run folder names this clone's port with another password; and it looks
#   at the port the data source names, not the server's own record of it;
# - env.sh never lets the user's ODBC file (ODBCINI) be the system file;
# - a services start on a taken port fails, naming the port and the
#   server's log, and leaves nothing started; clean.sh removes the tree and
#   its servers' folder;
# - a signal that ends scripts/wine-run ends the Windows program it runs
#   (the demo ends its DDE server so).
# Exit 77 (skipped) when the PostgreSQL part is missing and allowed to be.
set -uo pipefail
build=$1
scripts=$(cd "$(dirname "$0")/.." && pwd)
export VESSORY_BUILD="$build"
. "$scripts/env.sh"
status=0
fail() { echo "FAILED: $*"; status=1; }
# Says that the check named $1 passed, when no check has failed so far.
passed() { [ $status -ne 0 ] || echo "$1: passed"; }

other=$(mktemp -d)
trap 'rm -rf "$other"' EXIT

# parts.sh and another clone's server; parts.sh and a data source naming
# another port than the server's (setup and services given different ports).
if bash "$scripts/parts.sh" postgres 2>/dev/null; then
  mkdir -p "$other/build/run"
  cp -r "$build/odbc" "$other/build/odbc"
  cp "$build/run/pg-port" "$other/build/run/pg-port"
  (umask 077; echo "not-this-clones-password" >"$other/build/run/pg-password")
  why=$(VESSORY_BUILD="$other/build" bash "$scripts/parts.sh" postgres 2>&1)
  rc=$?
  if [ $rc -ne 1 ]; then fail "parts.sh took a server refusing its password (exit $rc)"; fi
  grep -q "refuses this clone's password" <<<"$why" || fail "parts.sh said: $why"
  passed "parts.sh refuses another clone's server"
  cp "$build/run/pg-password" "$other/build/run/pg-password"
  port=$(cat "$build/run/pg-port")
  sed -i "s/^Port=$port\$/Port=1$port/" "$other/build/odbc/odbc.ini"
  why=$(VESSORY_BUILD="$other/build" bash "$scripts/parts.sh" postgres 2>&1)
  rc=$?
  if [ $rc -ne 1 ]; then fail "parts.sh took a server its data source does not name (exit $rc)"; fi
  grep -q "the data source VessoryPg names port 1$port" <<<"$why" || fail "parts.sh said: $why"
  passed "parts.sh looks at the port the data source names"
else
  skipped=1
  echo "parts.sh and another clone's server: not checked (no PostgreSQL server here)"
fi

# A start whose PostgreSQL port is taken (by this clone's server) fails
# naming the port and the log, and leaves no Xvfb behind; the clean command
# then removes that build tree's servers' folder.
if [ -z "${skipped:-}" ]; then
  taken=$(cat "$build/run/pg-port")
  why=$(VESSORY_BUILD="$other/taken" VESSORY_SERVERS= VESSORY_ALLOW_MISSING= \
    VESSORY_PG_PORT="$taken" bash "$scripts/services.sh" start 2>&1)
  rc=$?
  servers=$(VESSORY_BUILD="$other/taken" VESSORY_SERVERS= bash -c '. "$1/env.sh"; echo "$VESSORY_SERVERS"' \
    bash "$scripts")
  [ $rc -ne 0 ] || fail "a start on a taken port succeeded"
  grep -q "port $taken on 127.0.0.1 is taken" <<<"$why" || fail "a start on a taken port said: $why"
  grep -qF "$servers/postgres/server.log" <<<"$why" || fail "a failed start did not name its log: $why"
  if [ -s "$other/taken/run/xvfb.pid" ] && kill -0 "$(cat "$other/taken/run/xvfb.pid")" 2>/dev/null; then
    fail "a failed start left its Xvfb running"
  fi
  VESSORY_BUILD="$other/taken" VESSORY_SERVERS= bash "$scripts/clean.sh" >/dev/null 2>&1 ||
    fail "clean.sh failed"
  [ ! -e "$servers" ] && [ ! -e "$other/taken" ] || fail "clean.sh left $servers or the build tree"
  passed "a start on a taken port fails, naming it and the log, and leaves nothing started"
fi

# The user's ODBC file is never the system file setup writes anew: env.sh
# drops an ODBCINI that names it, and keeps any other.
for given in "$build/odbc/odbc.ini" "$other/mine.ini"; do
  left=$(ODBCINI="$given" VESSORY_BUILD="$build" bash -c '. "$1/env.sh"; echo "${ODBCINI-unset}"' \
    bash "$scripts")
  want=$given
  [ "$given" = "$build/odbc/odbc.ini" ] && want=unset
  [ "$left" = "$want" ] || fail "env.sh made ODBCINI=$given into $left"
done
passed "the user's ODBC file is never the system file"

# The process id of a child of process $1 (read from /proc: the field after
# the name in parentheses is the state, then the parent's id).
child_of() {
  local stat line fields
  for stat in /proc/[0-9]*/stat; do
    line=$(cat "$stat" 2>/dev/null) || continue
    read -r -a fields <<<"${line##*) }"
    if [ "${fields[1]}" = "$1" ]; then
      basename "$(dirname "$stat")"
      return
    fi
  done
}

# wine-run passes the signal on. The DDE server pumps until it is ended.
log="$other/ddeserver.log"
"$scripts/wine-run" "$build/bin/hollin_ddeserver.exe" --service VessoryScriptCheck \
  --topic T --log "$(vessory_winpath "$log")" >/dev/null 2>&1 &
runner=$!
for _ in $(seq 100); do
  grep -q '^ready' "$log" 2>/dev/null && break
  sleep 0.1
done
grep -q '^ready' "$log" 2>/dev/null || fail "the DDE server did not start"
program=$(child_of "$runner")
kill "$runner"
wait "$runner" 2>/dev/null
ended=
for _ in $(seq 100); do
  if [ -z "$program" ] || ! kill -0 "$program" 2>/dev/null; then ended=1; break; fi
  sleep 0.1
done
[ -n "$program" ] || fail "wine-run had no program as its child"
[ -n "$ended" ] || { fail "the program outlived wine-run"; kill -KILL "$program" 2>/dev/null; }
passed "a signal to wine-run ends its program"

if [ $status -eq 0 ] && [ -n "${skipped:-}" ] && vessory_missing_allowed postgres; then exit 77; fi
exit $status
