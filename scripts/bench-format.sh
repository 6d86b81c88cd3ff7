#!/usr/bin/env bash
# Cost of the report formatter as nbq.exe runs it, beside the formatter
# kept in tests/reference and a floor pass (bench/floor_pass.cpp: one
# memcpy of the input and a memchr walk over its lines), on each report of
# bench/sample_report.h. Two parts:
#
# 1. Instructions per input byte, counted by callgrind on a 32-bit stand-in
#    for nbq.exe, built into build/bench32 from the same sources with
#    nbq.exe's code generation: g++ -m32 -Os -march=pentiumpro (MinSizeRel
#    and the Windows toolchain's default target: i686, no SSE2), the
#    program's -fno-exceptions -fno-rtti, no position-independent code (as
#    a Windows exe), and memchr as a plain byte loop
#    (bench/byte_loop_memchr.cpp) instead of the Linux C library's vector
#    search. Run with LD_BIND_NOW=1, so that no symbol binding falls inside
#    the count. Collection is on the one function called (FormatReport,
#    reference::FormatReport or FloorPass), one call per run.
# 2. Nanoseconds per input byte under Wine: bench/format_time.exe, built by
#    the Windows toolchain in build/win (NBQ_WIN_BUILD_DIR overrides it)
#    like nbq.exe, run in a fresh prefix
#    (scripts/with-wine.sh); the medians over ROUNDS rounds (default 15).
#
#   bench-format.sh [ROUNDS]
#
# Any other received text is counted the same way once this has run, e.g.
#   valgrind --tool=callgrind --toggle-collect='FormatReport(char*)' \
#       build/bench32/format_count FILE 100 ours     (with LD_BIND_NOW=1)
#
# The closing lines set the counts against the targets: at most 35
# instructions per byte on a full report (sample, long-key, three-pairs), 55
# on the typical 16-line report, 130 on the 20,000 tiny pairs; never more
# than the reference (on every report, colons and plain included); per byte
# at 25 % within 10 % of per byte at 100 %. They report, they do not fail
# the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-15}
stand_in="$root/build/bench32"
mkdir -p "$stand_in"

echo "== 32-bit stand-in for nbq.exe (g++ -m32 -Os -march=pentiumpro)" >&2
flags=(-m32 -Os -march=pentiumpro -DNDEBUG -std=c++17 -fno-exceptions -fno-rtti -fno-pie
       -Wall -Wextra -I"$root")
g++ "${flags[@]}" -no-pie -o "$stand_in/format_count" \
    "$root"/report/*.cpp "$root/buffers/buffers.cpp" "$root"/tests/reference/*.cpp \
    "$root"/bench/{format_count,sample_report,floor_pass,discard_fields,byte_loop_memchr}.cpp

# count FUNCTION REPORT PERCENT WHICH: "instructions input_bytes" of one call.
count() {
    local out info instructions
    out=$(mktemp -d)
    info=$(LD_BIND_NOW=1 valgrind --tool=callgrind --toggle-collect="$1" \
        --callgrind-out-file="$out/callgrind" --log-file="$out/log" \
        "$stand_in/format_count" "$2" "$3" "$4")
    instructions=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$out/log")
    rm -rf "$out"
    [ "${instructions:-0}" -gt 0 ] || { echo "callgrind counted nothing in $1" >&2; exit 1; }
    echo "$instructions $(echo "$info" | sed -n 's/.*input_bytes \([0-9]*\).*/\1/p')"
}

echo "== callgrind counts" >&2
echo "Instructions per input byte, 32-bit stand-in for nbq.exe (callgrind):"
printf '%-12s %6s %8s %9s %10s %9s %11s\n' report share bytes ours reference floor ours/floor
for row in "sample 25" "sample 50" "sample 100" "long-key 25" "long-key 100" \
    "three-pairs 25" "three-pairs 100" "typical 100" "tiny 25" "tiny 100" "colons 100" \
    "plain 100"; do
    set -- $row
    read -r ours bytes < <(count 'FormatReport(char*)' "$1" "$2" ours)
    read -r theirs _ < <(count 'reference::FormatReport(char*)' "$1" "$2" reference)
    read -r floor _ < <(count 'FloorPass(char*, char const*, unsigned int)' "$1" "$2" floor)
    echo "$1 $2 $bytes $ours $theirs $floor"
done | awk '
BEGIN {
    target["sample"] = 35; target["long-key"] = 35; target["three-pairs"] = 35
    target["typical"] = 55; target["tiny"] = 130
}
{
    ours = $4 / $3; theirs = $5 / $3; floor = $6 / $3
    printf "%-12s %5d%% %8d %9.2f %10.2f %9.2f %11.1f\n", $1, $2, $3, ours, theirs, floor,
           ours / floor
    per[$1, $2] = ours; ref[$1, $2] = theirs
    if (!($1 in seen)) { seen[$1] = 1; order[++reports] = $1 }
    rows[++n] = $1 SUBSEP $2
}
END {
    print ""
    for (i = 1; i <= reports; i++) {
        r = order[i]
        if (!(r in target)) continue
        printf "%-12s at 100 %%: %6.2f per byte, target at most %d: %s\n", r, per[r, 100],
               target[r], (per[r, 100] <= target[r]) ? "met" : "NOT MET"
    }
    worse = ""
    for (i = 1; i <= n; i++) {
        split(rows[i], k, SUBSEP)
        if (per[k[1], k[2]] > ref[k[1], k[2]]) worse = worse " " k[1] "/" k[2] "%"
    }
    printf "never above the reference: %s\n", (worse == "") ? "met" : ("NOT MET at" worse)
    for (i = 1; i <= reports; i++) {
        r = order[i]
        if (!((r, 25) in per)) continue
        ratio = per[r, 25] / per[r, 100]
        printf "%-12s per byte at 25 %% over 100 %%: %.3f, target 0.900-1.100: %s\n", r, ratio,
               (ratio >= 0.9 && ratio <= 1.1) ? "met" : "NOT MET"
    }
}'

echo "== Windows build of the timing program, run under Wine" >&2
win=${NBQ_WIN_BUILD_DIR:-build/win}
case $win in /*) ;; *) win="$root/$win" ;; esac # relative to the checkout
"$root/scripts/build.sh" win "$win" format_time
echo
echo "Nanoseconds per input byte under Wine, built like nbq.exe (median of $rounds rounds):"
NBQ_WINE_RUN_DIR=build/bench-wine "$root/scripts/with-wine.sh" \
    "$root/scripts/lib/wine-run.sh" "$win/bench/format_time.exe" "$rounds"
