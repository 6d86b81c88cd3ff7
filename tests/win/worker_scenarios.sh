# Worker scenarios, sourced by tests/win/suites.sh: each attaches the
# simulated printer (or not), starts the simulator with what the scenario
# serves, runs the suite of that name and detaches everything again.
# shellcheck shell=bash
: "${NBQ_NATIVE_BUILD:?run through ./test}"
sim="$NBQ_NATIVE_BUILD/tools/simprinter/nbqsim"
printer="$root/scripts/printer.sh"
sim_pid=""

stop_sim() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null
        wait "$sim_pid" 2>/dev/null
        sim_pid=""
    fi
    "$printer" detach-all || scenario_failed "detach"
}

start_sim() {
    local pipes="$work/pipes"
    rm -rf "$pipes"
    "$printer" attach 04E8 3301 WRK0001 "$pipes"
    coproc SIM { exec "$sim" --pipes "$pipes" "$@"; }
    sim_pid=$SIM_PID
    local line=""
    read -r -t 10 line <&"${SIM[0]}" || true
    [ "$line" = ready ]
}

# scenario SUITE none | SIMULATOR-OPTIONS...
scenario() {
    local suite=$1
    shift
    echo "=== scenario $suite: ${*:-empty report}"
    if [ "${1:-}" != none ] && ! start_sim "$@"; then
        scenario_failed "$suite: simulator did not start: $*"
        ran+="$suite "
    else
        run_suite "$suite"
    fi
    stop_sim
}

scenario NoPrinter none
scenario SmallReport --report "$root/tests/fixtures/worker/small.txt"
scenario EmptyReport
scenario LongestReport --filler 102399
scenario TooLongReport --filler 102400
