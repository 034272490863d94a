#!/usr/bin/env bash
# sablewick's part of the demo: statements through Execute and ReturnText on
# the embedded SQLite data source "VessoryDemo", a Connect, and the
# connection list. Each vessory.exe call is a process of its own, so the
# pool starts empty in each.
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

echo "== sablewick: Connect"
sw Connect "$limit" -- VessoryDemo "" ""

echo "== sablewick: ReturnText (columns by ' | ', rows by line feeds)"
sw ReturnText "$limit" -- VessoryDemo "" "" "select name, price from demo_fruit order by id" \
  "" " | " $'\n'

echo "== sablewick: ViewConnections (a process of its own: its table starts empty)"
sw ViewConnections | tr '\r' '\n'
