#!/usr/bin/env bash
# Builds Pelloria (installing what is missing) and runs build/pelloria with the arguments.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh build
if [ -x build/pelloria ]; then
    exec build/pelloria "$@"
fi
echo "run.sh: built; the program itself does not exist yet" >&2
