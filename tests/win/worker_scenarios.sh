#!/usr/bin/env bash
# Runs worker_scenarios.exe once per printer scenario: attaches the simulated
# printer (or not), starts the simulator with what the scenario serves, runs
# the test suite of that name, then detaches everything again.
#   worker_scenarios.sh EXE
set -uo pipefail
exe=$1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
: "${NBQ_NATIVE_BUILD:?run through ./test}" "${NBQ_RUN_DIR:?run through ./test}"
sim="$NBQ_NATIVE_BUILD/tools/simprinter/nbqsim"
printer="$root/scripts/printer.sh"
work=$(mktemp -d "$NBQ_RUN_DIR/worker.XXXXXX")
sim_pid=""

stop_sim() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null
        wait "$sim_pid" 2>/dev/null
        sim_pid=""
    fi
    "$printer" detach-all
}
trap 'stop_sim; rm -rf "$work"' EXIT

start_sim() {
    local pipes="$work/pipes"
    rm -rf "$pipes"
    "$printer" attach 04E8 3301 WRK0001 "$pipes"
    coproc SIM { exec "$sim" --pipes "$pipes" "$@"; }
    sim_pid=$SIM_PID
    local line=""
    read -r -t 10 line <&"${SIM[0]}" || true
    [ "$line" = ready ] || { echo "simulator did not start: $*" >&2; return 1; }
}

failed=0
ran=()
scenario() {
    local suite=$1
    shift
    ran+=("$suite")
    echo "--- scenario $suite: ${*:-empty report}"
    if [ "${1:-}" != none ]; then
        start_sim "$@" || { failed=1; stop_sim; return; }
    fi
    "$root/scripts/wine-run.sh" "$exe" --gtest_filter="$suite.*" || failed=1
    stop_sim
}

scenario NoPrinter none
scenario SmallReport --report "$root/tests/fixtures/worker/small.txt"
scenario EmptyReport
scenario LongestReport --filler 102399
scenario TooLongReport --filler 102400

# A suite that no scenario runs would pass unseen.
for suite in $("$root/scripts/wine-run.sh" "$exe" --gtest_list_tests | tr -d '\r' | grep -E '^[A-Za-z0-9_]+\.$' | tr -d .); do
    if [[ ! " ${ran[*]} " == *" $suite "* ]]; then
        echo "suite $suite is not run by any scenario" >&2
        failed=1
    fi
done
exit $failed
