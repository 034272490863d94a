#!/usr/bin/env bash
# check_bundle.sh BUILD: the test bundle as a user's Windows machine gets it.
# Installs the tests component into a temporary folder and fails unless
# - it holds run-tests.cmd, the four libraries and every program the script
#   runs, and no file in it names a Wine command, path or setting, a Z: path
#   or a path of the build machine (Wine words allowed: ntdll's export
#   wine_get_version, by which programs tell Wine from Windows, the text
#   "skipped (Wine-specific)" and names of cases such as WineControlTest);
# - run-tests.cmd uses nothing but cmd's own commands, reg.exe and the
#   programs of its folder;
# - every import of every program and DLL is in the lists of Vista's system
#   DLLs (tests/imports/vista);
# - run under Wine in a copy of a prefix nothing was registered in
#   (build/wineprefix-fresh), it passes every program and prints one line
#   each and the summary, and leaves every key it wrote as it was; and with
#   the browser double taken away it reports that program failed, exits 1
#   and still leaves the keys as they were; a restore list that a run cut
#   short left is carried out at the next start.
# The hollin cases of stalled peers (most of hollin's time) are left out of
# the run: they register nothing and run in the suite on their own.
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/env.sh"
work=$(mktemp -d)
bundle="$work/test bundle"
export WINEPREFIX="$work/prefix"
cleanup() {
  wineserver -k >/dev/null 2>&1
  timeout 20 wineserver -w >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
status=0
fail() { echo "$*"; status=1; }

cmake --install "$build" --component tests --prefix "$bundle" >/dev/null || { echo "the install failed"; exit 1; }
cd "$bundle"
programs=$(sed -n 's/^call :run \([A-Za-z0-9_]*\)\r\?$/\1/p' run-tests.cmd)
[ -n "$programs" ] || fail "run-tests.cmd runs no program"
for file in run-tests.cmd quillet.dll sablewick.dll hollin.dll tolvanedll.dll $(printf '%s.exe ' $programs); do
  [ -f "$file" ] || fail "the bundle has no $file"
done

# Names of Wine's, and paths of this machine (the build tree, the system's
# folders); in 8-bit and in UTF-16 strings.
unix_roots='bin|boot|dev|etc|home|lib|media|mnt|opt|proc|root|run|srv|sys|tmp|usr|var|work'
forbidden="wine(server|prefix|boot|cfg|path|\\.exe|dbg)?([^_a-z]|$)|[Zz]:[\\\\/]|(^|[^A-Za-z0-9._-])/($unix_roots)/|${build//\//\\/}"
for file in *; do
  hits=$({ strings -a -n 6 "$file"; strings -a -n 6 -el "$file"; } | sed 's/(Wine-specific)//g' |
    grep -Eio "$forbidden" | sort -u | head -3)
  [ -z "$hits" ] || fail "$file names: $(echo $hits)"
done

# Each command of run-tests.cmd: the first word after any "if" conditions,
# "for ... do", "call", redirections and parentheses.
builtins=' call cd del echo endlocal exit for goto if md mkdir popd pushd rem set setlocal shift type '
while IFS= read -r line; do
  line=${line%$'\r'}
  line=$(sed -E 's/^[[:space:]]*@?//' <<<"$line")
  case "$line" in '' | rem* | REM* | :*) continue ;; esac
  # Without redirections, split at "&", "&&", "||", "|", ") do ", ") else "
  # and a "(" opening a block.
  for command in $(sed -E 's/[0-9]?>>?(&[0-9]|"[^"]*"|[^ "]+)//g; s/ *(&&|\|\||&|\|) */\n/g; s/\) do /\n/g; s/\) else /\n/g; s/ \($/\n/; s/ /\x01/g' <<<"$line"); do
    command=${command//$'\x01'/ }
    command=$(sed -E 's/^[[:space:]]*\(?[[:space:]]*//' <<<"$command")
    while [[ "$command" =~ ^if\ (not\ )?(exist\ \"[^\"]*\"|defined\ [^ ]+|errorlevel\ [0-9]+|\"[^\"]*\"==\"[^\"]*\"|%[a-z_]+%\ (gtr|lss|equ|neq|geq|leq)\ [0-9]+)\ (.*)$ ]]; do
      command=${BASH_REMATCH[4]}
      command=$(sed -E 's/^\(//' <<<"$command")
    done
    word=${command%% *}
    word=${word%(}
    word=${word%.}  # echo. (an empty line)
    case "$word" in
      '') ;;
      '"%reg%"') ;;                     # reg.exe (set below)
      '"%here%%name%.exe"') ;;          # a test program of the folder
      *) [[ "$builtins" == *" ${word,,} "* ]] || fail "run-tests.cmd runs \"$word\": $line" ;;
    esac
  done
done <run-tests.cmd
while IFS= read -r value; do
  [[ "$value" =~ reg\.exe$ ]] || fail "run-tests.cmd takes reg as $value"
done < <(sed -n 's/^set "reg=\([^"]*\)".*/\1/p' run-tests.cmd)

bash "$here/../imports/check_imports.sh" ./*.exe ./*.dll >/dev/null ||
  fail "imports: $(bash "$here/../imports/check_imports.sh" ./*.exe ./*.dll | head -5)"

# The keys run-tests.cmd writes, as they are (absent, or their export).
keys='Tarnwell.Vessory.Server2 CLSID\{6D3B7A2E-41C8-4F0B-9E5A-2C71D0B4A913} Folder Directory
  .qltprint quillet.printtest CLSID\{8856F961-340A-11D0-A96B-00C04FD705A2} Shell.Explorer'
registry() {
  local key i=0
  for key in $keys; do
    i=$((i + 1))
    rm -f "$work/key.reg"
    if wine reg export "HKCR\\$key" 'C:\key.reg' >/dev/null 2>&1; then
      tr -d '\r' <"$WINEPREFIX/drive_c/key.reg"
    else
      echo "absent: $key"
    fi
    rm -f "$WINEPREFIX/drive_c/key.reg"
  done
}
if [ ! -f "$build/wineprefix-fresh/.fresh" ]; then
  echo "no fresh Wine prefix: bash scripts/setup.sh makes $build/wineprefix-fresh"
  exit 1
fi
cp -a "$build/wineprefix-fresh" "$WINEPREFIX"
rm -f "$WINEPREFIX/.fresh"
wineserver -p >/dev/null 2>&1
registry >"$work/before"
export GTEST_FILTER=-StalledPeerTest.*
out=$(timeout 600 wine cmd /c run-tests.cmd </dev/null 2>&1 | tr -d '\r')
rc=$?
echo "$out"
[ $rc -eq 0 ] || fail "run-tests.cmd exited $rc"
for program in $programs; do
  grep -Eq "^passed +$program \([0-9]+ cases" <<<"$out" || fail "no line \"passed $program\""
done
n=$(wc -w <<<"$programs")
grep -q "^$n programs passed, 0 failed, 0 skipped (cases: [0-9]* passed, 0 failed, [0-9]* skipped)$" <<<"$out" ||
  fail "no summary of $n programs passed"
registry >"$work/after"
diff "$work/before" "$work/after" >/dev/null || fail "keys changed: $(diff "$work/before" "$work/after" | head -8)"

# A program that fails: tolvanedll's tests without the double.
mv recording_browser.dll recording_browser.dll.away
out=$(timeout 120 wine cmd /c run-tests.cmd tolvanedll_tests </dev/null 2>&1 | tr -d '\r')
rc=$?
[ $rc -eq 1 ] || fail "with a failing program run-tests.cmd exited $rc"
grep -q '^FAILED   tolvanedll_tests (exit code 1, [1-9][0-9]* cases failed' <<<"$out" ||
  fail "no FAILED line for tolvanedll_tests: $out"
grep -q '^0 programs passed, 1 failed, 0 skipped' <<<"$out" || fail "no summary of one failure: $out"
registry >"$work/after"
diff "$work/before" "$work/after" >/dev/null ||
  fail "after a failure keys changed: $(diff "$work/before" "$work/after" | head -8)"

# A run cut short: its restore list is carried out at the next start (here
# one that runs no program).
temp=$(wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')
list=$(winepath -u "$temp\\vessory-tests\\restore.txt" 2>/dev/null)
wine reg add 'HKCR\Vessory.Stale\shell' /ve /d left /f >/dev/null 2>&1
printf 'delete HKCR\\Vessory.Stale\r\n' >"$list"
out=$(timeout 60 wine cmd /c run-tests.cmd no_such_program </dev/null 2>&1 | tr -d '\r')
grep -q '^run-tests: putting back the keys of a run that was cut short$' <<<"$out" ||
  fail "a restore list left behind was not announced: $out"
if wine reg query 'HKCR\Vessory.Stale' >/dev/null 2>&1; then
  fail "the key of a run cut short was not put back"
fi
[ ! -e "$list" ] || fail "the restore list stays after the run"

[ $status -eq 0 ] && echo "the test bundle: $n programs passed under Wine in a fresh prefix; its keys put back"
exit $status
