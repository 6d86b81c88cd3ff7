#!/usr/bin/env bash
# Runs one Windows program under Wine in the test run's prefix. CTest uses it
# as the cross-compiling emulator; the test script exports the environment.
: "${WINEPREFIX:?WINEPREFIX is not set: run the tests through ./test}"
export WINEARCH=${WINEARCH:-win32} WINEDEBUG=${WINEDEBUG:--all} LANG=${LANG:-ru_RU.UTF-8}
exec wine "$@"
