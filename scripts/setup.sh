#!/usr/bin/env bash
# Sets up whatever is missing, then builds: Debian packages (i386
# architecture, Wine, MinGW-w64, unixODBC and the 32-bit drivers, Xvfb,
# PostgreSQL, MariaDB), the cross build, the project's own Wine prefix under
# the build tree, the ODBC data sources, and each library's registrations
# (scripts/setup.d). Idempotent, and quick when nothing is missing. Prints
# one line as each long phase begins.
set -euo pipefail
here=$(dirname "$0")
. "$here/env.sh"

# Packages first (in an environment of their own: see install-packages.sh).
vessory_phase "packages (installing whatever is missing)"
bash "$here/install-packages.sh"

# VESSORY_WERROR=ON (scripts/test.sh) configures as the "dev" preset does,
# compiler warnings as errors, also a build tree configured without them;
# unset, a build tree keeps what it was configured with.
preset=default
[ "${VESSORY_WERROR:-}" = ON ] && preset=dev
log="$VESSORY_BUILD/configure.log"
if [ ! -f "$VESSORY_BUILD/CMakeCache.txt" ]; then
  vessory_phase "configuring $VESSORY_BUILD (cmake --preset $preset)"
  mkdir -p "$VESSORY_BUILD"
  if ! cmake -S "$VESSORY_ROOT" -B "$VESSORY_BUILD" --preset "$preset" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$VESSORY_BUILD/CMakeCache.txt"  # configured anew next time
    echo "setup.sh: configuring failed (above; also in $log)" >&2
    exit 1
  fi
elif [ -n "${VESSORY_WERROR:-}" ] &&
  ! grep -qx "VESSORY_WERROR:BOOL=$VESSORY_WERROR" "$VESSORY_BUILD/CMakeCache.txt"; then
  vessory_phase "configuring $VESSORY_BUILD with VESSORY_WERROR=$VESSORY_WERROR"
  if ! cmake -B "$VESSORY_BUILD" -DVESSORY_WERROR="$VESSORY_WERROR" >"$log" 2>&1; then
    cat "$log" >&2
    echo "setup.sh: configuring failed (above; also in $log)" >&2
    exit 1
  fi
fi
vessory_phase "building in $VESSORY_BUILD ($(nproc) jobs; a few minutes the first time)"
# make's words for what needs nothing done are left out.
cmake --build "$VESSORY_BUILD" -j"$(nproc)" | sed -u '/^\[ *[0-9]*%\] Built target /d'

mkdir -p "$VESSORY_BUILD/run" "$VESSORY_BUILD/data"
# A display for wineboot and the hooks, unless the services run; the trap is
# set first, so that a start that fails half-way is ended too.
if ! bash "$here/services.sh" running; then
  trap 'bash "$here/services.sh" xvfb-stop' EXIT
  bash "$here/services.sh" xvfb
fi

vessory_phase "Wine prefixes and registrations (about a minute when a prefix is made)"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "making the Wine prefix $WINEPREFIX"
  # No Mono or Gecko installer dialogs while the prefix is made.
  WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" wineboot -i >/dev/null 2>&1
  vessory_wineserver_save
  # A virtual desktop: windows close at once instead of after 2 s on bare Xvfb.
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
fi

# ODBC: the SQLite driver and the embedded default data sources.
mkdir -p "$ODBCSYSINI"
cat >"$ODBCSYSINI/odbcinst.ini" <<INI
[SQLite3]
Description=SQLite3 ODBC driver (32-bit)
Driver=libsqlite3odbc.so
Setup=libsqlite3odbc.so
Threading=2
INI
cat >"$ODBCSYSINI/odbc.ini" <<INI
[VessoryDemo]
Description=Embedded SQLite database of the demo
Driver=SQLite3
Database=$VESSORY_BUILD/data/demo.db
Timeout=2000

[VessoryTest]
Description=Embedded SQLite database of the tests
Driver=SQLite3
Database=$VESSORY_BUILD/data/test.db
Timeout=2000
INI

# Each library's own registrations; hooks may append drivers and data
# sources to the two system ini files, which are written anew above on every
# run. The user file (ODBCINI, see env.sh) is never written: a user's data
# sources live there.
for hook in "$VESSORY_ROOT"/scripts/setup.d/*.sh; do
  if [ -e "$hook" ]; then bash "$hook"; fi
done
vessory_wineserver_settle
