#!/usr/bin/env bash
# check_install.sh BUILD NAME...: installs BUILD into a temporary folder
# (cmake --install) and fails unless it holds exactly NAME.dll for each NAME,
# in bin/, each a 32-bit PE library with a version resource whose
# OriginalFilename is NAME.DLL and no debug sections of its own. Then the
# debug component: NAME.dll.debug beside each; then the sdk component.
set -euo pipefail
build=$1
shift
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
status=0
fail() { echo "$*"; status=1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
want=$(for name in "$@"; do echo "bin/$name.dll"; done | sort)
got=$(cd "$prefix" && find . -type f -printf '%P\n' | sort)
[ "$got" = "$want" ] || fail "installed: $(echo $got); expected: $(echo $want)"

for name in "$@"; do
  dll="$prefix/bin/$name.dll"
  [ -f "$dll" ] || continue
  headers=$(i686-w64-mingw32-objdump -h -p "$dll" 2>&1) || { fail "$name.dll: objdump: $headers"; continue; }
  grep -q 'file format pei-i386' <<<"$headers" || fail "$name.dll is not a 32-bit PE file"
  # The type table of the resources lists type 16, the version.
  grep -q '^[0-9a-f]\{3\}   Entry: ID: 0x000010,' <<<"$headers" ||
    fail "$name.dll has no version resource"
  i686-w64-mingw32-strings -el "$dll" | grep -qixF "$name.DLL" ||
    fail "$name.dll: its version resource does not name it (OriginalFilename)"
  if grep -q ' \.debug_info ' <<<"$headers"; then fail "$name.dll keeps its debug information"; fi
  grep -q ' \.gnu_debuglink ' <<<"$headers" || fail "$name.dll names no debug file"
done

cmake --install "$build" --prefix "$prefix" --component debug >/dev/null
for name in "$@"; do
  [ -s "$prefix/bin/$name.dll.debug" ] || fail "the debug component has no bin/$name.dll.debug"
done
# The sdk component: tolvanedll's header and import library, and nothing else.
sdk=$(mktemp -d)
cmake --install "$build" --prefix "$sdk" --component sdk >/dev/null
got=$(cd "$sdk" && find . -type f -printf '%P\n' | sort)
rm -rf "$sdk"
[ "$got" = "$(printf 'include/tolvanedll.h\nlib/libtolvanedll.dll.a')" ] ||
  fail "the sdk component installed: $(echo $got)"
[ $status -eq 0 ] && echo "installed exactly: $(echo $want); the sdk: $(echo $got)"
exit $status
