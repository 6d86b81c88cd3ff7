#!/bin/sh
# Speed of the report formatter: builds the bench tree (scripts/build.sh
# bench build/bench), runs the Google Benchmark and then counts, under
# callgrind, the instructions one FormatReport call spends per input byte
# (collection on FormatReport only) on 25, 50 and 100 % of the realistic
# 102,399-byte sample report and on 25 and 100 % of the 20,000-tiny-pairs
# report. Beside each figure stands the floor counted the same way in the
# same run: one FloorPass (one memcpy of the input and a memchr walk over its
# lines) over the same bytes. Extra arguments go to the benchmark.
#
# The closing lines set the figures against the targets: at most 12
# instructions per byte on the full sample report, at most 40 on the full
# tiny-pairs report, and per byte at 25 % within 10 % of per byte at 100 %.
# They report, they do not fail the run.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"

"$root/scripts/build.sh" bench "$build" format_bench format_count

"$build/bench/format_bench" "$@"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# count NAME INPUT PERCENT [floor]: instructions collected, input bytes and
# what format_count said, on one line.
count() {
    name=$1
    shift
    info=$(valgrind --tool=callgrind --toggle-collect="$name" \
        --callgrind-out-file="$out/callgrind" --log-file="$out/log" \
        "$build/bench/format_count" "$@")
    instructions=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$out/log")
    bytes=$(echo "$info" | sed -n 's/.*input_bytes \([0-9]*\).*/\1/p')
    echo "$instructions $bytes $info"
}

echo
printf '%-10s %6s %12s %14s %9s %14s %14s\n' input share input_bytes instructions per_byte \
    floor_per_byte times_floor
for row in "sample 25" "sample 50" "sample 100" "tiny 25" "tiny 100"; do
    set -- $row
    formatted=$(count 'FormatReport(char*)' "$1" "$2")
    floor=$(count 'FloorPass(char*, char const*, unsigned int)' "$1" "$2" floor)
    echo "$1 $2 $formatted | $floor"
done | awk '{
    split($0, halves, " [|] ")
    split(halves[2], f, " ")
    input = $1 == "sample" ? "sample" : "tiny-pairs"
    per = $3 / $4
    floor = f[1] / f[2]
    info = halves[1]
    sub(/^[^ ]+ [^ ]+ [^ ]+ [^ ]+ /, "", info)
    printf "%-10s %5d%% %12d %14d %9.2f %14.2f %14.1f   (%s)\n", input, $2, $4, $3, per, floor,
           per / floor, info
    perByte[input, $2] = per
    floorByte[input, $2] = floor
}
END {
    print ""
    verdict(perByte["sample", 100], 12, "sample report, 100 %", floorByte["sample", 100])
    verdict(perByte["tiny-pairs", 100], 40, "tiny-pairs report, 100 %", floorByte["tiny-pairs", 100])
    growth("sample report", perByte["sample", 25], perByte["sample", 100])
    growth("tiny-pairs report", perByte["tiny-pairs", 25], perByte["tiny-pairs", 100])
}
function verdict(per, target, what, floor) {
    printf "%-26s %6.2f instructions per byte, target at most %d: %s (floor %.2f)\n", what ":",
           per, target, (per <= target ? "met" : "NOT MET"), floor
}
function growth(what, quarter, whole,    ratio) {
    ratio = quarter / whole
    printf "%-26s per byte at 25 %% over 100 %%: %.3f, target 0.900-1.100: %s\n", what ":",
           ratio, (ratio >= 0.9 && ratio <= 1.1 ? "met" : "NOT MET")
}'
