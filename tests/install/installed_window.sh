#!/usr/bin/env bash
# The installed program in a real X session (Xvfb), with nothing beside it: its window
# support comes from the installed tree's lib/pelloria/pelloria-qt.so, and the drop window
# behaves as the build's does (tests/ui/xvfb_drop_window.sh). Opening files "with
# Pelloria" (the desktop entry runs `pelloria FILE...`) converts them: a file that fails
# shows the message box, the drop window never opens, and once the box is closed the next
# file is converted and the run ends with status 1. And an existing PNG is not replaced
# without asking: the question box comes, Escape (Cancel) keeps the PNG, Enter (Yes)
# replaces it. Exits 77 (skipped) without Xvfb.
#   tests/install/installed_window.sh <staging-dir>
set -uo pipefail
root=$(realpath "${1:?usage: installed_window.sh <staging-dir>}")
exe="$root/usr/bin/pelloria"
module="$root/usr/lib/pelloria/pelloria-qt.so"
ui=$(realpath "$(dirname "$0")/../ui")
[ ! -e "$(dirname "$exe")/pelloria-qt.so" ] || { echo "FAIL: a module beside the program" >&2; exit 1; }

"$ui/xvfb_drop_window.sh" "$exe"
status=$?
[ "$status" -eq 0 ] || exit "$status"

. "$ui/xvfb_session.sh"
xvfb_start

# A 1×1 GIF (a red pixel), and a file named .gif that is no picture.
printf 'GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00' >"$work/good.gif"
printf ',\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;' >>"$work/good.gif"
echo "no picture" >"$work/bad.gif"

cd "$work"
XDG_CONFIG_HOME="$work/config" "$exe" "$work/bad.gif" "$work/good.gif" >"$work/out.log" 2>&1 &
program=$!
visible_windows() { xdotool search --onlyvisible --pid "$program" 2>/dev/null; }
find_box() { box=$(visible_windows | head -n 1); [ -n "$box" ]; }
box=""
wait_for find_box || fail "no message box (program output: $(cat "$work/out.log"))"
grep -qF "$module" "/proc/$program/maps" ||
    fail "the window support is not the installed module: $(grep -o '/[^ ]*pelloria-qt[^ ]*' \
        "/proc/$program/maps" | sort -u)"
[ "$(visible_windows | wc -l)" -eq 1 ] || fail "more than the message box is shown"
xprop -id "$box" _NET_WM_NAME | grep -q '"Pelloria!"' ||
    fail "the box's caption: $(xprop -id "$box" _NET_WM_NAME)"
[ ! -e "$work/good.png" ] || fail "the next file was converted before the box was closed"
echo "a failing file: the message box (from $module), no drop window"

xdotool windowfocus --sync "$box" 2>/dev/null || true
xdotool key Return
ended() { ! kill -0 "$program" 2>/dev/null; }
wait_for ended || fail "the program did not end after the box was closed"
wait "$program"
status=$?
program=""
[ "$status" -eq 1 ] || fail "the run ended with $status, not 1"
[ -s "$work/good.png" ] && [ ! -e "$work/bad.png" ] || fail "good.png / bad.png: $(ls "$work")"
echo "box closed: the next file converted, status 1"

# ask KEY: the program started with good.gif, whose good.png exists; the question box
# comes and is answered with KEY.
ask() {
    XDG_CONFIG_HOME="$work/config" "$exe" "$work/good.gif" >"$work/out.log" 2>&1 &
    program=$!
    box=""
    wait_for find_box || fail "no question before good.png is replaced: $(cat "$work/out.log")"
    xprop -id "$box" _NET_WM_NAME | grep -q '"Pelloria!"' ||
        fail "the question's caption: $(xprop -id "$box" _NET_WM_NAME)"
    xdotool windowfocus --sync "$box" 2>/dev/null || true
    xdotool key "$1"
    wait_for ended || fail "the program did not end after $1"
    wait "$program"
    status=$?
    program=""
    [ "$status" -eq 0 ] || fail "the run ended with $status after $1"
}
echo "old" >"$work/good.png"
ask Escape
[ "$(cat "$work/good.png")" = old ] || fail "Cancel replaced good.png"
ask Return
[ "$(head -c 4 "$work/good.png" | tail -c 3)" = PNG ] || fail "Yes did not replace good.png"
echo "an existing PNG: the question, Escape keeps it, Enter replaces it"
