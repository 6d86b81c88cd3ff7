#!/usr/bin/env bash
# Figures for users, from one run, printed as a Markdown table ready for
# docs/figures.md: the formatter's instructions per input byte in a 32-bit stand-in
# for nbq.exe, its time per byte under Wine and its growth, each beside the
# reference formatter and the floor (scripts/bench-format.sh), the
# acquisition time of a full report, the idle CPU of nbq.exe, the exe's size
# and imports, and the start-up time to a visible dialog beside a
# one-empty-dialog program in the same Wine prefix (scripts/lib/figures-table.py
# says how each is taken).
#
# Builds what it needs the way ./run does (build/native, build/win;
# NBQ_NATIVE_BUILD_DIR and NBQ_WIN_BUILD_DIR override them) and measures in
# its own Wine prefix under build/figures-run. NBQ_FIGURES_RUNS sets the
# number of runs a median is taken of (default 7). Progress goes to stderr,
# the table to stdout.
set -euo pipefail
cd "$(dirname "$0")/.."
native=${NBQ_NATIVE_BUILD_DIR:-build/native}
win=${NBQ_WIN_BUILD_DIR:-build/win}
run=build/figures-run

scripts/setup.sh >&2
mkdir -p "$run"

echo "== formatter: callgrind and Wine timing (scripts/bench-format.sh)" >&2
scripts/bench-format.sh >"$run/bench-format.txt" 2>"$run/bench-format.log" ||
    { cat "$run/bench-format.log" "$run/bench-format.txt" >&2; exit 1; }

echo "== native build (clang): simulated printer" >&2
scripts/build.sh native "$native" nbqsim

echo "== windows build (mingw-w64 i686): nbq.exe, nbqdrive, measuring tools" >&2
scripts/build.sh win "$win" nbq nbqdrive nbqprobe nbqmindlg

echo "== Wine prefix in $run, measuring (about a minute)" >&2
NBQ_NATIVE_BUILD_DIR=$native NBQ_WIN_BUILD_DIR=$win NBQ_WINE_RUN_DIR=$run \
    scripts/with-wine.sh /usr/bin/python3 scripts/lib/figures-table.py "$run/bench-format.txt"
