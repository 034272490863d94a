#!/usr/bin/env bash
# quillet's part of the demo: its procedures as the host reads them, a
# shortcut resolved, and script procedures run through the Script Control,
# one of which calls back into this host through its automation object
# "Vessory" (served by the vessory process itself with --serve, so the cell
# the script writes shows in this host's database), and one that fails.
set -euo pipefail
. "$(dirname "$0")/../env.sh"
bin="$VESSORY_BUILD/bin"
# Runs the vessory command line.
vessory() { "$VESSORY_ROOT/scripts/wine-run" "$bin/vessory.exe" "$@" | tr -d '\r'; }

echo "== quillet"
vessory_step "its procedures as the host reads them from the PROCINFO resource: letters (the"
vessory_step "result's kind first, then one per parameter: S text, L list, I integer), name, caption"
vessory list quillet.dll

lnk="$VESSORY_BUILD/run/demo.lnk"
"$VESSORY_ROOT/scripts/wine-run" "$bin/makeshortcut.exe" "$(vessory_winpath "$lnk")" \
  'C:\Reports\2024\summary.txt'
vessory_step "resolveshortcutverb: the target of a shortcut made for the demo"
vessory call quillet.dll resolveshortcutverb "$(vessory_winpath "$lnk")"

# In one host process that serves its own automation object (--serve), so
# that the third script's "Vessory" is this host. Not the first call: on a
# fresh prefix, a first call of the serving process was seen to reach the
# registered server instead (Wine's COM, checked on the fresh-machine run).
vessory_step "callscript, three calls in one host process (\"::\" between them), answering in turn:"
vessory_step "1. a JScript function, its arguments given as a host list; 2. the same in VBScript;"
vessory_step "3. a script that writes and reads a cell of this host through \"Vessory\" (--serve: the"
vessory_step "host serves its own automation object), and the cell as the host has it (--show)"
vessory call quillet.dll callscript --serve -- \
  'function greet(who, n) { return "Hello, " + who + " x" + n + " (" + arguments.length + " arguments)"; }' \
  JScript greet '@[world,3]' \
  :: quillet.dll callscript -- \
  $'Function Add(a, b)\r\n  Add = CInt(a) + CInt(b)\r\nEnd Function' VBScript Add '@[40,2]' \
  :: quillet.dll callscript --show user.demo.note -- \
  'function remember(v) { Vessory.SetCell("user.demo.note", v); return "stored and read back: " + Vessory.GetCell("user.demo.note"); }' \
  JScript remember '@[from the script]'

vessory_step "callscript with a deliberate syntax error: a failure comes back as text ending"
vessory_step "\"COM ERROR!\" (0x800A03EE is JScript's \"Expected ')'\"), and the call still answers true"
vessory call quillet.dll callscript -- 'function f( {' JScript f '@[]'
