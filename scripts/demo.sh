#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the demo on the embedded SQLite
# data source: each library's part in scripts/demo.d, in order.
set -euo pipefail
here=$(dirname "$0")
. "$here/env.sh"
bash "$here/setup.sh"
# Start the services unless they run already (then they are not ours to stop).
if ! bash "$here/services.sh" running; then
  bash "$here/services.sh" start
  trap 'bash "$here/services.sh" stop' EXIT
fi
for part in "$VESSORY_ROOT"/scripts/demo.d/*.sh; do
  if [ -e "$part" ]; then bash "$part"; fi
done
