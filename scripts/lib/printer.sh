#!/usr/bin/env bash
# Attaches and detaches simulated USB printers in the Wine prefix of a test
# run, for scripts and Python tests that cannot source the harness. Expects
# the run's environment (WINEPREFIX, and a running wineserver) exported.
#
#   printer.sh attach VID PID SERIAL DIR [VID PID SERIAL DIR ...]
#   printer.sh detach SERIAL [SERIAL ...]
#   printer.sh detach-all
#   printer.sh fifos DIR      makes the two pipe FIFOs in DIR (no simulator)
#   printer.sh link-name VID PID SERIAL   the printer's link in dosdevices
#                             (its device path without "\\?\")
#
# attach creates DIR; the FIFOs PIPE00/PIPE01 come from `nbqsim --pipes DIR`
# or from `printer.sh fifos DIR`.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=wine-harness.sh
source "$here/wine-harness.sh"
: "${WINEPREFIX:?WINEPREFIX is not set: run inside a test run (harness_start)}"
export WINEARCH=${WINEARCH:-win32} WINEDEBUG=${WINEDEBUG:--all}

usage() {
    cat >&2 <<'USAGE'
usage: printer.sh attach VID PID SERIAL DIR [VID PID SERIAL DIR ...]
       printer.sh detach SERIAL [SERIAL ...]
       printer.sh detach-all
       printer.sh fifos DIR
       printer.sh link-name VID PID SERIAL
USAGE
    exit 2
}

[ $# -ge 1 ] || usage
command=$1
shift
case $command in
attach) harness_printer_attach "$@" ;;
detach) [ $# -ge 1 ] || usage; harness_printer_detach "$@" ;;
detach-all) harness_printer_detach_all ;;
link-name) [ $# -eq 3 ] || usage; harness_printer_link_name "$@"; echo ;;
fifos)
    [ $# -eq 1 ] || usage
    mkdir -p "$1"
    for pipe in PIPE00 PIPE01; do
        [ -p "$1/$pipe" ] || mkfifo "$1/$pipe"
    done
    ;;
*) usage ;;
esac
