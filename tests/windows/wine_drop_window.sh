#!/usr/bin/env bash
# The Windows program's drop window under Wine in a real X session: pelloria.exe with no
# argument shows a window whose client area is 32×32, which stays above the others and takes
# dropped files; files dragged onto it from another program (an X client speaking the
# drag-and-drop protocol, as a file manager does) are converted, whatever the language of
# their names; a right click on the icon and a click on the menu's item grow the client area
# to 393×120 with the caption "Pelloria!" and the plug-in count in the list in Japanese;
# Return shrinks it back to 32×32, and a drop there is converted too. The sizes, the caption,
# the list's line and the window's flags are the system's own (window_info.exe asks Wine);
# the clicks, keys and drops go through the X server. Exits 77 (skipped) when Xvfb or the X
# tools are missing. Runs in the caller's WINEPREFIX and locale.
#   tests/windows/wine_drop_window.sh <pelloria.exe> <window_info.exe> <xdnd-drop> <picture.bmp>
set -uo pipefail
usage="usage: wine_drop_window.sh <pelloria.exe> <window_info.exe> <xdnd-drop> <picture.bmp>"
exe=$(realpath "${1:?$usage}")
info_exe=$(realpath "${2:?$usage}")
xdnd_drop=$(realpath "${3:?$usage}")
picture=$(realpath "${4:?$usage}")
. "$(dirname "$0")/../ui/xvfb_session.sh"
xvfb_start

info=""
read_info() { info=$(wine "$info_exe" 2>/dev/null | tr -d "\r") && [ -n "$info" ]; }
field() { echo "$info" | sed -n "s/.*$1=\([^ ]*\).*/\1/p"; }
caption() { echo "$info" | sed -n 's/.*caption=//p'; }
list_line() { echo "$info" | sed -n 's/^list=//p'; }
has_client() { read_info && [ "$(field client)" = "$1" ]; }
# Wine draws its windows' frames itself: a long time for a first window on a new server.
wait_long() { for _ in $(seq 30); do "$@" && return 0; sleep 1; done; return 1; }
is_png() { [ "$(head -c 8 "$1" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]; }

# drop_files NAME...: copies of the picture under these names (folders made as needed) dragged
# onto the icon together; each becomes a PNG beside it.
drop_files() {
    local name paths=()
    for name in "$@"; do
        mkdir -p "$work/$(dirname "$name")" && cp "$picture" "$work/$name" || return 1
        paths+=("$work/$name")
    done
    local origin
    origin=$(field origin)
    "$xdnd_drop" $((${origin%,*} + 10)) $((${origin#*,} + 10)) "${paths[@]}" >"$work/drop.log" ||
        fail "drop refused: $(cat "$work/drop.log")"
    for name in "$@"; do
        wait_long is_png "$work/${name%.*}.png" || fail "no PNG of the dropped $name"
    done
}

cd "$work"
wine "$exe" >"$work/out.log" 2>&1 &
program=$!
wait_long has_client 32x32 || fail "icon mode: '$info' (program output: $(cat "$work/out.log"))"
[ "$(field topmost)" = 1 ] || fail "not topmost: $info"
[ "$(field acceptfiles)" = 1 ] || fail "icon mode takes no dropped files: $info"
echo "icon mode: client 32x32, topmost, takes dropped files"
drop_files "落とす/Müller 한국 😀.bmp" plain.bmp
echo "a drop from another program: both files converted"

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
[ "$(field acceptfiles)" = 1 ] || fail "about mode takes no dropped files: $info"
case $(list_line) in
*"SUSIEプラグイン"*) ;;
*) fail "about mode list: $info" ;;
esac
echo "about mode: client 393x120, caption Pelloria!, list: $(list_line)"

# Return presses the default OK button.
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key Return
wait_long has_client 32x32 || fail "after Return: $info"
[ "$(field acceptfiles)" = 1 ] || fail "after Return, no dropped files taken: $info"
drop_files "again.bmp"
echo "Return: back to 32x32, and a drop there is converted"
