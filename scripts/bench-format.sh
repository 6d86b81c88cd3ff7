#!/bin/sh
# Speed of the report formatter: builds the native tree without sanitizers in
# build/bench, runs the Google Benchmark and then counts, under callgrind, the
# instructions one FormatReport call spends per input byte on 25, 50 and
# 100 % of a realistic 102,399-byte report. The figures are reported, not
# judged: the aim is linear growth and at most 30 instructions per byte.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DNBQ_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j8 --target format_bench format_count

"$build/bench/format_bench" "$@"

echo
printf '%8s %12s %16s %14s\n' share input_bytes instructions per_byte
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for share in 25 50 100; do
    info=$(valgrind --tool=callgrind --toggle-collect='FormatReport(char*)' \
        --callgrind-out-file="$out/callgrind.$share" --log-file="$out/log.$share" \
        "$build/bench/format_count" "$share")
    bytes=$(echo "$info" | sed -n 's/.*input_bytes \([0-9]*\).*/\1/p')
    instructions=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$out/log.$share")
    printf '%7s%% %12s %16s %14s   (%s)\n' "$share" "$bytes" "$instructions" \
        "$(echo "scale=2; $instructions / $bytes" | bc)" "$info"
done
