#!/usr/bin/env bash
# The Linux side of the simulated printers that the Windows-side cases
# attach, run by CTest as fixture set-up and clean-up tests
# (tests/win/CMakeLists.txt). A case writes the printer's registry keys
# itself (tests/win/attached_printer.h); what a Windows program cannot make
# is made here: the printer's pipe files, FIFOs in a folder of their own, the
# link in the prefix's dosdevices folder that its device path resolves
# through, and, for a whole exchange, the nbqsim process serving them, which
# must outlive the set-up test.
#
#   printer_fixture.sh pipes VID:PID:SERIAL[:PIPE...]...   FIFOs (PIPE00 and
#                                   PIPE01 unless named) and the link
#   printer_fixture.sh sim VID:PID:SERIAL NBQSIM-OPTION...  the same, served
#                                   by nbqsim (--pipes and --host-log are given)
#   printer_fixture.sh remove VID:PID:SERIAL...  stops the simulator, removes
#                                   the folder and the link
#
# Each printer's folder, $WINEPREFIX/nbq-fixtures/SERIAL, holds its FIFOs,
# nbqsim's host log (host.log) and output; a case reaches them through the
# device path.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX is not set: run the tests through ./test or scripts/with-wine.sh}"
# shellcheck source=../../scripts/lib/wine-harness.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/wine-harness.sh"
command=${1:-}
shift || true

# Sets vid, pid, serial, dir and link for one VID:PID:SERIAL[:...] argument;
# the rest goes to extra.
parse() {
    IFS=: read -r vid pid serial extra <<<"$1"
    [ -n "$serial" ] || { echo "printer_fixture.sh: expected VID:PID:SERIAL, got '$1'" >&2; exit 2; }
    dir=$WINEPREFIX/nbq-fixtures/$serial
    link=$WINEPREFIX/dosdevices/$(harness_printer_link_name "$vid" "$pid" "$serial")
}

make_folder() {
    rm -rf "$dir"
    mkdir -p "$dir"
    ln -sfn "$dir" "$link"
}

case $command in
pipes)
    for printer in "$@"; do
        parse "$printer"
        make_folder
        pipes=${extra:-PIPE00:PIPE01}
        for pipe in ${pipes//:/ }; do
            mkfifo "$dir/$pipe"
        done
    done
    ;;
sim)
    parse "$1"
    shift
    make_folder
    sim=${NBQ_NATIVE_BUILD:?NBQ_NATIVE_BUILD is not set: run the tests through ./test}/tools/simprinter/nbqsim
    # Detached from CTest's output pipe, which CTest waits on before it
    # calls the set-up done; still in the run's session, so that a stop of
    # the run ends it too.
    "$sim" --pipes "$dir" --host-log "$dir/host.log" "$@" \
        >"$dir/sim.out" 2>&1 </dev/null &
    echo $! >"$dir/sim.pid"
    for _ in $(seq 1 200); do
        grep -q '^ready' "$dir/sim.out" 2>/dev/null && exit 0
        kill -0 "$(cat "$dir/sim.pid")" 2>/dev/null || break
        sleep 0.05
    done
    cat "$dir/sim.out" >&2
    echo "printer_fixture.sh: nbqsim did not get ready: $*" >&2
    exit 1
    ;;
remove)
    for printer in "$@"; do
        parse "$printer"
        if [ -f "$dir/sim.pid" ]; then
            kill "$(cat "$dir/sim.pid")" 2>/dev/null || true
        fi
        rm -rf "$dir" "$link"
    done
    ;;
*)
    cat >&2 <<'USAGE'
usage: printer_fixture.sh pipes VID:PID:SERIAL[:PIPE...]...
       printer_fixture.sh sim VID:PID:SERIAL NBQSIM-OPTION...
       printer_fixture.sh remove VID:PID:SERIAL...
USAGE
    exit 2
    ;;
esac
