#!/usr/bin/env bash
# Configures and builds one of the trees, the same way for ./test, ./run
# and scripts/figures.sh, so they always share their build folders:
# native (sanitised, tests and fuzzing), win (nbq.exe and the Wine side),
# bench (native without sanitizers, optimised, for the benchmarks) and
# layers (nothing to build: the test layers that run scripts over the native
# and Windows trees, build/native and build/win unless NBQ_NATIVE_BUILD_DIR
# and NBQ_WIN_BUILD_DIR name others).
#   build.sh native|win|bench|layers DIR [TARGET ...]     (no target: everything)
# Progress goes to stderr; a failing configure prints its log.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 2 ] || { echo "usage: $0 native|win|bench|layers DIR [TARGET ...]" >&2; exit 2; }
kind=$1 dir=$2
shift 2
case $kind in
native) options=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
win) options=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=MinSizeRel) ;;
bench) options=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DNBQ_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release) ;;
layers) options=(-DNBQ_TEST_LAYERS=ON
                 "-DNBQ_NATIVE_BUILD=$(realpath -m "${NBQ_NATIVE_BUILD_DIR:-build/native}")"
                 "-DNBQ_WIN_BUILD=$(realpath -m "${NBQ_WIN_BUILD_DIR:-build/win}")") ;;
*) echo "usage: $0 native|win|bench|layers DIR [TARGET ...]" >&2; exit 2 ;;
esac
mkdir -p "$(dirname "$dir")"
cmake -S . -B "$dir" "${options[@]}" >"$dir.cmake.log" 2>&1 || { cat "$dir.cmake.log" >&2; exit 1; }
targets=()
[ $# -eq 0 ] || targets=(--target "$@")
cmake --build "$dir" -j"$(nproc)" "${targets[@]}" >&2
