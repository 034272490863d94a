#!/usr/bin/env bash
# quillet's part of the demo: its procedures as the host reads them, a
# shortcut resolved, and script procedures run through the Script Control,
# one of which calls back into this host through its automation object
# "Vessory" (served by the vessory process itself with --serve, so the cell
# the script writes shows in this host's database).
set -euo pipefail
. "$(dirname "$0")/../env.sh"
cd "$VESSORY_ROOT"
run() { echo "\$ vessory $*"; scripts/wine-run build/bin/vessory.exe "$@" | tr -d '\r'; echo; }

echo "== quillet"
run list quillet.dll

lnk_dir="$VESSORY_BUILD/run"
scripts/wine-run build/bin/makeshortcut.exe "$(vessory_winpath "$lnk_dir/demo.lnk")" 'C:\Reports\2024\summary.txt'
run call quillet.dll resolveshortcutverb "$(vessory_winpath "$lnk_dir/demo.lnk")"

# The script calls run in one host process that serves its own automation
# object (--serve): the script's "Vessory" is this host, and the cell it
# writes shows in this host's database afterwards.
echo "\$ vessory call --serve: four callscript calls in one host process"
scripts/wine-run build/bin/vessory.exe call quillet.dll callscript --serve -- \
  'function greet(who, n) { return "Hello, " + who + " x" + n + " (" + arguments.length + " arguments)"; }' \
  JScript greet '@[world,3]' \
  :: quillet.dll callscript -- \
  $'Function Add(a, b)\r\n  Add = CInt(a) + CInt(b)\r\nEnd Function' \
  VBScript Add '@[40,2]' \
  :: quillet.dll callscript --show user.demo.note -- \
  'function remember(v) { Vessory.SetCell("user.demo.note", v); return "stored and read back: " + Vessory.GetCell("user.demo.note"); }' \
  JScript remember '@[from the script]' \
  :: quillet.dll callscript -- 'function f( {' JScript f '@[]' | tr -d '\r'
