#!/usr/bin/env bash
# Shared set-up of run.sh and test.sh: installs the Debian packages the build and the
# tests need (only those missing), then configures and builds the given build folder.
#   tools/setup.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    build-essential cmake ninja-build pkg-config
    zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev libpng-dev libspng-dev libgif-dev
    qt6-base-dev fonts-ipafont-gothic
    libjpeg62-turbo-dev libwebp-dev libheif-dev libtiff-dev
    libjpeg-turbo-progs webp libheif-examples libtiff-tools
    clang-14 libclang-rt-14-dev libfuzzer-14-dev
    xvfb xdotool x11-utils
    lintian desktop-file-utils man-db groff-base shared-mime-info file
)

tools/install-packages.sh "${packages[@]}"

dir="${1:-build}"
shift || true
if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
fi
# PELLORIA_SETUP_BUILD=0 only configures (the fuzz script builds just its one target).
if [ "${PELLORIA_SETUP_BUILD:-1}" != 0 ]; then
    cmake --build "$dir" -- -k 0 >&2
fi
