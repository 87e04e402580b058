#!/usr/bin/env bash
# Installs what the program and its plug-ins need (only what is missing), builds them into
# build/ (no tests, benchmarks or fuzzers: ./test.sh builds those in folders of their own)
# and runs build/pelloria with the arguments.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh build
exec build/pelloria "$@"
