#!/usr/bin/env bash
# Builds Pelloria and its tests twice, plainly and under AddressSanitizer + UndefinedBehavior-
# Sanitizer, and runs the whole suite in both. Fails when either run fails.
set -uo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

tools/setup.sh build-asan -DPELLORIA_SANITIZE=ON || exit 1
tools/setup.sh build || exit 1

echo "== sanitizer run (build-asan) =="
(cd build-asan && ctest --output-on-failure -j "$jobs")
asan=$?

echo "== plain run (build) =="
(cd build && ctest --output-on-failure -j "$jobs")
plain=$?

if [ $asan -ne 0 ]; then echo "the sanitizer run failed" >&2; fi
exit $((asan || plain))
