#!/usr/bin/env bash
# services.sh start|stop|running: the processes the demo and the tests need: an Xvfb
# on a free display, one wineserver kept alive for the whole run, and
# whatever scripts/services.d/*.sh start (the PostgreSQL and MariaDB servers).
# Stops only what it started. A part that cannot start fails "start", unless
# VESSORY_ALLOW_MISSING names it (see scripts/parts.sh); a failed start ends
# what it had begun. Each part says in one line where it runs.
set -euo pipefail
. "$(dirname "$0")/env.sh"
run="$VESSORY_BUILD/run"
mkdir -p "$run"

# Whether display :N is taken: its lock or socket file, or its abstract
# socket, which is seen across chroots sharing the network.
display_taken() {
  [ -e "/tmp/.X11-unix/X$1" ] || [ -e "/tmp/.X$1-lock" ] ||
    grep -q "@/tmp/.X11-unix/X$1\$" /proc/net/unix 2>/dev/null
}

start_xvfb() {
  if vessory_xvfb_running; then return; fi
  local n=90 pid
  # Another run may take the same free display at the same time: try the next.
  for _ in $(seq 10); do
    while display_taken "$n"; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$run/xvfb.log" 2>&1 &
    pid=$!
    for _ in $(seq 50); do
      if [ -e "/tmp/.X11-unix/X$n" ]; then
        echo "$pid" >"$run/xvfb.pid"
        echo ":$n" >"$run/display"
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    n=$((n + 1))
  done
  echo "services.sh: Xvfb did not start (see $run/xvfb.log)" >&2
  vessory_missing_allowed xvfb
}

stop_xvfb() {
  if [ -f "$run/xvfb.pid" ]; then
    kill "$(cat "$run/xvfb.pid")" 2>/dev/null || true
    rm -f "$run/xvfb.pid" "$run/display"
  fi
}

stop_all() {
  for hook in "$VESSORY_ROOT"/scripts/services.d/*.sh; do
    if [ -e "$hook" ]; then bash "$hook" stop || true; fi
  done
  vessory_wineserver_end
  rm -f "$run/wineserver-prefix"
  stop_xvfb
}

case "${1:-}" in
  running)
    vessory_xvfb_running
    ;;
  xvfb)
    # Only the display (setup.sh: making prefixes wants no persistent wineserver).
    rm -f "$run/wineserver-prefix"
    start_xvfb
    ;;
  xvfb-stop)
    stop_xvfb
    ;;
  start)
    # What this start begins, it ends again when a part fails: no Xvfb or
    # wineserver is left behind a failed start. Services that ran before
    # are not this start's to stop.
    if ! vessory_xvfb_running; then trap 'stop_all' EXIT; fi
    start_xvfb
    if [ -f "$run/display" ]; then export DISPLAY=$(cat "$run/display"); fi
    echo "services: Xvfb on ${DISPLAY:-no display}, one wineserver for $WINEPREFIX"
    # One wineserver for the whole run (after any other of the prefix ended).
    vessory_wineserver_settle
    vessory_wineserver_persist
    # A hook's part is its name: 50-postgres.sh starts "postgres".
    for hook in "$VESSORY_ROOT"/scripts/services.d/*.sh; do
      [ -e "$hook" ] || continue
      part=$(basename "$hook" .sh)
      part=${part#*-}
      if ! bash "$hook" start; then
        if ! vessory_missing_allowed "$part"; then
          echo "services.sh: $part did not start (above); stopping what this start began" >&2
          exit 1
        fi
        echo "services.sh: going on without $part, as VESSORY_ALLOW_MISSING asks" >&2
      fi
    done
    trap - EXIT
    ;;
  stop)
    stop_all
    ;;
  *) echo "usage: $0 start|stop|running|xvfb|xvfb-stop" >&2; exit 2 ;;
esac
