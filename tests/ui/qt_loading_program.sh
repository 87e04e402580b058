#!/usr/bin/env bash
# Qt is loaded only when a display is used. The program links no Qt library; a batch run and
# a drop-mode start without a display map none (the loader's own account, LD_DEBUG=files);
# with a display the window support comes from pelloria-qt.so beside the program. Window
# support that cannot be loaded is said once on standard error, and the run goes on as
# without a display: batch mode converts, drop mode explains and ends with status 1.
#   tests/ui/qt_loading_program.sh <path-to-pelloria> <path-to-a-refusing-module>
set -uo pipefail
exe=$(realpath "${1:?usage: qt_loading_program.sh <path-to-pelloria> <refusing-module>}")
refusing=$(realpath "${2:?usage: qt_loading_program.sh <path-to-pelloria> <refusing-module>}")
module="$(dirname "$exe")/pelloria-qt.so"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A 1×1 24-bit BMP, a red pixel.
bmp() {
    printf 'BM\x3a\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\x18\0' >"$1"
    printf '\0\0\0\0\x04\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xff\0' >>"$1"
}

# run LOG PROGRAM [VAR=value...] -- [arguments...]: runs the program in an empty environment
# (plus the variables given), the loader's file log in $work/LOG.*, standard error in
# $work/LOG.err; sets $status.
run() {
    local log=$1 program=$2
    shift 2
    local vars=()
    while [ "$1" != "--" ]; do vars+=("$1"); shift; done
    shift
    rm -f "$work/$log".*
    (cd "$work" && timeout 60 env -i HOME="$work" XDG_CONFIG_HOME="$work/config" \
        LD_DEBUG=files LD_DEBUG_OUTPUT="$work/$log.ld" "${vars[@]}" "$program" "$@" \
        >/dev/null 2>"$work/$log.err")
    status=$?
}
# The libraries the loader opened during the run named LOG. (Lists are read from variables:
# with pipefail, a "grep -q" that stops early would fail its writer.)
opened() { cat "$work/$1".ld.* 2>/dev/null | grep -o 'file=[^ ;]*' | sed 's/^file=//' | sort -u; }
# no_qt LOG [PATTERN]: the run mapped no Qt library (nor anything else matching PATTERN).
no_qt() {
    local files
    files=$(opened "$1")
    grep -q 'libz\.so' <<<"$files" || fail "$1: the loader's log is empty or unreadable"
    if grep -E "libQt6${2:+|$2}" <<<"$files" >&2; then fail "$1: Qt was loaded"; fi
}

# The program itself needs no Qt library, not even indirectly.
libraries=$(ldd "$exe")
grep -q 'libc\.so' <<<"$libraries" || fail "ldd cannot read $exe"
if grep libQt6 <<<"$libraries" >&2; then fail "the program links Qt"; fi

# Without a display: batch mode converts and loads no Qt; drop mode explains and loads none.
bmp "$work/a.bmp"
run batch "$exe" -- "$work/a.bmp"
[ "$status" -eq 0 ] || fail "batch mode ended with $status: $(cat "$work/batch.err")"
[ -s "$work/a.png" ] || fail "batch mode converted nothing"
no_qt batch 'pelloria-qt\.so'
run drop "$exe" --
[ "$status" -eq 1 ] || fail "drop mode without a display ended with $status"
no_qt drop 'pelloria-qt\.so'
echo "no display: no Qt library mapped in batch or drop mode"

# With a display (Qt's offscreen platform) the window support is loaded from beside the
# program, and Qt with it.
rm -f "$work/a.png"
run display "$exe" QT_QPA_PLATFORM=offscreen -- "$work/a.bmp"
[ "$status" -eq 0 ] || fail "a batch run with a display ended with $status: $(cat "$work/display.err")"
[ -s "$work/a.png" ] || fail "a batch run with a display converted nothing"
files=$(opened display)
grep -qxF "$module" <<<"$files" || fail "$module was not loaded: $(tr '\n' ' ' <<<"$files")"
grep -q 'libQt6Widgets' <<<"$files" || fail "Qt Widgets was not loaded with a display"
if grep 'window support' "$work/display.err" >&2; then fail "a complaint about the module"; fi
echo "display: $module and Qt loaded"

# Window support that cannot be had, beside a copy of the program: each case names the file
# and why, once, and the run goes on without a display.
mkdir -p "$work/bin"
cp "$exe" "$work/bin/pelloria"
cases=(
    "missing||No such file or directory"
    "empty|/dev/null|file too short"
    "no entry point|$(awk '/libz\.so/ {print $3}' <<<"$libraries")|no entry point PelloriaCreateNativeBackend"
    "refusing|$refusing|made for another build"
)
for c in "${cases[@]}"; do
    IFS='|' read -r name source reason <<<"$c"
    rm -f "$work/bin/pelloria-qt.so" "$work/a.png"
    [ -n "$source" ] && cp "$source" "$work/bin/pelloria-qt.so"
    run failed "$work/bin/pelloria" QT_QPA_PLATFORM=offscreen --
    [ "$status" -eq 1 ] || fail "$name: drop mode ended with $status"
    said=$(grep -c 'window support could not be loaded' "$work/failed.err")
    [ "$said" -eq 1 ] || fail "$name: said $said times: $(cat "$work/failed.err")"
    grep -q "window support.*$work/bin/pelloria-qt\.so" "$work/failed.err" ||
        fail "$name: the file is not named: $(cat "$work/failed.err")"
    grep -q "$reason" "$work/failed.err" || fail "$name: no '$reason': $(cat "$work/failed.err")"
    grep -q 'graphical session' "$work/failed.err" || fail "$name: drop mode did not explain"
    no_qt failed
    run failed "$work/bin/pelloria" QT_QPA_PLATFORM=offscreen -- "$work/a.bmp"
    [ "$status" -eq 0 ] && [ -s "$work/a.png" ] || fail "$name: batch mode did not convert"
    echo "$name: said once, went on without a display"
done
