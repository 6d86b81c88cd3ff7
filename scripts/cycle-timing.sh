#!/usr/bin/env bash
# Where one acquisition cycle's time goes: builds nbq_cycle_timing.exe (nbq.exe
# from the same sources with the cycle's calls timed; see
# tools/win/cycle_timing), runs it under Wine against the simulated printer
# serving REPORT (default tests/fixtures/reports/basic.txt) and prints the
# median time of each step as a Markdown table. NBQ_CYCLE_RUNS sets the
# number of cycles (default 15). Progress goes to stderr, the table to stdout.
#   scripts/cycle-timing.sh [REPORT]
set -euo pipefail
cd "$(dirname "$0")/.."
report=$(realpath "${1:-tests/fixtures/reports/basic.txt}")
native=${NBQ_NATIVE_BUILD_DIR:-build/native}
win=${NBQ_WIN_BUILD_DIR:-build/win}
run=build/cycle-timing-run

scripts/setup.sh >&2
mkdir -p "$run"
echo "== native build (clang): simulated printer" >&2
scripts/build.sh native "$native" nbqsim
echo "== windows build (mingw-w64 i686): timed nbq, nbqdrive" >&2
scripts/build.sh win "$win" nbq_cycle_timing nbqdrive

echo "== Wine prefix in $run, measuring" >&2
NBQ_NATIVE_BUILD_DIR=$native NBQ_WIN_BUILD_DIR=$win NBQ_WINE_RUN_DIR=$run \
    scripts/with-wine.sh /usr/bin/python3 scripts/lib/cycle-timing.py "$report"
