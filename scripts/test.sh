#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test under Wine. Fails,
# naming it, when a part the tests stand on (a server, a driver, the display)
# is missing, unless VESSORY_ALLOW_MISSING names it (e.g. postgres,mariadb):
# then its tests are skipped and counted as such.
set -euo pipefail
here=$(dirname "$0")
. "$here/env.sh"
# The project's code stays free of warnings: the tests' build and a Release
# build of the four DLLs treat them as errors.
VESSORY_WERROR=ON bash "$here/setup.sh"
bash "$here/release-build.sh"
vessory_start_services
rc=0
bash "$here/parts.sh" all || rc=$?
if [ $rc -ne 0 ] && [ $rc -ne 77 ]; then
  echo "scripts/test.sh: not running the tests: parts are missing (above)" >&2
  exit 1
fi
# The long group among the programs this run selects, named with their usual
# time alone (from CMake's vessory_usual_time), so that a minute with no line
# is expected.
selected=$(ctest --test-dir "$VESSORY_BUILD" -N "$@" | sed -n 's/^ *Test *#[0-9]*: //p')
awk -v selected="$selected" '
  BEGIN { n = split(selected, names, "\n"); for (i = 1; i <= n; ++i) chosen[names[i]] = 1 }
  $1 in chosen && $2 > 20 { list = list (list ? ", " : "") $1 " (about " $2 " s)"; all += $2 }
  END { if (list) print "scripts/test.sh: the long group, over 20 s each alone: " list \
                        "; about " all " s in all" }
' "$VESSORY_BUILD/usual-times.txt"
ctest --test-dir "$VESSORY_BUILD" --output-on-failure -j"${VESSORY_TEST_JOBS:-4}" "$@"
