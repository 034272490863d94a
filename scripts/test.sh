#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test under Wine.
set -euo pipefail
here=$(dirname "$0")
. "$here/env.sh"
bash "$here/setup.sh"
bash "$here/services.sh" start
trap 'bash "$here/services.sh" stop' EXIT
ctest --test-dir "$VESSORY_BUILD" --output-on-failure -j"${VESSORY_TEST_JOBS:-4}" "$@"
