#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the demo on the embedded SQLite
# data source: each library's part in scripts/demo.d, in order.
set -euo pipefail
here=$(dirname "$0")
. "$here/env.sh"
bash "$here/setup.sh"
vessory_start_services
for part in "$VESSORY_ROOT"/scripts/demo.d/*.sh; do
  if [ -e "$part" ]; then bash "$part"; fi
done
