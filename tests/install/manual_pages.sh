#!/usr/bin/env bash
# The installed manual pages render without a single warning (groff -ww, and man -l as
# lintian runs it), have a NAME line that lexgrog reads, hold the sections a user looks
# for, name the installed plug-in folder, and agree with the program's --help on the
# switches and the options.
#   tests/install/manual_pages.sh <staging-dir>
set -uo pipefail
root=$(realpath "${1:?usage: manual_pages.sh <staging-dir>}")
usr="$root/usr"
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for page in pelloria pelloria-png; do
    file="$usr/share/man/man1/$page.1.gz"
    zcat "$file" >"$work/$page.1" || fail "$page.1.gz is no gzip file"
    groff -k -ww -man -Tutf8 -z "$work/$page.1" 2>"$work/groff.err"
    [ ! -s "$work/groff.err" ] || fail "groff -ww on $page.1: $(cat "$work/groff.err")"
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$file" \
        >/dev/null 2>"$work/man.err"
    [ ! -s "$work/man.err" ] || fail "man -l on $page.1: $(cat "$work/man.err")"
    lexgrog "$file" >/dev/null || fail "lexgrog cannot read the NAME of $page.1"
    LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$file" 2>/dev/null >"$work/$page.txt"
done
echo "both pages render without warnings"

for section in NAME SYNOPSIS DESCRIPTION MODES OPTIONS SWITCHES NAMING TARGETS DIAGNOSTICS \
    "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
    grep -qx "$section" "$work/pelloria.txt" || fail "pelloria.1 has no $section section"
done
for name in XDG_CONFIG_HOME LC_MESSAGES PELLORIA_MAX_PIXELS PELLORIA_THREADS registry.ini \
    /usr/lib/pelloria/plugins /usr/lib/pelloria/pelloria-qt.so; do
    grep -qF "$name" "$work/pelloria.txt" || fail "pelloria.1 does not mention $name"
done
for section in SYNOPSIS OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES; do
    grep -qx "$section" "$work/pelloria-png.txt" || fail "pelloria-png.1 has no $section section"
done

# The switches of the usage are the page's.
(cd "$work" && env -i HOME="$work" XDG_CONFIG_HOME="$work" "$usr/bin/pelloria" --help) \
    >"$work/help" || fail "--help failed"
switches=$(sed -n 's|^  \(/[a-z0-9]*\) .*|\1|p' "$work/help")
[ "$(wc -l <<<"$switches")" -ge 7 ] || fail "the usage lists too few switches: $switches"
for switch in $switches; do
    grep -qx "       $switch.*" "$work/pelloria.txt" || fail "pelloria.1 does not describe $switch"
done
# And its options.
options=$(sed -n 's|^  \(-[a-z]\)\?,\? *\(--[a-z-]*\).*|\2|p' "$work/help")
[ "$(wc -l <<<"$options")" -ge 6 ] || fail "the usage lists too few options: $options"
for option in $options; do
    grep -qE "^       (-[a-z], )?$option" "$work/pelloria.txt" ||
        fail "pelloria.1 does not describe $option"
done
echo "sections, environment, files, the $(wc -l <<<"$switches") switches and the" \
    "$(wc -l <<<"$options") options of --help are there"
