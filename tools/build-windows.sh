#!/usr/bin/env bash
# Cross-compiles Pelloria for 32-bit Windows into build-win32/ (installing the MinGW-w64
# cross compiler and zlib for it when they are missing): pelloria.exe, pelloria-png.exe, the
# test plug-ins and test programs, and the zip build-win32/pelloria-<version>-win32.zip.
#   tools/build-windows.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-packages.sh cmake ninja-build g++-mingw-w64-i686-posix mingw-w64-tools \
    libz-mingw-w64-dev libgtest-dev

dir="${1:-build-win32}"
shift || true
if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/tools/i686-w64-mingw32.cmake" "$@" >/dev/null
fi
cmake --build "$dir"
(cd "$dir" && cpack -G ZIP >/dev/null)
echo "build-windows: $(ls "$dir"/pelloria-*-win32.zip)" >&2
