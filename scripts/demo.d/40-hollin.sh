#!/usr/bin/env bash
# hollin: a DDE request to a running program. Starts the tests' recording
# DDE server as that program, has the vessory command line call DDEExecute,
# shows the instance number left in the database and what the server
# received, and ends the server.
set -euo pipefail
here=$(dirname "$0")
. "$here/../env.sh"
bin="$VESSORY_BUILD/bin"
run="$VESSORY_BUILD/run"
mkdir -p "$run"

service=VessoryDemoBrowser
topic=WWW_OpenURL
item='http://example.invalid/vessory?demo=1'
log="$run/hollin-demo.log"
rm -f "$log"

echo "== hollin"
# wine-run passes the signal that ends it on to the server.
"$here/../wine-run" "$bin/hollin_ddeserver.exe" --service "$service" --topic "$topic" \
  --log "$(vessory_winpath "$log")" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q '^ready' "$log" 2>/dev/null && break
  kill -0 "$server" 2>/dev/null || { echo "the DDE server did not start" >&2; exit 1; }
  sleep 0.1
done

vessory_step "DDEExecute: one DDE request, the item \"$item\","
vessory_step "to the service $service, topic $topic (a recording server). The answer is the"
vessory_step "one-letter text \"L\" whenever the request was tried, whether or not a server answered;"
vessory_step "--show prints the DDE instance number hollin left in the database"
"$here/../wine-run" "$bin/vessory.exe" call hollin.dll DDEExecute "$service" "$topic" "$item" \
  --show user.webBrowser.ddeInst | tr -d '\r'

vessory_step "what the server received: the conversation on the topic, the request for the item"
vessory_step "(clipboard format 1, text), and the end of the conversation"
grep -v '^ready' "$log" | sed 's/^/   /'
