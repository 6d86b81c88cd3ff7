#!/usr/bin/env bash
# The release checks of ./test, on the Windows build in WIN_BUILD:
#   run.sh WIN_BUILD
# nbq.exe's and nbq-check.exe's version fields and imports against the
# Windows XP SP3 list, the release tools' own tests and those of ./test's
# lock (tests/release/test_*.py), a second build of both in another folder
# that must give the same bytes, and the signed release (signing.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
win=$(cd "$1" && pwd)
exe="$win/ui/nbq.exe"
[ -f "$exe" ] || { echo "release checks: no $exe" >&2; exit 1; }

source scripts/lib/limited.sh
# A stop (Ctrl-C, SIGTERM) ends the step that runs, which is out of reach
# of a terminal's Ctrl-C and would outlive this script.
trap 'limited_end; exit 143' TERM
trap 'limited_end; exit 130' INT
# Each step's limit is below the test's own (tests/CMakeLists.txt), so a
# hang is named by its step.
echo "-- nbq.exe and nbq-check.exe against what Windows XP SP3 provides"
limited 60 "the import check of nbq.exe" scripts/lib/pe.py imports "$exe" tests/release/winxp-sp3-imports.txt
check="$win/nbqcheck/nbq-check.exe"
[ -f "$check" ] || { echo "release checks: no $check" >&2; exit 1; }
limited 60 "the import check of nbq-check.exe" scripts/lib/pe.py imports "$check" tests/release/winxp-sp3-imports.txt

echo "-- release tools"
# The system Python: pefile and cryptography are Debian packages.
NBQ_WIN_BUILD="$win" limited 120 "the release tools' tests" \
    /usr/bin/python3 scripts/lib/run-unittests.py tests/release

echo "-- second build of nbq.exe and nbq-check.exe in another folder, zone, umask and locale"
limited 300 "the second build" tests/release/reproducible.sh "$win"

echo "-- signed release: a throwaway certificate, the signature, verify-release.sh, Wine"
limited 600 "the signed release" tests/release/signing.sh "$win"
