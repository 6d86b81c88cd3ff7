#!/usr/bin/env bash
# The wider Windows matrix: the whole end-to-end layer (tests/e2e, the
# unmodified nbq.exe against the simulated printer) in one Wine configuration
# after another, and a Markdown table of the outcome, one row a
# configuration, on stdout.
#
# Rows: Windows XP, 7, 8.1 and 10 as Wine reports them, each in a 32-bit and
# a 64-bit (WoW64) prefix, Russian locale, 96 DPI; then the settings that
# can change what the user sees, once each on a 64-bit Windows 10: 120 DPI,
# 144 DPI, and the en_US locale (ANSI code page 1252, no Cyrillic). Wine 8
# has no Windows 11 setting, so no row says 11. A row says what Wine reports
# to the program (the version numbers, the registry, the DPI), not that the
# program ran on that Windows.
#
# Builds what it needs the way ./run does (build/native, build/win;
# NBQ_NATIVE_BUILD_DIR and NBQ_WIN_BUILD_DIR override them). Each
# configuration gets its own prefix, server and display under
# build/compat/ (its log there too); NBQ_COMPAT_JOBS of them run at a time
# (default 4). Progress goes to stderr. Exits non-zero when a row fails.
set -euo pipefail
cd "$(dirname "$0")/.."
native=${NBQ_NATIVE_BUILD_DIR:-build/native}
win=${NBQ_WIN_BUILD_DIR:-build/win}
jobs=${NBQ_COMPAT_JOBS:-4}
out=build/compat

scripts/setup.sh >&2
echo "== native build (clang): simulated printer" >&2
scripts/build.sh native "$native" nbqsim
echo "== windows build (mingw-w64 i686): nbq.exe and the test tools" >&2
scripts/build.sh win "$win" nbq nbqdrive nbqprobe nbqmindlg export_notepad planted_program planted_marker planted_probe
export NBQ_NATIVE_BUILD_DIR=$native NBQ_WIN_BUILD_DIR=$win
# Each row's settings, and none from the caller.
source scripts/lib/wine-harness.sh
unset "${harness_settings[@]}"

# name: settings (NBQ_WINE_* of scripts/lib/wine-harness.sh)
rows=(
    "xp-32: NBQ_WINE_WINDOWS=xp"
    "xp-64: NBQ_WINE_WINDOWS=xp NBQ_WINE_ARCH=64"
    "7-32: NBQ_WINE_WINDOWS=7"
    "7-64: NBQ_WINE_WINDOWS=7 NBQ_WINE_ARCH=64"
    "8.1-32: NBQ_WINE_WINDOWS=8.1"
    "8.1-64: NBQ_WINE_WINDOWS=8.1 NBQ_WINE_ARCH=64"
    "10-32: NBQ_WINE_WINDOWS=10"
    "10-64: NBQ_WINE_WINDOWS=10 NBQ_WINE_ARCH=64"
    "10-64-120dpi: NBQ_WINE_WINDOWS=10 NBQ_WINE_ARCH=64 NBQ_WINE_DPI=120"
    "10-64-144dpi: NBQ_WINE_WINDOWS=10 NBQ_WINE_ARCH=64 NBQ_WINE_DPI=144"
    "10-64-en_US: NBQ_WINE_WINDOWS=10 NBQ_WINE_ARCH=64 NBQ_WINE_LOCALE=en_US.UTF-8"
)

rm -rf "$out"
mkdir -p "$out"
start=$SECONDS
running=0
for row in "${rows[@]}"; do
    name=${row%%:*}
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    echo "-- $name" >&2
    # shellcheck disable=SC2086 # the settings are words on purpose
    (env ${row#*:} scripts/lib/e2e-layer.sh "$out/$name" >"$out/$name.log" 2>&1
     echo $? >"$out/$name.status") &
    running=$((running + 1))
done
wait
echo "== $(( (SECONDS - start) / 60 )) min $(( (SECONDS - start) % 60 )) s for ${#rows[@]} configurations" >&2

# A row: the configuration as the prefix reported it, pass or fail, and the
# tests that failed (or where the run stopped, when no test ran).
failed=0
echo "| Configuration (as Wine reports it to nbq.exe) | Result | What failed |"
echo "|---|---|---|"
for row in "${rows[@]}"; do
    name=${row%%:*}
    log="$out/$name.log"
    described=$(sed -n 's/^== end-to-end tests: //p' "$log" | head -n 1)
    [ -n "$described" ] || described="$name (the prefix did not start)"
    if [ "$(cat "$out/$name.status")" = 0 ]; then
        echo "| $described | pass | |"
        continue
    fi
    failed=1
    # unittest's "FAIL: test_x (module.Case.test_x) [subtest]" as "module.Case.test_x [subtest]".
    what=$(sed -n 's/^\(FAIL\|ERROR\): [A-Za-z0-9_]* (\([A-Za-z0-9_.]*\))\(.*\)/\2\3/p' "$log" |
        sort -u | paste -sd';' - | sed 's/;/; /g')
    [ -n "$what" ] || what="$(grep -m1 -E 'FAILED|rror' "$log" || echo "see $log")"
    echo "| $described | FAIL | $what (log: $log) |"
done
echo
echo "Run with $(wine --version) on $(date -u +%Y-%m-%d)."
exit $failed
