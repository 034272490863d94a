#!/usr/bin/env bash
# quillet's part of the demo: its procedures as the host reads them, a
# shortcut resolved, and script procedures run through the Script Control,
# one of which calls back into a host through the automation object
# "Vessory" (here the registered local server, which has a host of its own).
set -euo pipefail
. "$(dirname "$0")/../env.sh"
cd "$VESSORY_ROOT"
run() { echo "\$ vessory $*"; scripts/wine-run build/bin/vessory.exe "$@" | tr -d '\r'; echo; }

echo "== quillet"
run list quillet.dll

lnk_dir="$VESSORY_BUILD/run"
scripts/wine-run build/bin/makeshortcut.exe "Z:${lnk_dir//\//\\}\\demo.lnk" 'C:\Reports\2024\summary.txt'
run call quillet.dll resolveshortcutverb "Z:${lnk_dir//\//\\}\\demo.lnk"

run call quillet.dll callscript \
  'function greet(who, n) { return "Hello, " + who + " x" + n + " (" + arguments.length + " arguments)"; }' \
  JScript greet '@[world,3]'
run call quillet.dll callscript \
  $'Function Add(a, b)\r\n  Add = CInt(a) + CInt(b)\r\nEnd Function' \
  VBScript Add '@[40,2]'
run call quillet.dll callscript \
  'function remember(v) { Vessory.SetCell("user.demo.note", v); return "stored and read back: " + Vessory.GetCell("user.demo.note"); }' \
  JScript remember '@[from the script]'
run call quillet.dll callscript 'function f( {' JScript f '@[]'
