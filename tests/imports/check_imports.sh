#!/usr/bin/env bash
# Fails when a built library imports anything but Windows system DLLs (a
# user's host has no MinGW runtime DLLs), when an expected library is
# missing, or when a file is not a 32-bit Windows library objdump can read.
set -u
objdump=i686-w64-mingw32-objdump
allowed='^(kernel32|user32|gdi32|advapi32|ole32|oleaut32|shell32|shlwapi|comctl32|odbc32|msvcrt|ws2_32|version|uuid|rpcrt4|api-ms-win-[a-z0-9-]+)\.dll$'
status=0
checked=0
for dll in "$@"; do
  if [ ! -f "$dll" ]; then
    echo "missing: $dll"
    status=1
    continue
  fi
  if ! headers=$("$objdump" -p "$dll" 2>&1); then
    echo "$dll: objdump cannot read it: $headers"
    status=1
    continue
  fi
  if ! grep -q 'file format pei-i386' <<<"$headers"; then
    echo "$dll is not a 32-bit Windows library"
    status=1
    continue
  fi
  checked=$((checked + 1))
  while read -r name; do
    lower=$(echo "$name" | tr 'A-Z' 'a-z')
    if ! [[ "$lower" =~ $allowed ]]; then
      echo "$(basename "$dll") imports $name, which is not a Windows system DLL"
      status=1
    fi
  done < <(sed -n 's/^\s*DLL Name: //p' <<<"$headers")
done
echo "checked the imports of $checked libraries"
exit $status
