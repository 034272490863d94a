#!/usr/bin/env bash
# Installs the Debian packages the build, the demo and the tests need.
# Idempotent: does nothing when every package is already there.
set -euo pipefail
# In an environment of its own, whoever calls: nothing of the project's
# (ODBCSYSINI and ODBCINI above all, which point into a build tree that may
# not exist yet) may reach the packages' installation scripts, which register
# drivers with odbcinst.
if [ -z "${VESSORY_PACKAGES_CLEAN:-}" ]; then
  exec env -i VESSORY_PACKAGES_CLEAN=1 PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash "$0" "$@"
fi

packages=(
  wine wine32:i386 g++-mingw-w64-i686 mingw-w64-i686-dev cmake make
  libodbc2:i386 libsqliteodbc:i386 unixodbc odbcinst
  xvfb xauth x11-utils imagemagick
  postgresql odbc-postgresql:i386 pgbouncer
  mariadb-server odbc-mariadb:i386
  googletest
)

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  need_update=1
fi
for p in "${packages[@]}"; do
  name=${p%%:*}; arch=${p#*:}; [ "$arch" = "$p" ] && arch=
  if [ -n "$arch" ]; then q="$name:$arch"; else q="$name"; fi
  if ! dpkg-query -W -f='${Status}' "$q" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then exit 0; fi
echo "installing: ${missing[*]} (a few minutes)"
export DEBIAN_FRONTEND=noninteractive
# The packaged PostgreSQL and MariaDB servers are not the project's (it starts
# its own, scripts/services.d): they are not started while installing, where
# they would only take ports, and in a chroot outlive the installation.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' >"$policy"
  chmod 755 "$policy"
  trap 'rm -f "$policy"' EXIT
fi
# apt and dpkg talk a lot: their words go to a log, shown when they fail.
log=$(mktemp /tmp/vessory-packages.XXXXXX)
if ! { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"; } \
    >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "install-packages.sh: installing failed; the whole log is $log" >&2
  exit 1
fi
rm -f "$log"
