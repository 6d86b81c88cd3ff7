#!/usr/bin/env bash
# Runs one Windows-side GoogleTest exe under Wine, suite by suite, and fails
# unless every suite the exe holds ran, each with at least one test, and
# passed: a suite that nothing runs, or an exe without tests, is a failure,
# never a pass.
#
#   suites.sh EXE             each suite runs once, as it is
#   suites.sh EXE SCENARIOS   SCENARIOS (bash, sourced here) prepares the
#                             printer side and calls run_suite for each suite
#                             it needs, as often as it needs it
#
# In SCENARIOS: run_suite SUITE runs SUITE.* in the environment of the call
# and returns non-zero when it failed; $work is a scratch folder, emptied at
# the end; scenario_failed TEXT records a failure of the preparation itself.
set -uo pipefail
exe=$1
scenarios=${2:-}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
: "${WINEPREFIX:?WINEPREFIX is not set: run the tests through ./test}"
work=$(mktemp -d "${TMPDIR:-/tmp}/nbq-suites.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=()
ran=" "

scenario_failed() {
    echo "FAILED: $*" >&2
    failures+=("$*")
}

run_suite() {
    local suite=$1 log=$work/suite.log
    ran+="$suite "
    echo "--- $suite"
    "$root/scripts/wine-run.sh" "$exe" --gtest_filter="$suite.*" >"$log" 2>&1
    local rc=$?
    tr -d '\r' <"$log"
    if [ $rc -ne 0 ]; then
        scenario_failed "suite $suite: exit code $rc"
        return 1
    fi
    if ! tr -d '\r' <"$log" | grep -qE '^\[  PASSED  \] [1-9][0-9]* tests?\.'; then
        scenario_failed "suite $suite: expected at least one test to run and pass"
        return 1
    fi
}

suites=$("$root/scripts/wine-run.sh" "$exe" --gtest_list_tests | tr -d '\r' |
    sed -n 's/^\([A-Za-z0-9_]*\)\.$/\1/p')
[ -n "$suites" ] || { echo "FAILED: $exe lists no test" >&2; exit 1; }

if [ -n "$scenarios" ]; then
    # shellcheck source=/dev/null
    source "$scenarios"
else
    for suite in $suites; do
        run_suite "$suite"
    done
fi

for suite in $suites; do
    [[ "$ran" == *" $suite "* ]] || scenario_failed "suite $suite is run by no scenario"
done
if [ ${#failures[@]} -gt 0 ]; then
    printf 'FAILED: %s\n' "${failures[@]}" >&2
    exit 1
fi
echo "all $(wc -w <<<"$suites") suites ran and passed"
