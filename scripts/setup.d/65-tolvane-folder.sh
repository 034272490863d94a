#!/usr/bin/env bash
# tolvanedll's folder request tests: their own prefix (build/wineprefix-folder),
# since they write the shell's folder DDE keys under HKCR. It is a copy of the
# double's prefix (60-tolvanedll.sh) in which shellrecorder.exe is the command
# of the Folder explore and find verbs and of Directory find: the shell verbs
# the tests run start nothing but a program that logs its command line
# (%VESSORY_RECORDER_LOG%). Without a command Wine's ShellExecuteExA would
# block on a modal box. Idempotent; quick when nothing changed.
set -euo pipefail
. "$(dirname "$0")/../env.sh"

source_prefix="$VESSORY_BUILD/wineprefix-browser"
prefix="$VESSORY_BUILD/wineprefix-folder"
marker="$prefix/.tolvane-folder"
recorder="$VESSORY_BUILD/bin/shellrecorder.exe"
if [ ! -f "$source_prefix/.recording-browser" ] || [ ! -f "$recorder" ]; then
  echo "65-tolvane-folder: the double's prefix or $recorder is missing; $prefix is left as it is" >&2
  exit 0
fi
want="$(cat "$source_prefix/.recording-browser") $recorder"
if [ -f "$marker" ] && [ "$(cat "$marker")" = "$want" ]; then exit 0; fi

echo "making the Wine prefix $prefix"
WINEPREFIX="$source_prefix" vessory_wineserver_save  # its registry in its files before the copy
rm -rf "$prefix"
cp -a "$source_prefix" "$prefix"
rm -f "$prefix/.recording-browser"
export WINEPREFIX="$prefix"

reg="$VESSORY_BUILD/run/tolvane-folder.reg"
mkdir -p "$(dirname "$reg")"
{ printf 'REGEDIT4\n\n'; vessory_recorder_verbs_reg "$recorder"; } >"$reg"
wine regedit /S "$(vessory_winpath "$reg")" >/dev/null 2>&1
vessory_wineserver_settle
echo "$want" >"$marker"
