# Sourced by every script: where the build, the Wine prefix and the ODBC
# configuration live. Nothing outside the build tree is touched.
VESSORY_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
: "${VESSORY_BUILD:=$VESSORY_ROOT/build}"
export VESSORY_ROOT VESSORY_BUILD
export WINEPREFIX="${VESSORY_WINEPREFIX:-$VESSORY_BUILD/wineprefix}"
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
# No desktop menu entries for anything the tests start.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winemenubuilder.exe=d}"
# unixODBC (behind Wine's odbc32) reads its driver and data source lists here.
export ODBCSYSINI="$VESSORY_BUILD/odbc"
export ODBCINI="$VESSORY_BUILD/odbc/odbc.ini"
# The display of the Xvfb that scripts/services.sh started, unless one is set.
if [ -z "${DISPLAY:-}" ] && [ -f "$VESSORY_BUILD/run/display" ]; then
  DISPLAY=$(cat "$VESSORY_BUILD/run/display")
  export DISPLAY
fi

# Waits for the prefix's wineserver to end (it saves the registry then), but
# not for ever: a persistent server started by scripts/services.sh never ends.
vessory_wineserver_settle() { timeout 20 wineserver -w >/dev/null 2>&1 || true; }
