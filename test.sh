#!/usr/bin/env bash
# Installs what the tests need besides the program's own packages, builds Pelloria and its
# tests twice in folders of their own, plainly (build-tests/) and under AddressSanitizer +
# UndefinedBehaviorSanitizer (build-asan/), and runs the whole suite in both. Fails when
# either run fails. The program's own build/ (./run.sh) is left alone.
set -uo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

tools/setup.sh --tests build-asan -DPELLORIA_SANITIZE=ON || exit 1
tools/setup.sh --tests build-tests || exit 1

echo "== sanitizer run (build-asan) =="
(cd build-asan && ctest --output-on-failure -j "$jobs")
asan=$?

echo "== plain run (build-tests) =="
(cd build-tests && ctest --output-on-failure -j "$jobs")
plain=$?

if [ $asan -ne 0 ]; then echo "the sanitizer run failed" >&2; fi
exit $((asan || plain))
