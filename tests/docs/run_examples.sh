#!/usr/bin/env bash
# run_examples.sh SOURCE_DIR BUILD_DIR FILE...: runs the examples of the
# documents and compares what each prints with the output shown under it.
#
# An example is a ```sh block whose paragraph before it says "(needs: ...)";
# the ```text block right after it is its output, "..." standing for any
# text within a line, or, alone on a line, for any number of lines; a last
# line "[exit N]" is the exit code the example ends with (else 0). The
# needs name the parts the example stands on (a display, SQLite,
# PostgreSQL, MariaDB): an example whose parts are missing is skipped, and
# said so. A ```sh block that runs vessory.exe or vessorybrowser.exe
# without being such an example fails the check, so that no example of the
# documents goes unchecked.
#
# Every test filter the documents show (PROGRAM --gtest_filter='...') must
# pick at least one test of its program.
#
# The examples run from a folder holding "build" and "scripts" (links to the
# build tree and the clone's scripts), as they would from the clone.
set -uo pipefail
# The documents are UTF-8 and their examples are run as typed on a UTF-8
# terminal: Wine reads a program's arguments in the locale's character set,
# and in a plain C locale (an empty environment) it drops the high bit of
# "café".
export LC_ALL=C.UTF-8
src=$1
build=$2
shift 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$build" "$work/build"
ln -s "$src/scripts" "$work/scripts"

ran=0 skipped=0 failed=0

# The parts of scripts/parts.sh that a needs text names.
parts_of() {
  local needs=${1,,} parts=()
  [[ $needs == *display* ]] && parts+=(xvfb)
  [[ $needs == *sqlite* ]] && parts+=(sqlite)
  [[ $needs == *postgresql* ]] && parts+=(postgres)
  [[ $needs == *mariadb* ]] && parts+=(mariadb)
  echo "${parts[*]}"
}

# Whether the output matches the expected text (see above).
matches() {
  perl -e '
    local $/;
    open my $e, "<", $ARGV[0] or die; my $want = <$e>;
    open my $o, "<", $ARGV[1] or die; my $got = <$o>;
    my $re = "";
    for my $line (split /\n/, $want, -1) {
      if ($line eq "...") { $re .= "(?:[^\\n]*\\n)*?"; next; }
      $re .= join("[^\\n]*", map { quotemeta } split(/\.\.\./, $line, -1)) . "\\n";
    }
    $re =~ s/\\n$//;  # the expected text ends where the output does
    exit($got =~ /\A$re\n?\z/ ? 0 : 1);
  ' "$1" "$2"
}

# run_example WHERE NEEDS SCRIPT EXPECTED
run_example() {
  local where=$1 needs=$2 script=$3 expected=$4 part missing="" want_rc=0
  for part in $(parts_of "$needs"); do
    bash "$src/scripts/parts.sh" "$part" >/dev/null 2>&1 || missing+=" $part"
  done
  if [ -n "$missing" ]; then
    echo "skipped $where: needs$missing"
    skipped=$((skipped + 1))
    return
  fi
  if [[ $expected =~ \[exit\ ([0-9]+)\]$'\n'$ ]]; then
    want_rc=${BASH_REMATCH[1]}
    expected=${expected%\[exit*}
  fi
  printf '%s' "$script" >"$work/example.sh"
  printf '%s' "$expected" >"$work/expected"
  (cd "$work" && bash example.sh) >"$work/out" 2>"$work/err"
  local rc=$?
  ran=$((ran + 1))
  if [ "$rc" -eq "$want_rc" ] && matches "$work/expected" "$work/out"; then
    echo "ok $where"
    return
  fi
  failed=$((failed + 1))
  echo "FAILED $where: exit $rc (want $want_rc)"
  echo "--- the example"; cat "$work/example.sh"
  echo "--- printed"; cat -A "$work/out"
  echo "--- wanted"; cat -A "$work/expected"
  echo "--- on stderr"; cat "$work/err"
}

for file in "$@"; do
  name=$(basename "$file")
  para="" para_ended="" block="" kind="" pending="" pending_needs="" pending_at="" n=0 start=0
  while IFS= read -r line || [ -n "$line" ]; do
    n=$((n + 1))
    if [ -n "$kind" ]; then
      if [ "$line" = '```' ]; then
        if [ "$kind" = sh ]; then
          if [[ $para =~ \(([^\(]*\ )?needs:\ ([^\)]*)\) ]]; then
            pending=$block pending_needs=${BASH_REMATCH[2]} pending_at="$name:$start"
          elif [[ $block == *vessory.exe* || $block == *vessorybrowser.exe* ]]; then
            echo "FAILED $name:$start: a command example without \"(needs: ...)\" before it"
            failed=$((failed + 1))
          fi
        elif [ -n "$pending" ]; then
          run_example "$pending_at" "$pending_needs" "$pending" "$block"
          pending=""
        fi
        kind="" para="" para_ended=""
      else
        block+="$line"$'\n'
      fi
      continue
    fi
    case "$line" in
      '```sh' | '```text')
        kind=${line#\`\`\`} block="" start=$n
        if [ "$kind" = sh ] && [ -n "$pending" ]; then
          echo "FAILED $pending_at: an example without its output"
          failed=$((failed + 1)) pending=""
        fi
        ;;
      '') para_ended=1 ;;
      *)
        if [ -n "$pending" ]; then
          echo "FAILED $pending_at: an example without its output"
          failed=$((failed + 1)) pending=""
        fi
        [ -n "$para_ended" ] && para="" para_ended=""
        para+=" $line"
        ;;
    esac
  done <"$file"
done

# A test filter a document shows must pick tests: gtest reports a filter
# that matches nothing as a pass.
for file in "$@"; do
  while IFS= read -r use; do
    program=${use%% *}
    program=${program%.exe}
    filter=${use#*--gtest_filter=\'}
    filter=${filter%\'}
    picked=$(cd "$work" && scripts/wine-run "build/bin/$program.exe" --gtest_filter="$filter" \
      --gtest_list_tests 2>/dev/null | grep -c '^  ')
    if [ "${picked:-0}" -gt 0 ]; then
      echo "ok $(basename "$file"): $program --gtest_filter='$filter' picks $picked tests"
    else
      echo "FAILED $(basename "$file"): $program --gtest_filter='$filter' picks no test"
      failed=$((failed + 1))
    fi
  done < <(grep -o "[A-Za-z_]*\(\.exe\)\? --gtest_filter='[^']*'" "$file")
done

echo "examples: $ran ran, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ] || exit 1
[ "$ran" -gt 0 ] || exit 77
exit 0
