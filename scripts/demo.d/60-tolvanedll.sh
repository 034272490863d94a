#!/usr/bin/env bash
# tolvanedll: the host's browser window (vessorybrowser.exe) with Wine's own
# WebBrowser control, on the display of scripts/services.sh: it starts on a
# folder, navigates to another, goes back and forward; a screenshot of the
# screen goes to build/browser-window.png and the window's event log (what
# tolvanedll set on the host's window) is printed beside it; then the window
# closes itself.
set -euo pipefail
. "$(dirname "$0")/../env.sh"

exe="$VESSORY_BUILD/bin/vessorybrowser.exe"
shot="$VESSORY_BUILD/browser-window.png"
events="$VESSORY_BUILD/run/browser-events.log"
start="${TOLVANE_DEMO_ADDRESS:-c:\\}"
rm -f "$events"
echo "== tolvanedll"
vessory_step "the host's browser window with tolvanedll and Wine's WebBrowser control: it starts on"
vessory_step "$start, navigates to c:\\windows, then goes back and forward (a step each 2 s)"
wine "$exe" --close-after 10 --event-log "$(vessory_winpath "$events")" \
  --then 'c:\windows' --then back --then forward "$start" &
browser=$!
trap 'kill "$browser" 2>/dev/null || true' EXIT
# The window is up within a second or two; the steps run at 2, 4 and 6 s.
sleep 7
if command -v import >/dev/null; then
  import -display "$DISPLAY" -window root "$shot" && echo "   screenshot: $shot"
else
  echo "imagemagick's import is missing: no screenshot" >&2
fi
wait "$browser" && echo "   browser window closed"
trap - EXIT
vessory_step "the window's event log: the navigations the host asked for, the page titles and status"
vessory_step "texts tolvanedll set, and the Back/Forward states it gave the menu. Wine has no HTML"
vessory_step "engine here: no page loads, so no title comes, the status texts are empty and the"
vessory_step "history stays empty (Back and Forward disabled)"
# Repeated lines are folded into one, with their count.
awk '$0 == last { n++; next }
     { if (NR > 1) print "   " last (n > 1 ? "  (" n " times)" : ""); last = $0; n = 1 }
     END { if (NR) print "   " last (n > 1 ? "  (" n " times)" : "") }' "$events"
