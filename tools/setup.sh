#!/usr/bin/env bash
# Shared set-up of run.sh, test.sh and the benchmark and fuzzing scripts: installs the Debian
# packages a build needs (only those missing), then configures and builds the given folder.
#   tools/setup.sh [--tests] [--bench] [--fuzz] [build-dir] [extra cmake arguments...]
# Without a flag it installs and builds only what the program and its plug-ins need, and
# the folder has no tests (BUILD_TESTING off): a first ./run.sh waits for nothing else.
#   --tests  the test suite too: GoogleTest, libpng, the fixture makers, Xvfb and the X tools,
#            lintian and the desktop tools the install tests use.
#   --bench  the benchmarks' peers (Google Benchmark, libpng, libspng).
#   --fuzz   clang, libFuzzer and the encoders of the fuzz seeds.
set -euo pipefail
cd "$(dirname "$0")/.."

program=(
    build-essential cmake ninja-build pkg-config
    zlib1g-dev libdeflate-dev qt6-base-dev fonts-ipafont-gothic
    libgif-dev libjpeg62-turbo-dev libwebp-dev libheif-dev libtiff-dev liblcms2-dev
    libseccomp-dev
)
tests=(
    libgtest-dev libgmock-dev libpng-dev
    libjpeg-turbo-progs webp libheif-examples libtiff-tools
    xvfb xdotool x11-utils pngcheck
    lintian desktop-file-utils man-db groff-base shared-mime-info file xdg-utils mailcap
)
bench=(libbenchmark-dev libpng-dev libspng-dev)
# The fuzz seeds of JPEG, WebP, HEIF and TIFF are written by these formats' own encoders.
fuzz=(clang-14 libclang-rt-14-dev libfuzzer-14-dev libjpeg-turbo-progs webp libheif-examples libtiff-tools)

packages=("${program[@]}")
testing=OFF
while (($#)); do
    case $1 in
    --tests) packages+=("${tests[@]}") testing=ON ;;
    --bench) packages+=("${bench[@]}") ;;
    --fuzz) packages+=("${fuzz[@]}") ;;
    *) break ;;
    esac
    shift
done

tools/install-packages.sh "${packages[@]}"

dir="${1:-build}"
shift || true
if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=$testing \
        "$@" >/dev/null
elif ! grep -qx "BUILD_TESTING:BOOL=$testing" "$dir/CMakeCache.txt"; then
    # A folder made for the other use: the program's own build/ never builds the tests.
    cmake -S . -B "$dir" -DBUILD_TESTING=$testing >/dev/null
fi
# PELLORIA_SETUP_BUILD=0 only configures (the fuzz script builds just its one target).
if [ "${PELLORIA_SETUP_BUILD:-1}" != 0 ]; then
    cmake --build "$dir" -- -k 0 >&2
fi
