#!/usr/bin/env bash
# quillet's registrations in the project's Wine prefix (HKCR: Wine ignores
# HKCU\Software\Classes):
# - the host's automation server "Tarnwell.Vessory.Server2" with its local
#   server executable, for scripts run when no host process serves it;
# - shellrecorder.exe as the command of the shell verbs the tests use, so a
#   verb starts nothing but a program that logs its command line and exits
#   (log: %VESSORY_RECORDER_LOG%, default shellrecorder.log beside it):
#   Folder explore and find, Directory find, and "print" for files *.qltprint.
# One regedit run; idempotent.
set -euo pipefail
. "$(dirname "$0")/../env.sh"

bin="$VESSORY_BUILD/bin"
# The server path is written quoted below: unquoted, a path with spaces is
# tried cut at each space first.
server=$(vessory_winpath "$bin/vessory_automation_server.exe")
server=${server//\\/\\\\}  # doubled backslashes for .reg
recorder=$(vessory_winpath "$bin/shellrecorder.exe")
recorder=${recorder//\\/\\\\}
clsid='{6D3B7A2E-41C8-4F0B-9E5A-2C71D0B4A913}'

reg="$VESSORY_BUILD/run/quillet.reg"
mkdir -p "$(dirname "$reg")"
cat >"$reg" <<REG
REGEDIT4

[HKEY_CLASSES_ROOT\\Tarnwell.Vessory.Server2]
@="Vessory automation server"

[HKEY_CLASSES_ROOT\\Tarnwell.Vessory.Server2\\CLSID]
@="$clsid"

[HKEY_CLASSES_ROOT\\CLSID\\$clsid]
@="Vessory automation server"

[HKEY_CLASSES_ROOT\\CLSID\\$clsid\\ProgID]
@="Tarnwell.Vessory.Server2"

[HKEY_CLASSES_ROOT\\CLSID\\$clsid\\LocalServer32]
@="\\"$server\\""

$(vessory_recorder_verbs_reg "$bin/shellrecorder.exe")

[HKEY_CLASSES_ROOT\\.qltprint]
@="quillet.printtest"

[HKEY_CLASSES_ROOT\\quillet.printtest\\shell\\print\\command]
@="\\"$recorder\\" print \\"%1\\""
REG
wine regedit /S "$(vessory_winpath "$reg")" >/dev/null 2>&1
