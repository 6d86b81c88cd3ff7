#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy) over the product code, app/,
# buffers/, link/, protocol/, report/ and ui/, and the shipped check,
# nbqcheck/ (which relaxes one check in nbqcheck/.clang-tidy), as the Windows build in
# WIN_BUILD compiles it, and fails on any finding:
#   clang-tidy.sh WIN_BUILD
# Each file is read with the flags of its compile_commands.json entry. Clang
# takes the target (i686-w64-mingw32) and the mingw C headers from the
# compiler's name, but finds neither Debian's libstdc++ for it (in a
# "12-posix" folder) nor any charset but UTF-8; the first comes from the
# compiler itself, the second does not change what is analysed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(cd "$1" && pwd)
[ -f "$build/compile_commands.json" ] ||
    { echo "clang-tidy: no $build/compile_commands.json (configure the win build first)" >&2; exit 1; }

args=(--quiet --extra-arg=-fexec-charset=UTF-8)
while read -r dir; do
    args+=("--extra-arg=-isystem$dir")
done < <(i686-w64-mingw32-g++-posix -E -v -x c++ /dev/null 2>&1 |
    sed -n '/^#include <...> search starts here:/,/^End of search list/s/^ \(.*\/c++.*\)$/\1/p')

mapfile -t files < <(cd "$root" && ls app/*.cpp buffers/*.cpp link/*.cpp protocol/*.cpp \
    report/*.cpp ui/*.cpp nbqcheck/*.cpp)
[ ${#files[@]} -gt 0 ] || { echo "clang-tidy: no product source found" >&2; exit 1; }

log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
printf '%s\n' "${files[@]}" |
    xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" "${args[@]}" >"$log" 2>&1 || status=$?
# .clang-tidy makes every finding an error, so a finding alone fails the
# run; the log is searched as well, for a diagnostic by its shape after the
# file name, which may hold blanks or anything else.
findings=$(grep -E ':[0-9]+:[0-9]+: (warning|error): ' "$log" || true)
if [ $status -ne 0 ] || [ -n "$findings" ]; then
    cat "$log" >&2
    echo "FAILED: clang-tidy found something in the product code (${#files[@]} files)" >&2
    exit 1
fi
echo "clang-tidy: ${#files[@]} files, no finding"
