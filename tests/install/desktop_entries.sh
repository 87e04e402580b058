#!/usr/bin/env bash
# The installed desktop files. The menu entry passes desktop-file-validate, starts the drop
# window under the Graphics category with a Japanese name and comment, and names no picture
# type. "Convert to PNG" is offered to file managers only, as a file-manager action and as a
# KDE service menu, each running `pelloria %F` (and "Convert to the smallest PNG", `pelloria
# /o %F`, beside it) for every type Pelloria reads: BMP, and each
# pattern of each installed plug-in (as the installed program's --version lists them),
# through the shared MIME database's globs.
#
# A converter must never be what "open" means. With the installed tree as the desktop's
# only applications (no image viewer registered), in an X session (Xvfb), `xdg-mime query
# default` names no entry of ours for BMP, WebP, HEIC or AVIF, and Debian's update-mime
# makes no mailcap rule of ours. The same checks name an entry that does claim those types,
# which shows they can fail. Exits 77 (skipped) without Xvfb.
#   tests/install/desktop_entries.sh <staging-dir>
set -uo pipefail
root=$(realpath "${1:?usage: desktop_entries.sh <staging-dir>}")
usr="$root/usr"
. "$(dirname "$(realpath "$0")")/../ui/xvfb_session.sh"
menu="$usr/share/applications/pelloria.desktop"
actions="$usr/share/file-manager/actions/pelloria-convert.desktop"
smallest="$usr/share/file-manager/actions/pelloria-convert-smallest.desktop"
servicemenu="$usr/share/kio/servicemenus/pelloria-convert.desktop"

out=$(desktop-file-validate "$menu" 2>&1) || fail "pelloria.desktop: $out"
[ -z "$out" ] || fail "pelloria.desktop: $out"
# A key of a file, or of its group named by a third argument.
key() {
    if [ $# -lt 3 ]; then sed -n "s/^$2=//p" "$1"; else sed -n "/^\[$3\]/,/^\[/s/^$2=//p" "$1"; fi
}
[ "$(key "$menu" Exec)" = pelloria ] || fail "menu Exec: $(key "$menu" Exec)"
grep -qE '(^|;)Graphics;' <<<"$(key "$menu" Categories)" || fail "not in Graphics"
[ -n "$(key "$menu" 'Name\[ja\]')" ] && [ -n "$(key "$menu" 'Comment\[ja\]')" ] ||
    fail "no Japanese name and comment"
entries=$(ls "$usr/share/applications")
[ "$entries" = pelloria.desktop ] || fail "desktop entries besides the menu's: $entries"
! grep -q '^MimeType=' "$menu" || fail "the menu entry names types: $(key "$menu" MimeType)"
echo "desktop-file-validate: the menu entry passes; it starts the window and names no type"

# The file managers' "Convert to PNG", and beside it "Convert to the smallest PNG" (/o).
[ "$(key "$actions" Type)" = Action ] && [ "$(key "$actions" Exec)" = "pelloria %F" ] ||
    fail "the file-manager action: $(cat "$actions")"
[ "$(key "$smallest" Type)" = Action ] && [ "$(key "$smallest" Exec)" = "pelloria /o %F" ] ||
    fail "the file-manager action for the smallest PNG: $(cat "$smallest")"
[ "$(key "$servicemenu" Type)" = Service ] &&
    [ "$(key "$servicemenu" Exec "Desktop Action convertToPng")" = "pelloria %F" ] &&
    [ "$(key "$servicemenu" Exec "Desktop Action convertToSmallestPng")" = "pelloria /o %F" ] ||
    fail "the service menu: $(cat "$servicemenu")"
for file in "$menu" "$actions" "$smallest" "$servicemenu"; do
    # Every icon of the file (the service menu has one an action).
    icons=$(key "$file" Icon)
    [ -n "$icons" ] || fail "$file: no icon"
    for icon in $icons; do
        [ -f "$usr/share/icons/hicolor/48x48/apps/$icon.png" ] || fail "$file: no icon $icon"
    done
    [ -n "$(key "$file" 'Name\[ja\]')" ] || fail "$file: no Japanese name"
done

# Every extension Pelloria reads, with the MIME types the database gives it.
globs=/usr/share/mime/globs2
[ -r "$globs" ] || fail "no shared MIME database ($globs)"
(cd "$work" && env -i HOME="$work" XDG_CONFIG_HOME="$work" "$usr/bin/pelloria" --version) \
    >"$work/version" || fail "--version failed"
patterns=$(sed -n 's/^    \([^ ]*\) (.*)$/\1/p' "$work/version" | tr ';' '\n')
grep -q '^\*\.gif$' <<<"$patterns" || fail "the installed plug-ins' patterns: $(cat "$work/version")"
for file in "$actions" "$smallest" "$servicemenu"; do
    offered=";$(key "$file" MimeTypes)$(key "$file" MimeType)"
    checked=0
    for pattern in '*.bmp' $patterns; do
        extension=$(tr 'A-Z' 'a-z' <<<"${pattern#\*.}")
        types=$(awk -F: -v g="*.$extension" 'tolower($3) == g {print $2}' "$globs" | sort -u)
        [ -n "$types" ] || continue # a pattern the database does not know
        found=""
        for type in $types; do [[ "$offered" == *";$type;"* ]] && found=$type; done
        [ -n "$found" ] || fail "$file: $pattern ($(tr '\n' ' ' <<<"$types")) not in $offered"
        checked=$((checked + 1))
    done
done
echo "file managers: an action and a service menu convert all $checked patterns read"

# A desktop's applications, as dpkg's trigger leaves them: the entries and their cache.
desktop() { # desktop FOLDER ENTRY...: FOLDER/share/applications holding the entries
    mkdir -p "$1/share/applications"
    cp "${@:2}" "$1/share/applications/"
    update-desktop-database "$1/share/applications" || fail "update-desktop-database $1"
}
# default FOLDER TYPE: the entry xdg-mime names as the default for TYPE, in a session whose
# only applications are FOLDER's.
default() {
    env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" HOME="$work/home" \
        XDG_DATA_DIRS="$1/share" XDG_DATA_HOME="$work/home/data" \
        XDG_CONFIG_HOME="$work/home/config" XDG_CONFIG_DIRS="$work/home/xdg" \
        xdg-mime query default "$2"
}
# mailcap FOLDER: the mailcap update-mime makes with FOLDER's entries as the system's.
mailcap() {
    rm -f "$work/home/.mailcap"
    unshare -rm sh -c 'mount --bind "$1/share/applications" /usr/share/applications &&
        HOME="$2" update-mime --local' sh "$1" "$work/home" >/dev/null 2>&1 &&
        cat "$work/home/.mailcap"
}
mkdir -p "$work/home"
xvfb_start
cat >"$work/viewer.desktop" <<'EOF'
[Desktop Entry]
Type=Application
Name=A viewer
Exec=viewer %F
MimeType=image/bmp;image/webp;image/heic;image/avif;
EOF
desktop "$work/ours" "$usr"/share/applications/*.desktop
desktop "$work/viewer" "$work/viewer.desktop"
for type in image/bmp image/webp image/heic image/avif; do
    [ "$(default "$work/viewer" "$type")" = viewer.desktop ] ||
        fail "xdg-mime does not find a viewer's entry for $type: $(default "$work/viewer" "$type")"
    named=$(default "$work/ours" "$type")
    [ -z "$named" ] || fail "xdg-mime names $named to open $type"
done
echo "xdg-mime query default: nothing of ours opens BMP, WebP, HEIC or AVIF (a viewer would)"

if ! mailcap "$work/viewer" >"$work/viewer.mailcap"; then
    echo "update-mime: skipped (no mount namespace to run it in)"
    exit 0
fi
grep -q '^image/webp; viewer %s' "$work/viewer.mailcap" ||
    fail "update-mime made no rule of a viewer's entry: $(cat "$work/viewer.mailcap")"
mailcap "$work/ours" >"$work/ours.mailcap" || fail "update-mime failed"
! grep -i pelloria "$work/ours.mailcap" || fail "update-mime made mailcap rules of ours"
echo "update-mime: no mailcap rule of ours (a viewer's entry would make some)"
