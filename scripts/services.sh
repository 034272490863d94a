#!/usr/bin/env bash
# services.sh start|stop|running: the processes the demo and the tests need: an Xvfb
# on a free display, one wineserver kept alive for the whole run, and
# whatever scripts/services.d/*.sh start (the PostgreSQL server). Stops only
# what it started.
set -euo pipefail
. "$(dirname "$0")/env.sh"
run="$VESSORY_BUILD/run"
mkdir -p "$run"

start_xvfb() {
  if [ -f "$run/xvfb.pid" ] && kill -0 "$(cat "$run/xvfb.pid")" 2>/dev/null; then return; fi
  local n=90
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$run/xvfb.log" 2>&1 &
  echo $! >"$run/xvfb.pid"
  echo ":$n" >"$run/display"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
}

case "${1:-}" in
  running)
    [ -f "$run/xvfb.pid" ] && kill -0 "$(cat "$run/xvfb.pid")" 2>/dev/null
    ;;
  start)
    start_xvfb
    export DISPLAY=$(cat "$run/display")
    # One wineserver for the whole run; its system processes are started here
    # with no pipe of anybody's as their output.
    wineserver -w >/dev/null 2>&1 || true
    wineserver -p >/dev/null 2>&1 || true
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
    for hook in "$VESSORY_ROOT"/scripts/services.d/*.sh; do
      if [ -e "$hook" ]; then bash "$hook" start; fi
    done
    ;;
  stop)
    for hook in "$VESSORY_ROOT"/scripts/services.d/*.sh; do
      if [ -e "$hook" ]; then bash "$hook" stop || true; fi
    done
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    if [ -f "$run/xvfb.pid" ]; then
      kill "$(cat "$run/xvfb.pid")" 2>/dev/null || true
      rm -f "$run/xvfb.pid" "$run/display"
    fi
    ;;
  *) echo "usage: $0 start|stop|running" >&2; exit 2 ;;
esac
