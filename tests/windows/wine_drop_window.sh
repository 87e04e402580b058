#!/usr/bin/env bash
# The Windows program's drop window under Wine in a real X session: pelloria.exe with no
# argument shows a window whose client area is 32×32 and which stays above the others; a
# right click on the icon and a click on the menu's item grow the client area to 393×120 with
# the caption "Pelloria!"; Return shrinks it back to 32×32. The sizes, the caption and the
# topmost flag are the system's own (window_info.exe asks Wine); the clicks and keys go
# through the X server. Exits 77 (skipped) when Xvfb or the X tools are missing. Runs in the
# caller's WINEPREFIX.
#   tests/windows/wine_drop_window.sh <pelloria.exe> <window_info.exe>
set -uo pipefail
exe=$(realpath "${1:?usage: wine_drop_window.sh <pelloria.exe> <window_info.exe>}")
info_exe=$(realpath "${2:?usage: wine_drop_window.sh <pelloria.exe> <window_info.exe>}")
. "$(dirname "$0")/../ui/xvfb_session.sh"
xvfb_start

info=""
read_info() { info=$(wine "$info_exe" 2>/dev/null | tr -d "\r") && [ -n "$info" ]; }
field() { echo "$info" | sed -n "s/.*$1=\([^ ]*\).*/\1/p"; }
caption() { echo "$info" | sed -n 's/.*caption=//p'; }
has_client() { read_info && [ "$(field client)" = "$1" ]; }
# Wine draws its windows' frames itself: a long time for a first window on a new server.
wait_long() { for _ in $(seq 30); do "$@" && return 0; sleep 1; done; return 1; }

cd "$work"
wine "$exe" >"$work/out.log" 2>&1 &
program=$!
wait_long has_client 32x32 || fail "icon mode: '$info' (program output: $(cat "$work/out.log"))"
[ "$(field topmost)" = 1 ] || fail "not topmost: $info"
echo "icon mode: client 32x32, topmost"

# Right click on the icon: the popup menu is the program's second visible window.
origin=$(field origin)
xdotool mousemove $((${origin%,*} + 10)) $((${origin#*,} + 10)) click 3
window=$(xdotool search --onlyvisible --class pelloria.exe | head -n 1)
menu=""
find_menu() {
    menu=$(xdotool search --onlyvisible --class pelloria.exe 2>/dev/null | grep -vx "$window" |
        head -n 1)
    [ -n "$menu" ]
}
wait_long find_menu || fail "no popup menu after a right click"
eval "$(xdotool getwindowgeometry --shell "$menu")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
wait_long has_client 393x120 || fail "about mode: $info"
[ "$(caption)" = "Pelloria!" ] || fail "about mode caption: $info"
echo "about mode: client 393x120, caption Pelloria!"

# Return presses the default OK button.
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key Return
wait_long has_client 32x32 || fail "after Return: $info"
echo "Return: back to 32x32"
