#!/usr/bin/env bash
# Configures and builds the four DLLs as the most common configure does
# (the toolchain file and CMAKE_BUILD_TYPE=Release, nothing else), with
# compiler warnings as errors, in a build tree of its own under the build
# tree: scripts/test.sh runs it once per run, so that a Release build that
# stops fails the run. Quick when nothing changed.
set -euo pipefail
. "$(dirname "$0")/env.sh"
dir="$VESSORY_BUILD/release"
log="$dir/build.log"
mkdir -p "$dir"
vessory_phase "building the four DLLs in Release ($dir)"
if ! { cmake -S "$VESSORY_ROOT" -B "$dir" --preset default -DCMAKE_BUILD_TYPE=Release \
         -DVESSORY_WERROR=ON &&
       cmake --build "$dir" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
         --target quillet sablewick hollin tolvanedll; } >"$log" 2>&1; then
  grep -E 'error|Error' "$log" | head -n 20 >&2
  echo "release-build.sh: the Release build of the four DLLs failed (above; all of it in $log)" >&2
  exit 1
fi
