#!/usr/bin/env bash
# Runs every case of every gtest program alone, one process per case, with
# the command, arguments, environment and working folder CTest gives the
# program (read from `ctest --show-only=json-v1`): a case that passes only
# after another one has run fails here. Arguments go to that ctest to pick
# programs (e.g. -R '^host_tests$' or -L quillet); none: every program.
#
# Starts the services unless they run (and then stops them at the end).
# Prints a line per case that failed or ran no test, a summary per program,
# and exits 1 when a case failed. The output of each failed case is kept in
# $VESSORY_BUILD/each-case/PROGRAM/CASE.log.
set -euo pipefail
here=$(dirname "$0")
. "$here/env.sh"
vessory_start_services

logs="$VESSORY_BUILD/each-case"
rm -rf "$logs"
mkdir -p "$logs"

tests_json=$(ctest --test-dir "$VESSORY_BUILD" --show-only=json-v1 "$@")
count=$(jq '.tests | length' <<<"$tests_json")
cases_total=0 failed_total=0

for ((t = 0; t < count; t++)); do
  name=$(jq -r ".tests[$t].name" <<<"$tests_json")
  mapfile -d '' -t command < <(jq -j ".tests[$t].command[] | (., \"\\u0000\")" <<<"$tests_json")
  mapfile -d '' -t environment < <(jq -j "(.tests[$t].properties[]? |
      select(.name == \"ENVIRONMENT\") | .value[] | (., \"\\u0000\"))" <<<"$tests_json")
  workdir=$(jq -r "(.tests[$t].properties[]? | select(.name == \"WORKING_DIRECTORY\") | .value)
      // \"$VESSORY_BUILD\"" <<<"$tests_json")
  limit=$(jq -r "(.tests[$t].properties[]? | select(.name == \"TIMEOUT\") | .value) // 300" \
    <<<"$tests_json")
  # gtest programs only: the emulator, then the program, which holds gtest's
  # flag names.
  [ "${#command[@]}" -ge 2 ] || continue
  program=${command[1]}
  case "$program" in *.exe) ;; *) continue ;; esac
  grep -q gtest_list_tests "$program" 2>/dev/null || continue

  # A program in a prefix of its own keeps that prefix's wineserver for the
  # run (it ends by itself 30 s after the last process there), instead of
  # starting one per case.
  for setting in "${environment[@]}"; do
    case "$setting" in
      VESSORY_WINEPREFIX=*) WINEPREFIX=${setting#VESSORY_WINEPREFIX=} wineserver -p30 2>/dev/null || true ;;
    esac
  done

  # Within the program's CTest time-out, which bounds each case too.
  run() { (cd "$workdir" && timeout -k 10 "$limit" env "${environment[@]}" "${command[@]}" "$@"); }

  # The listing: "Suite." lines, then "  Case" lines (a comment may follow each).
  cases=()
  suite=
  while IFS= read -r line; do
    line=${line%%  #*}
    line=${line%$'\r'}
    case "$line" in
      "  "*) cases+=("$suite${line#  }") ;;
      "" | *" "*) ;;
      *.) suite=$line ;;
    esac
  done < <(run --gtest_list_tests)

  passed=0 skipped=0 failed=0
  started=$SECONDS
  mkdir -p "$logs/$name"
  for case_name in "${cases[@]}"; do
    log="$logs/$name/${case_name//\//_}.log"
    rc=0
    run --gtest_filter="$case_name" >"$log" 2>&1 </dev/null || rc=$?
    if [ $rc -ne 0 ]; then
      failed=$((failed + 1))
      echo "FAILED $name $case_name (exit $rc; $log)"
    elif grep -q '^\[  SKIPPED \] 1 test' "$log"; then
      skipped=$((skipped + 1))
      rm -f "$log"
    elif grep -q '^\[  PASSED  \] 1 test\.' "$log"; then
      passed=$((passed + 1))
      rm -f "$log"
    else
      failed=$((failed + 1))
      echo "FAILED $name $case_name (did not run as one test; $log)"
    fi
  done
  echo "$name: ${#cases[@]} cases alone: $passed passed, $skipped skipped, $failed failed ($((SECONDS - started)) s)"
  cases_total=$((cases_total + ${#cases[@]}))
  failed_total=$((failed_total + failed))
done

echo "every program: $cases_total cases alone, $failed_total failed"
[ "$failed_total" -eq 0 ]
