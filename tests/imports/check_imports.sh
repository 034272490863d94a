#!/usr/bin/env bash
# check_imports.sh FILE...: fails unless every import of each 32-bit PE FILE
# is one the lists in vista/ allow (NAME.dll.txt for the four libraries, and
# for any other program or DLL every list together: the test bundle's), or
# one that a DLL in FILE's own folder exports by that name. The
# lists name only functions of the system DLLs of the lowest Windows version
# the README states (Vista), so a newer import, a DLL that is not a system
# DLL (a MinGW runtime DLL, an api-ms-win-* set of Windows 7) or a missing
# file fails. VESSORY_IMPORT_LISTS names another folder of lists (the check's
# own test).
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/list_imports.sh"
lists=${VESSORY_IMPORT_LISTS:-$here/vista}
all=$(mktemp)
trap 'rm -f "$all"' EXIT
grep -hv '^#' "$lists"/*.txt | sort -u >"$all"
status=0
checked=0
for file in "$@"; do
  if [ ! -f "$file" ]; then
    echo "missing: $file"
    status=1
    continue
  fi
  name=$(basename "$file")
  if ! i686-w64-mingw32-objdump -f "$file" 2>/dev/null | grep -q 'file format pei-i386'; then
    echo "$name is not a 32-bit Windows program or library"
    status=1
    continue
  fi
  list=$all
  [ -f "$lists/$name.txt" ] && list="$lists/$name.txt"
  imports=$(vessory_imports "$file") || { echo "$name: objdump cannot read its imports"; status=1; continue; }
  checked=$((checked + 1))
  folder=$(dirname "$file")
  while read -r dll function; do
    [ -n "$dll" ] || continue
    # A DLL beside it (the bundle's libraries; file names compared in any case).
    beside=$(find "$folder" -maxdepth 1 -iname "$dll" -print -quit)
    if [ -n "$beside" ] && [ "$beside" != "$file" ]; then
      vessory_exports "$beside" | grep -qxF -- "$function" && continue
      echo "$name imports $dll!$function, which $dll does not export"
    else
      echo "$name imports $dll!$function, which is not in $(basename "$list") (allowed imports for Vista)"
    fi
    status=1
  done < <(grep -hv '^#' "$list" | sort -u | comm -13 - <(printf '%s\n' "$imports"))
done
echo "checked the imports of $checked files against the lists of Vista's system DLLs"
exit $status
