#!/usr/bin/env bash
# Runs one command in the Wine test environment that ./test gives its
# Windows-side and end-to-end tests: a fresh 32-bit prefix with the Russian
# locale, a running wineserver, a virtual display, and NBQ_NATIVE_BUILD /
# NBQ_WIN_BUILD pointing at build/native and build/win (build them first,
# e.g. with ./test or scripts/build.sh; NBQ_NATIVE_BUILD_DIR and
# NBQ_WIN_BUILD_DIR name other build folders). For running one test by hand:
#
#   scripts/with-wine.sh ctest --test-dir build/win -R win.link_scenarios -V
#   scripts/with-wine.sh python3 scripts/run-unittests.py tests/e2e test_export.py
#
# The prefix lives in build/run-one (NBQ_WINE_RUN_DIR overrides it) and is
# made anew on every call.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
[ $# -gt 0 ] || { sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
source scripts/wine-harness.sh
trap harness_stop EXIT
harness_start "${NBQ_WINE_RUN_DIR:-build/run-one}"
export NBQ_NATIVE_BUILD="$root/${NBQ_NATIVE_BUILD_DIR:-build/native}"
export NBQ_WIN_BUILD="$root/${NBQ_WIN_BUILD_DIR:-build/win}"
"$@"
