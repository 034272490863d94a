#!/usr/bin/env bash
# sablewick's part of the demo: statements through Execute and ReturnText on
# the embedded SQLite data source "VessoryDemo", a Connect, and the
# connection list. The last three calls run in one vessory.exe process
# ("::" between them), so the listing shows the connection Connect pooled.
set -euo pipefail
. "$(dirname "$0")/../env.sh"
cd "$VESSORY_ROOT"

limit=--set=user.prefs_odbc.datasources.VessoryDemo.maxConnections=long:2
sw() { scripts/wine-run build/bin/vessory.exe call sablewick.dll "$@"; }

echo "== sablewick: Execute on VessoryDemo"
sw Execute "$limit" -- VessoryDemo "" "" \
  "create table if not exists demo_fruit (id integer primary key, name varchar(20), price real)" \
  lists "" "" >/dev/null
sw Execute "$limit" -- VessoryDemo "" "" \
  "insert into demo_fruit (id, name, price) select 1, 'apple', 0.5 union all select 2, 'pear', 0.75 union all select 3, 'plum', NULL where not exists (select 1 from demo_fruit)" \
  lists "" "" >/dev/null
sw Execute "$limit" -- VessoryDemo "" "" "select id, name, price from demo_fruit order by id" \
  records "" ""

echo "== sablewick: Connect, ReturnText and ViewConnections in one host process"
echo "   (ReturnText: columns by ' | ', rows by carriage returns, shown as lines)"
sw Connect "$limit" -- VessoryDemo "" "" \
  :: sablewick.dll ReturnText -- VessoryDemo "" "" "select name, price from demo_fruit order by id" \
  "" " | " $'\r' \
  :: sablewick.dll ViewConnections | tr '\r' '\n'
