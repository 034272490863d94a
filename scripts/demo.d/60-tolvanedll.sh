#!/usr/bin/env bash
# tolvanedll: the host's browser window (vessorybrowser.exe) with Wine's own
# WebBrowser control, on the display of scripts/services.sh; a screenshot of
# the screen goes to build/browser-window.png, then the window closes itself.
set -euo pipefail
. "$(dirname "$0")/../env.sh"

exe="$VESSORY_BUILD/bin/vessorybrowser.exe"
shot="$VESSORY_BUILD/browser-window.png"
start="${TOLVANE_DEMO_ADDRESS:-c:\\}"
echo "== tolvanedll: browser window on $start"
wine "$exe" --close-after 12 "$start" &
browser=$!
# The window is up within a second or two; give the control time to draw.
sleep 6
if command -v import >/dev/null; then
  import -display "$DISPLAY" -window root "$shot" && echo "screenshot: $shot"
else
  echo "imagemagick's import is missing: no screenshot" >&2
fi
wait "$browser" && echo "browser window closed"
