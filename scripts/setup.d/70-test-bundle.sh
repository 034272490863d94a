#!/usr/bin/env bash
# The test bundle's check (tests/bundle/check_bundle.sh) runs the installed
# bundle as a user's machine has it: in a copy of a Wine prefix nothing was
# registered in (build/wineprefix-fresh), so run-tests.cmd must register
# everything the programs need itself. Only the virtual desktop is set, as in
# the project's prefix (windows close at once). Made once; kept as it is.
set -euo pipefail
. "$(dirname "$0")/../env.sh"

export WINEPREFIX="$VESSORY_BUILD/wineprefix-fresh"
[ -f "$WINEPREFIX/.fresh" ] && exit 0
echo "making the Wine prefix $WINEPREFIX"
rm -rf "$WINEPREFIX"
WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" wineboot -i >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
vessory_wineserver_end  # its registry in its files, for the copies
touch "$WINEPREFIX/.fresh"
