#!/usr/bin/env bash
# Runs the end-to-end layer (tests/e2e) in one configuration of the Wine
# harness, the NBQ_WINE_* variables of scripts/lib/wine-harness.sh, in a fresh
# prefix under RUN_DIR with a server and a display of its own. Prints the
# header "== end-to-end tests: <the configuration as the prefix reports it>",
# then the tests' output; exits non-zero when a test fails. Expects the
# builds that scripts/with-wine.sh expects.
#   e2e-layer.sh RUN_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
[ $# -eq 1 ] || { echo "usage: scripts/lib/e2e-layer.sh RUN_DIR" >&2; exit 2; }
NBQ_WINE_RUN_DIR=$1 exec scripts/with-wine.sh bash -c '
    source scripts/lib/wine-harness.sh
    echo "== end-to-end tests: $(harness_describe)"
    exec /usr/bin/python3 scripts/lib/run-unittests.py tests/e2e'
