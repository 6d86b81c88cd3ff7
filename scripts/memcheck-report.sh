#!/usr/bin/env bash
# Runs the report code under valgrind's memcheck, which sees what the
# sanitizers of ./test do not: a search that reads a byte past the text's
# NUL, even inside the buffer, or a decision taken on uninitialised bytes.
# Over the native formatter and summary tests, built without sanitizers in
# the bench tree (build/bench), and over one FormatReport call on each benchmark report
# (bench/format_count), in that tree and in the 32-bit stand-in for nbq.exe
# that scripts/bench-format.sh builds (build/bench32; run that first).
# Exits non-zero on the first error memcheck reports.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
"$root/scripts/build.sh" bench "$build" format_count report_formatter_test report_summary_test

check() {
    valgrind --tool=memcheck --error-exitcode=1 --quiet "$@" >/dev/null ||
        { echo "memcheck: errors in $*" >&2; exit 1; }
    echo "clean: ${*#$root/}"
}

for test in report_formatter_test report_summary_test; do
    check "$build/tests/native/$test"
done
counters=("$build/bench/format_count")
[ -x "$root/build/bench32/format_count" ] && counters+=("$root/build/bench32/format_count")
for counter in "${counters[@]}"; do
    for report in sample long-key three-pairs typical tiny colons plain; do
        for which in ours reference; do
            check "$counter" "$report" 100 "$which"
        done
    done
done
