# Printer-link scenarios, sourced by tests/win/suites.sh: each prepares
# simulated printers on the Linux side (registry keys, dosdevices links,
# FIFOs held open here, since Linux drops a FIFO's bytes when its last
# handle closes, and filled with what the printer "says"), runs the suites
# of link_scenarios.exe that belong to it, and undoes everything.
# shellcheck shell=bash
# shellcheck source=../../scripts/wine-harness.sh
source "$root/scripts/wine-harness.sh"
export WINEARCH=win32 WINEDEBUG=${WINEDEBUG:--all}

attached=()
held=()
sim_pid=""
declare -A pipe_fd

# Each scenario gets its own folder and leaves nothing behind for the next.
begin() {
    scenario=$1
    echo "=== scenario $scenario"
    dir=$work/$scenario
    mkdir -p "$dir"
}

end() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null
        wait "$sim_pid" 2>/dev/null
        sim_pid=""
    fi
    local fd
    for fd in "${held[@]}"; do
        exec {fd}>&-
    done
    held=()
    pipe_fd=()
    if [ ${#attached[@]} -gt 0 ]; then
        harness_printer_detach "${attached[@]}" || scenario_failed "$scenario: detach"
    fi
    attached=()
}

# attach VID PID SERIAL [VID PID SERIAL ...]: one registry import for all.
attach() {
    local args=()
    while [ $# -gt 0 ]; do
        args+=("$1" "$2" "$3" "$dir/$3")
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
        mkfifo "$dir/$serial/$pipe"
        exec {fd}<>"$dir/$serial/$pipe"
        pipe_fd[$serial/$pipe]=$fd
        held+=("$fd")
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

begin no-printer
run_suite NoPrinter
end

begin unsupported-first
# Key order: vid_0001 sorts before vid_04e8.
attach 0001 0001 OTH0001 04E8 3301 SAM0001
for serial in OTH0001 SAM0001; do
    hold $serial PIPE00 PIPE01
    say $serial $serial
done
NBQ_LINK_CHOSEN=SAM0001 run_suite SeveralPrinters
end

begin supported-order
# Key order 03f0, 04e8, 0924: HP first, although it is tried last.
attach 03F0 1B17 HPP0001 04E8 3301 SAM0001 0924 4281 XRX0001
for serial in HPP0001 SAM0001 XRX0001; do
    hold $serial PIPE00 PIPE01
    say $serial $serial
done
NBQ_LINK_CHOSEN=HPP0001 run_suite SeveralPrinters
end

begin long-path
# The reachable printer alone is found...
attach 04E8 3301 SAM0002
hold SAM0002 PIPE00 PIPE01
say SAM0002 SAM0002
NBQ_LINK_CHOSEN=SAM0002 run_suite SeveralPrinters
# ...but not behind one whose device path (4 + 22 + 191 + 39 = 256
# characters) does not fit the detail record; "long..." sorts first.
attach 04E8 3301 "LONG$(printf 'X%.0s' $(seq 187))"
say SAM0002 SAM0002
run_suite LongPath
end

begin no-pipe01
attach 04E8 3301 SAM0004
hold SAM0004 PIPE00
if run_suite NoReadPipe; then
    got=$(heard SAM0004 4)
    [ "$got" = HALF ] || scenario_failed "$scenario: expected HALF to reach PIPE00, got '$got'"
fi
end

begin one-printer
attach 04E8 3301 SAM0003
hold SAM0003 PIPE00 PIPE01
run_suite OnePrinter
end

begin buffered
attach 04E8 3301 SAM0005
hold SAM0005 PIPE00 PIPE01
say SAM0005 'REPORT-READY8BYTES!!'
run_suite Buffered
end

begin silent
attach 04E8 3301 SAM0006
hold SAM0006 PIPE00 PIPE01
export NBQ_LINK_SIGNALS=$dir/signals
mkdir -p "$NBQ_LINK_SIGNALS"
run_suite Silent &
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
# run_suite ran in a subshell: its verdict comes back as the exit code.
ran+="Silent "
wait $runner || scenario_failed "$scenario: suite Silent failed"
unset NBQ_LINK_SIGNALS
end

begin exchange
sim=${NBQ_NATIVE_BUILD:?NBQ_NATIVE_BUILD is not set}/tools/simprinter/nbqsim
report=$root/tests/fixtures/reports/basic.txt
attach 04E8 3301 SAM0007
"$sim" --pipes "$dir/SAM0007" --report "$report" --host-log "$dir/host.log" \
    >"$dir/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 1 100); do
    grep -q '^ready' "$dir/sim.out" 2>/dev/null && break
    kill -0 $sim_pid 2>/dev/null || break
    sleep 0.05
done
if ! grep -q '^ready' "$dir/sim.out"; then
    cat "$dir/sim.out"
    scenario_failed "$scenario: simulator not ready"
elif NBQ_LINK_REPORT=$report run_suite Exchange; then
    # Every command crossed PIPE00 whole and once: start, report, stop.
    printf '\033wMAASTARTSPI_GET_SYSTEM_DATA()\nMAA-STOP\n' >"$dir/host.expected"
    if ! cmp "$dir/host.expected" "$dir/host.log"; then
        od -c "$dir/host.log" | head -20
        scenario_failed "$scenario: expected the host to send start, report and stop commands once each"
    fi
fi
end
