#!/usr/bin/env bash
# The program on a machine without a display and without any set-up: drop mode says why it
# cannot run and ends with status 1; batch mode runs and ends. Neither may block.
#   tests/ui/no_display_program.sh <path-to-pelloria>
set -uo pipefail
exe="${1:?usage: no_display_program.sh <path-to-pelloria>}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

timeout 30 env -i HOME="$work" "$exe" >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 1 ] || { echo "FAIL: drop mode ended with $status, not 1" >&2; exit 1; }
grep -q "graphical session" "$work/err" || { echo "FAIL: no explanation: $(cat "$work/err")" >&2; exit 1; }
grep -q "command line" "$work/err" || { echo "FAIL: no hint at batch mode" >&2; exit 1; }

timeout 30 env -i HOME="$work" "$exe" "$work/missing.bmp" >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 1 ] || { echo "FAIL: batch mode ended with $status: $(cat "$work/err")" >&2; exit 1; }
grep -qx "$work/missing.bmp: no such file" "$work/err" ||
    { echo "FAIL: the missing name is not said: $(cat "$work/err")" >&2; exit 1; }
echo "drop mode: status 1 with the explanation; batch mode: the missing name said, status 1"
