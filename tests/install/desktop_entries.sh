#!/usr/bin/env bash
# The installed desktop entries: both pass desktop-file-validate; the menu entry starts the
# drop window under the Graphics category with a Japanese name and comment; the "open
# with" entry converts the files given, stays out of the menu, and offers itself for every
# type that Pelloria reads: BMP, and each pattern of each installed plug-in (as the
# installed program's --version lists them), through the shared MIME database's globs.
#   tests/install/desktop_entries.sh <staging-dir>
set -uo pipefail
root=$(realpath "${1:?usage: desktop_entries.sh <staging-dir>}")
usr="$root/usr"
fail() { echo "FAIL: $*" >&2; exit 1; }
menu="$usr/share/applications/pelloria.desktop"
convert="$usr/share/applications/pelloria-convert.desktop"

for entry in "$menu" "$convert"; do
    out=$(desktop-file-validate "$entry" 2>&1) || fail "$(basename "$entry"): $out"
    [ -z "$out" ] || fail "$(basename "$entry"): $out"
done
echo "desktop-file-validate: both entries pass"

key() { sed -n "s/^$2=//p" "$1"; }
[ "$(key "$menu" Exec)" = pelloria ] || fail "menu Exec: $(key "$menu" Exec)"
grep -qE '(^|;)Graphics;' <<<"$(key "$menu" Categories)" || fail "not in Graphics"
[ -n "$(key "$menu" 'Name\[ja\]')" ] && [ -n "$(key "$menu" 'Comment\[ja\]')" ] ||
    fail "no Japanese name and comment"
for entry in "$menu" "$convert"; do
    [ -f "$usr/share/icons/hicolor/48x48/apps/$(key "$entry" Icon).png" ] ||
        fail "$(basename "$entry"): no icon $(key "$entry" Icon)"
done
[ "$(key "$convert" Exec)" = "pelloria %F" ] || fail "open-with Exec: $(key "$convert" Exec)"
[ "$(key "$convert" NoDisplay)" = true ] || fail "the open-with entry shows in the menu"
echo "entries: menu starts the window; open-with converts the files and stays out of the menu"

# Every extension Pelloria reads, with the MIME types the database gives it.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
globs=/usr/share/mime/globs2
[ -r "$globs" ] || fail "no shared MIME database ($globs)"
(cd "$work" && env -i HOME="$work" XDG_CONFIG_HOME="$work" "$usr/bin/pelloria" --version) \
    >"$work/version" || fail "--version failed"
patterns=$(sed -n 's/^    \([^ ]*\) (.*)$/\1/p' "$work/version" | tr ';' '\n')
grep -q '^\*\.gif$' <<<"$patterns" || fail "the installed plug-ins' patterns: $(cat "$work/version")"
offered=";$(key "$convert" MimeType)"
checked=0
for pattern in '*.bmp' $patterns; do
    extension=$(tr 'A-Z' 'a-z' <<<"${pattern#\*.}")
    types=$(awk -F: -v g="*.$extension" 'tolower($3) == g {print $2}' "$globs" | sort -u)
    [ -n "$types" ] || continue # a pattern the database does not know
    found=""
    for type in $types; do [[ "$offered" == *";$type;"* ]] && found=$type; done
    [ -n "$found" ] || fail "$pattern ($(tr '\n' ' ' <<<"$types")) is not in MimeType=$offered"
    checked=$((checked + 1))
done
echo "MimeType: covers all $checked patterns read (BMP and the installed plug-ins')"
