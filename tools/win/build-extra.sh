#!/bin/sh
# Builds nbqprobe.exe and nbqmindlg.exe into OUT_DIR with the flags of
# tools/win/extra.cmake, for a Windows build tree that does not include that
# file. Prints the folder the two exes are in.
#
#   build-extra.sh OUT_DIR
set -eu
[ $# -eq 1 ] || { echo "usage: $0 OUT_DIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
cxx=i686-w64-mingw32-g++-posix
$cxx -std=c++17 -O2 -Wall -Wextra -static -o "$out/nbqprobe.exe" "$here/nbqprobe.cpp" \
    -lpsapi -lntdll
$cxx -std=c++17 -Os -Wall -Wextra -static -s -mwindows -o "$out/nbqmindlg.exe" \
    "$here/nbqmindlg.cpp"
echo "$out"
