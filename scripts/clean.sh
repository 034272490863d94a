#!/usr/bin/env bash
# clean.sh: removes what setup, the build, the tests and the services made
# for this clone: stops its services, ends the wineservers of its Wine
# prefixes, and removes the build tree (VESSORY_BUILD, default build/) and
# the servers' folder /var/lib/vessory/KEY (VESSORY_SERVERS) with their
# databases. The Debian packages stay. The next setup starts from nothing.
set -euo pipefail
here=$(dirname "$0")
. "$here/env.sh"

case "$VESSORY_BUILD" in
  / | "$VESSORY_ROOT" | "${HOME:-/}")
    echo "clean.sh: will not remove $VESSORY_BUILD (VESSORY_BUILD)" >&2
    exit 2
    ;;
esac
# The servers' folder goes only when it says it is this build's (or is empty).
servers_owner=$(cat "$VESSORY_SERVERS/build-path" 2>/dev/null || true)
if [ -d "$VESSORY_SERVERS" ] && [ "$servers_owner" != "$VESSORY_BUILD" ] &&
  [ -n "$(ls -A "$VESSORY_SERVERS")" ]; then
  echo "clean.sh: $VESSORY_SERVERS is not this build's (its build-path file says:" \
    "${servers_owner:-nothing}); nothing removed" >&2
  exit 2
fi

echo "clean: stopping the services"
bash "$here/services.sh" stop
for prefix in "$VESSORY_BUILD"/wineprefix*; do
  if [ -d "$prefix" ]; then
    WINEPREFIX="$prefix" vessory_wineserver_end
  fi
done
echo "clean: removing $VESSORY_BUILD and $VESSORY_SERVERS"
rm -rf "$VESSORY_BUILD" "$VESSORY_SERVERS"
rmdir /var/lib/vessory 2>/dev/null || true
