#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test under Wine.
set -euo pipefail
here=$(dirname "$0")
. "$here/env.sh"
bash "$here/setup.sh"
# Start the services unless they run already (then they are not ours to stop).
if ! bash "$here/services.sh" running; then
  bash "$here/services.sh" start
  trap 'bash "$here/services.sh" stop' EXIT
fi
ctest --test-dir "$VESSORY_BUILD" --output-on-failure -j"${VESSORY_TEST_JOBS:-4}" "$@"
