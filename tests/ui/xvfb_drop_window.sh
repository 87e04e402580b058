#!/usr/bin/env bash
# The drop window in a real X session: under Xvfb with no window manager the program maps a
# 32×32 window that asks to stay above the others and is a utility window; a right click on
# it and a click on the menu's item grow it to 393×120 with the caption "Pelloria!"; Return
# shrinks it back to 32×32. Exits 77 (skipped) when Xvfb or the X tools are missing.
#   tests/ui/xvfb_drop_window.sh <path-to-pelloria>
set -uo pipefail
exe=$(realpath "${1:?usage: xvfb_drop_window.sh <path-to-pelloria>}")
. "$(dirname "$0")/xvfb_session.sh"
xvfb_start

size_of() { xwininfo -id "$1" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }
has_size() { [ "$(size_of "$1")" = "$2" ]; }
visible_windows() { xdotool search --onlyvisible --pid "$program" 2>/dev/null; }

cd "$work"
XDG_CONFIG_HOME="$work/config" "$exe" >"$work/out.log" 2>&1 &
program=$!
wait_for sh -c "[ -n \"\$(xdotool search --onlyvisible --pid $program 2>/dev/null)\" ]" ||
    fail "no window mapped (program output: $(cat "$work/out.log"))"
window=$(visible_windows | head -n 1)

wait_for has_size "$window" 32x32 || fail "icon mode is $(size_of "$window"), not 32x32"
xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE ||
    fail "not above the others: $(xprop -id "$window" _NET_WM_STATE)"
xprop -id "$window" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_UTILITY ||
    fail "not a utility window: $(xprop -id "$window" _NET_WM_WINDOW_TYPE)"
echo "icon mode: 32x32, above, utility"

# Right click on the icon: the popup menu is the program's second visible window.
xdotool mousemove --window "$window" 10 10 click 3
menu=""
find_menu() { menu=$(visible_windows | grep -vx "$window" | head -n 1); [ -n "$menu" ]; }
wait_for find_menu || fail "no popup menu after a right click"
eval "$(xdotool getwindowgeometry --shell "$menu")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
wait_for has_size "$window" 393x120 || fail "about mode is $(size_of "$window"), not 393x120"
title=$(xprop -id "$window" _NET_WM_NAME)
echo "$title" | grep -q '"Pelloria!"' || fail "about mode caption: $title"
echo "about mode: 393x120, caption Pelloria!"

# Return presses the default OK button.
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key Return
wait_for has_size "$window" 32x32 || fail "after Return the window is $(size_of "$window")"
echo "Return: back to 32x32"
