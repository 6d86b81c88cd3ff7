#!/usr/bin/env bash
# Runs one command in a Wine test environment like the one ./test gives its
# Windows-side and end-to-end tests: a fresh prefix (32-bit, Russian locale,
# unless NBQ_WINE_ARCH, NBQ_WINE_WINDOWS, NBQ_WINE_LOCALE or NBQ_WINE_DPI say
# otherwise; see scripts/lib/wine-harness.sh), a running wineserver, a virtual
# display, and NBQ_NATIVE_BUILD / NBQ_WIN_BUILD pointing at build/native and
# build/win (build them first, e.g. with ./test or scripts/build.sh;
# NBQ_NATIVE_BUILD_DIR and NBQ_WIN_BUILD_DIR name other build folders,
# relative to the checkout or absolute). For running one test by hand:
#
#   scripts/with-wine.sh ctest --test-dir build/win -R win.link_scenarios -V
#   scripts/with-wine.sh /usr/bin/python3 scripts/lib/run-unittests.py tests/e2e test_export.py
#   NBQ_WINE_ARCH=64 NBQ_WINE_WINDOWS=10 scripts/with-wine.sh /usr/bin/python3 scripts/lib/run-unittests.py tests/e2e
#
# The prefix lives in build/run-one (NBQ_WINE_RUN_DIR overrides it) and is
# made anew on every call. When the command ends, or Ctrl-C or SIGTERM stops
# it, everything started in the environment ends with it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ]; then
    echo "usage: scripts/with-wine.sh COMMAND [ARGUMENT...]" >&2
    exit 2
fi
source scripts/lib/wine-harness.sh
source scripts/lib/stoppable.sh
trap harness_stop EXIT
harness_start "${NBQ_WINE_RUN_DIR:-build/run-one}"
NBQ_NATIVE_BUILD=$(realpath -m "${NBQ_NATIVE_BUILD_DIR:-build/native}")
NBQ_WIN_BUILD=$(realpath -m "${NBQ_WIN_BUILD_DIR:-build/win}")
export NBQ_NATIVE_BUILD NBQ_WIN_BUILD
stoppable "$@"
