#!/usr/bin/env bash
# catches_newer_imports.sh DLL...: the import check fails, naming the import,
# when a library imports a function its list lacks: each DLL is checked
# against a copy of the lists without one of its imports (its last).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/list_imports.sh"
lists=$(mktemp -d)
trap 'rm -rf "$lists"' EXIT
status=0
for dll in "$@"; do
  name=$(basename "$dll")
  rm -f "$lists"/*
  cp "$here"/vista/*.txt "$lists"
  dropped=$(vessory_imports "$dll" | tail -n 1)
  grep -vxF "$dropped" "$here/vista/$name.txt" >"$lists/$name.txt"
  if out=$(VESSORY_IMPORT_LISTS=$lists bash "$here/check_imports.sh" "$dll"); then
    echo "$name: the check passed although its list lacks $dropped"
    status=1
  elif ! grep -qF "$name imports ${dropped/ /!}," <<<"$out"; then
    echo "$name: the check failed without naming ${dropped/ /!}: $out"
    status=1
  fi
done
[ $status -eq 0 ] && echo "a missing entry fails the check for each of $#"
exit $status
