#!/usr/bin/env bash
# An optimised Windows build of the program for packaging (make package-windows, make release):
# cross-built with mingw-w64 (cmake/toolchains/mingw-w64.cmake), without the tests. Extra CMake
# settings (a release's version, update address and key) follow the folders.
# Usage: build-windows.sh <native build folder> <windows build folder> [-DNAME=VALUE …]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
native_build=${1:?native build folder}
build=${2:?windows build folder}
shift 2

# QUILLMERE_WINDOWS_SYSROOT (and the rest of the Windows tool chain)
eval "$("$here/scripts/install-deps-windows.sh" | tail -n 1)"
context_gen="$native_build/tools/vessa-context-gen"
[ -x "$context_gen" ] || { echo "build-windows: build the native tree first ($context_gen)" >&2; exit 1; }

cmake -S "$here" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchains/mingw-w64.cmake" \
  -DQUILLMERE_WINDOWS_SYSROOT="$QUILLMERE_WINDOWS_SYSROOT" \
  -DQUILLMERE_CONTEXT_GEN="$(cd "$(dirname "$context_gen")" && pwd)/vessa-context-gen" \
  -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_BUILD_TESTS=OFF -DQUILLMERE_BUILD_GUI=OFF \
  -DQUILLMERE_WERROR=ON "$@" >/dev/null
nice cmake --build "$build" -j "${JOBS:-2}" --target quillmere
