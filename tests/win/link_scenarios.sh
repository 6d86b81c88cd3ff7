#!/usr/bin/env bash
# Prepares one printer-link scenario on the Linux side and runs the matching
# tests of link_scenarios.exe under Wine: simulated printers are attached
# through the harness, their FIFOs are held open here (Linux drops a FIFO's
# bytes when its last handle closes) and filled with what the printer "says",
# and everything attached is detached again on the way out.
#
#   link_scenarios.sh SCENARIO LINK_SCENARIOS_EXE
#
# Needs the run's environment (WINEPREFIX, a running wineserver); the full
# exchange also needs NBQ_NATIVE_BUILD with the simulator built.
set -euo pipefail
scenario=$1
exe=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=../../scripts/wine-harness.sh
source "$root/scripts/wine-harness.sh"
: "${WINEPREFIX:?WINEPREFIX is not set: run the tests through ./test}"
export WINEARCH=win32 WINEDEBUG=${WINEDEBUG:--all}

work=$(mktemp -d "${TMPDIR:-/tmp}/nbq-link-$scenario.XXXXXX")
attached=()
sim_pid=""
declare -A pipe_fd

cleanup() {
    local rc=$?
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    if [ ${#attached[@]} -gt 0 ]; then
        harness_printer_detach "${attached[@]}" || rc=1
    fi
    rm -rf "$work"
    exit $rc
}
trap cleanup EXIT

fail() {
    echo "link scenario $scenario: $*" >&2
    exit 1
}

# attach VID PID SERIAL [VID PID SERIAL ...]: one registry import for all.
attach() {
    local args=()
    while [ $# -gt 0 ]; do
        args+=("$1" "$2" "$3" "$work/$3")
        attached+=("$3")
        shift 3
    done
    harness_printer_attach "${args[@]}"
}

# hold SERIAL PIPE...: makes the FIFOs and keeps them open for the scenario.
hold() {
    local serial=$1 pipe fd
    shift
    for pipe in "$@"; do
        mkfifo "$work/$serial/$pipe"
        exec {fd}<>"$work/$serial/$pipe"
        pipe_fd[$serial/$pipe]=$fd
    done
}

# say SERIAL TEXT: bytes waiting in the printer's PIPE01.
say() {
    printf '%s' "$2" >&"${pipe_fd[$1/PIPE01]}"
}

# heard SERIAL COUNT: what the host wrote to the printer's PIPE00.
heard() {
    local text=""
    IFS= read -r -t 5 -N "$2" text <&"${pipe_fd[$1/PIPE00]}" || true
    printf '%s' "$text"
}

# run TEST...: runs the named tests and insists that all of them ran.
run() {
    local filter="" name log=$work/run.log
    for name in "$@"; do
        filter+="${filter:+:}LinkScenario.$name"
    done
    if ! "$root/scripts/wine-run.sh" "$exe" --gtest_filter="$filter" >"$log" 2>&1; then
        cat "$log"
        fail "tests failed"
    fi
    cat "$log"
    grep -q "^\[  PASSED  \] $# test" "$log" || fail "expected $# tests to run"
}

case $scenario in
no-printer)
    run NoPrinterOpensNothing
    ;;
unsupported-first)
    # Key order: vid_0001 sorts before vid_04e8.
    attach 0001 0001 OTH0001 04E8 3301 SAM0001
    for serial in OTH0001 SAM0001; do
        hold $serial PIPE00 PIPE01
        say $serial $serial
    done
    NBQ_LINK_CHOSEN=SAM0001 run ChoosesFirstSupportedInterfaceByIndex
    ;;
supported-order)
    # Key order 03f0, 04e8, 0924: HP first, although it is tried last.
    attach 03F0 1B17 HPP0001 04E8 3301 SAM0001 0924 4281 XRX0001
    for serial in HPP0001 SAM0001 XRX0001; do
        hold $serial PIPE00 PIPE01
        say $serial $serial
    done
    NBQ_LINK_CHOSEN=HPP0001 run ChoosesFirstSupportedInterfaceByIndex
    ;;
long-path)
    # The reachable printer alone is found...
    attach 04E8 3301 SAM0002
    hold SAM0002 PIPE00 PIPE01
    say SAM0002 SAM0002
    NBQ_LINK_CHOSEN=SAM0002 run ChoosesFirstSupportedInterfaceByIndex
    # ...but not behind one whose device path (4 + 22 + 191 + 39 = 256
    # characters) does not fit the detail record; "long..." sorts first.
    long=LONG$(printf 'X%.0s' $(seq 187))
    attach 04E8 3301 "$long"
    say SAM0002 SAM0002
    run DetailFailureEndsSearch
    ;;
no-pipe01)
    attach 04E8 3301 SAM0004
    hold SAM0004 PIPE00
    run MissingReadPipeLeavesWritePipeForClose
    [ "$(heard SAM0004 4)" = HALF ] || fail "expected HALF to reach PIPE00"
    ;;
one-printer)
    attach 04E8 3301 SAM0003
    hold SAM0003 PIPE00 PIPE01
    run OpenReleasesBuffersAndCloseClosesBoth BufferThatCannotBeObtainedFailsOpen \
        FailedOpenAfterCycleClosesNothingAgain
    ;;
buffered)
    attach 04E8 3301 SAM0005
    hold SAM0005 PIPE00 PIPE01
    say SAM0005 'REPORT-READY8BYTES!!'
    run ReadsWhatIsWaitingAtOnceShortReadIncluded
    ;;
silent)
    attach 04E8 3301 SAM0006
    hold SAM0006 PIPE00 PIPE01
    export NBQ_LINK_SIGNALS=$work/signals
    mkdir -p "$NBQ_LINK_SIGNALS"
    run SilentPrinterTimesOutAndLateBytesReachNextRead &
    runner=$!
    for _ in $(seq 1 300); do
        [ -e "$NBQ_LINK_SIGNALS/timed-out" ] && break
        kill -0 $runner 2>/dev/null || break
        sleep 0.1
    done
    if [ -e "$NBQ_LINK_SIGNALS/timed-out" ]; then
        say SAM0006 LATE-BYTES
        touch "$NBQ_LINK_SIGNALS/written"
    fi
    wait $runner || fail "tests failed"
    ;;
exchange)
    sim=${NBQ_NATIVE_BUILD:?NBQ_NATIVE_BUILD is not set}/tools/simprinter/nbqsim
    [ -x "$sim" ] || fail "simulator $sim is not built"
    report=$root/tests/fixtures/reports/basic.txt
    attach 04E8 3301 SAM0007
    "$sim" --pipes "$work/SAM0007" --report "$report" --host-log "$work/host.log" \
        >"$work/sim.out" 2>&1 &
    sim_pid=$!
    for _ in $(seq 1 100); do
        grep -q '^ready' "$work/sim.out" 2>/dev/null && break
        kill -0 $sim_pid 2>/dev/null || break
        sleep 0.05
    done
    grep -q '^ready' "$work/sim.out" || { cat "$work/sim.out"; fail "simulator not ready"; }
    NBQ_LINK_REPORT=$report run FullExchangeOverThePipes
    # Every command crossed PIPE00 whole and once: start, report, stop.
    printf '\033wMAASTARTSPI_GET_SYSTEM_DATA()\nMAA-STOP\n' >"$work/host.expected"
    cmp "$work/host.expected" "$work/host.log" || {
        od -c "$work/host.log" | head -20
        fail "expected the host to send start, report and stop commands once each"
    }
    ;;
*)
    fail "unknown scenario"
    ;;
esac
