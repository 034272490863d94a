#!/usr/bin/env bash
# sablewick's part of the demo: statements through Execute and ReturnText on
# the embedded SQLite data source "VessoryDemo", a Connect, and the
# connection list. The last three calls run in one vessory.exe process
# ("::" between them), so the listing shows the connection Connect pooled.
# Results are shown as aligned tables (scripts/demo-table.awk).
set -euo pipefail
. "$(dirname "$0")/../env.sh"
bin="$VESSORY_BUILD/bin"
table="$VESSORY_ROOT/scripts/demo-table.awk"
limit=--set=user.prefs_odbc.datasources.VessoryDemo.maxConnections=long:2
sw() { "$VESSORY_ROOT/scripts/wine-run" "$bin/vessory.exe" call sablewick.dll "$@"; }

echo "== sablewick"
vessory_step "Execute on VessoryDemo (SQLite): a table made and filled; the pool setting"
vessory_step ".maxConnections comes from the host database (--set)"
sw Execute "$limit" -- VessoryDemo "" "" \
  "create table if not exists demo_fruit (id integer primary key, name varchar(20), price real)" \
  lists "" "" >/dev/null
sw Execute "$limit" -- VessoryDemo "" "" \
  "insert into demo_fruit (id, name, price) select 1, 'apple', 0.5 union all select 2, 'pear', 0.75 union all select 3, 'plum', NULL where not exists (select 1 from demo_fruit)" \
  lists "" "" >/dev/null
vessory_step "Execute ... records: one host record per row, one text item per column (NULL as \"NULL\")"
sw Execute "$limit" -- VessoryDemo "" "" "select id, name, price from demo_fruit order by id" \
  records "" "" | tr -d '\r' | awk -f "$table"

vessory_step "in one host process: Connect pools a connection (true), ReturnText gives the rows as"
vessory_step "one text (columns split by a tab, rows by a carriage return, as asked), and"
vessory_step "ViewConnections lists the pool's 16 slots, the pooled connection among them"
sw Connect "$limit" -- VessoryDemo "" "" \
  :: sablewick.dll ReturnText -- VessoryDemo "" "" "select name, price from demo_fruit order by id" \
  "" $'\t' $'\r' \
  :: sablewick.dll ViewConnections >"$VESSORY_BUILD/run/sablewick-demo.out"
# The three results, one per line; carriage returns inside a result split
# its lines. ReturnText's rows become a table; ViewConnections's free slots
# are folded into one line.
{
  sed -n 1p "$VESSORY_BUILD/run/sablewick-demo.out" | tr -d '\r' | sed 's/^/   Connect: /'
  sed -n 2p "$VESSORY_BUILD/run/sablewick-demo.out" | tr '\r' '\n' | sed '/^$/d' |
    awk -v tabs=1 -f "$table"
  sed -n '3,$p' "$VESSORY_BUILD/run/sablewick-demo.out" | tr -d '\n' | tr '\r' '\n' | sed '/^$/d' |
    awk '/^[0-9]+\. --$/ { if (!first) first = $1; last = $1; next }
         { print "   " $0 }
         END { if (first) printf "   %s to %s --  (free)\n", first, last }'
}
