#!/usr/bin/env bash
# tolvanedll: the prefix of the tests that run on the recording WebBrowser
# double (build/wineprefix-browser): a copy of the project's prefix in which
# the control's class is served by recording_browser.dll (HKCR only: Wine 8
# ignores HKCU\Software\Classes). The main prefix keeps Wine's own control
# for the smoke tests and the demo. Idempotent; quick when nothing changed.
set -euo pipefail
. "$(dirname "$0")/../env.sh"

prefix="$VESSORY_BUILD/wineprefix-browser"
dll="$VESSORY_BUILD/bin/recording_browser.dll"
marker="$prefix/.recording-browser"
if [ ! -f "$dll" ]; then
  echo "60-tolvanedll: $dll not built; the double's prefix is left as it is" >&2
  exit 0
fi
if [ -f "$marker" ] && [ "$(cat "$marker")" = "$dll" ]; then exit 0; fi

if [ ! -f "$prefix/system.reg" ]; then
  echo "making the Wine prefix $prefix"
  vessory_wineserver_save  # the main prefix's registry in its files before the copy
  rm -rf "$prefix"
  cp -a "$WINEPREFIX" "$prefix"
fi
export WINEPREFIX="$prefix"
clsid='HKCR\CLSID\{8856F961-340A-11D0-A96B-00C04FD705A2}'
winpath=$(vessory_winpath "$dll")
# The class name too: the copy may have been taken before the main prefix's
# server saved everything wineboot registered.
wine reg add 'HKCR\Shell.Explorer\CLSID' /ve /d '{8856F961-340A-11D0-A96B-00C04FD705A2}' /f >/dev/null 2>&1
wine reg add "$clsid\\InprocServer32" /ve /d "$winpath" /f >/dev/null 2>&1
wine reg add "$clsid\\InprocServer32" /v ThreadingModel /d Apartment /f >/dev/null 2>&1
# The main prefix's server may not have saved these yet when it was copied.
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
vessory_wineserver_settle
echo "$dll" >"$marker"
