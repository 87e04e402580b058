#!/usr/bin/env bash
# The Debian packages: `cmake --build <build> --target package` makes
# pelloria_<version>_<arch>.deb (the converter: no Qt) and pelloria-window_<version>_<arch>.deb
# (the window module and the desktop's files, depending on the first). Together they hold
# exactly the files an install puts under /usr (the staging folder of install_tree.sh); each
# depends on the shared libraries it links (computed, not written by hand), has a
# maintainer, a description and its section, and gives lintian no error and no warning
# beyond the accepted ones docs/building.md lists.
#   tests/install/package.sh <build-dir> <staging-dir> <version>
set -uo pipefail
build=$(realpath "${1:?usage: package.sh <build-dir> <staging-dir> <version>}")
root=$(realpath "${2:?usage: package.sh <build-dir> <staging-dir> <version>}")
version="${3:?usage: package.sh <build-dir> <staging-dir> <version>}"
fail() { echo "FAIL: $*" >&2; exit 1; }
# Warnings accepted, with their reasons in docs/building.md ("Installing").
accepted="maintscript-calls-ldconfig"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

arch=$(dpkg --print-architecture)
converter="$build/pelloria_${version}_$arch.deb"
window="$build/pelloria-window_${version}_$arch.deb"
rm -f "$converter" "$window"
cmake --build "$build" --target package >"$work/cpack.log" 2>&1 ||
    fail "the package target failed: $(tail -n 20 "$work/cpack.log")"
for deb in "$converter" "$window"; do
    [ -f "$deb" ] || fail "no $deb: $(ls "$build"/*.deb 2>/dev/null)"
done
echo "built $(basename "$converter") and $(basename "$window")"

# The packages' files, together, are the install's files; the window's are what the
# converter has no use for without a display.
files() { dpkg-deb --contents "$1" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' | sort; }
files "$converter" >"$work/converter"
files "$window" >"$work/window"
sort "$work/converter" "$work/window" >"$work/package"
(cd "$root" && find . ! -type d | sed 's|^\./|/|' | sort) >"$work/install"
diff -u "$work/install" "$work/package" >"$work/diff" ||
    fail "the packages and the install differ (- install, + packages): $(cat "$work/diff")"
grep -qx /usr/lib/pelloria/pelloria-qt.so "$work/window" || fail "the module is not the window's"
! grep -E '^/usr/share/(applications|icons|file-manager|kio)/' "$work/converter" ||
    fail "desktop files in the converter package"
echo "contents: the $(wc -l <"$work/package") files the install puts under /usr," \
    "$(wc -l <"$work/window") of them in pelloria-window"

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for deb in "$converter" "$window"; do
    field() { dpkg-deb --field "$deb" "$1"; }
    name=$(field Package)
    [ "$(field Version)" = "$version" ] || fail "$name: Version: $(field Version)"
    [ "$(field Section)" = graphics ] || fail "$name: Section: $(field Section)"
    [ -n "$(field Maintainer)" ] || fail "$name: no Maintainer"
    [ "$(field Description | wc -l)" -ge 3 ] || fail "$name: Description: $(field Description)"
    # Every library an installed program, module or plug-in of the package needs is a
    # dependency: the package that holds it (dpkg -S) is in Depends.
    depends=$(field Depends)
    rm -rf "$work/unpacked" && dpkg-deb -x "$deb" "$work/unpacked"
    needed=$(find "$work/unpacked" -type f \( -perm -u+x -o -name '*.so' -o -name '*.spi' \) \
        -exec objdump -p {} + 2>/dev/null | awk '$1 == "NEEDED" {print $2}' | sort -u)
    [ -n "$needed" ] || fail "$name: objdump found no library its files need"
    for library in $needed; do
        owner=$(dpkg -S "*/$multiarch/$library" 2>/dev/null | head -n 1 | sed 's/[:,].*//')
        [ -n "$owner" ] || fail "no installed package holds $library"
        tr ',|' '\n\n' <<<"$depends" | awk '{print $1}' | grep -qxF "$owner" ||
            fail "$name: Depends lacks $owner ($library): $depends"
    done
    echo "$name: section graphics, maintainer, description;" \
        "Depends holds the $(wc -w <<<"$needed") libraries needed"
done
[ "$(dpkg-deb --field "$converter" Package)" = pelloria ] || fail "the converter's name"
[ "$(dpkg-deb --field "$window" Package)" = pelloria-window ] || fail "the window's name"
! dpkg-deb --field "$converter" Depends | grep -i qt ||
    fail "pelloria depends on Qt: $(dpkg-deb --field "$converter" Depends)"
tr ',' '\n' <<<"$(dpkg-deb --field "$window" Depends)" | sed 's/^ *//' |
    grep -qx "pelloria (= $version)" ||
    fail "pelloria-window does not depend on pelloria (= $version): $(dpkg-deb --field "$window" Depends)"
echo "pelloria depends on no Qt; pelloria-window depends on pelloria (= $version)"

if ! command -v lintian >/dev/null; then
    echo "lintian is not installed" >&2
    exit 1
fi
for deb in "$converter" "$window"; do
    lintian --fail-on error "$deb" >"$work/lintian" 2>"$work/lintian.err" ||
        fail "lintian $(basename "$deb"): $(cat "$work/lintian" "$work/lintian.err")"
    unexpected=$(grep -E '^[EW]: ' "$work/lintian" | grep -vwE "$accepted")
    [ -z "$unexpected" ] || fail "lintian warnings not accepted in docs/building.md: $unexpected"
done
echo "lintian: no error in either package; warnings only the accepted ones"
