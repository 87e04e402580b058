#!/usr/bin/env bash
# The Debian package: `cmake --build <build> --target package` makes
# pelloria_<version>_<arch>.deb, which holds exactly the files an install puts under /usr
# (the staging folder of install_tree.sh), depends on the shared libraries it links
# (computed, not written by hand), has a maintainer, a description and its section, and
# gives lintian no error and no warning beyond the accepted ones the README lists.
#   tests/install/package.sh <build-dir> <staging-dir> <version>
set -uo pipefail
build=$(realpath "${1:?usage: package.sh <build-dir> <staging-dir> <version>}")
root=$(realpath "${2:?usage: package.sh <build-dir> <staging-dir> <version>}")
version="${3:?usage: package.sh <build-dir> <staging-dir> <version>}"
fail() { echo "FAIL: $*" >&2; exit 1; }
# Warnings accepted, with the README's reasons ("Installing").
accepted="maintscript-calls-ldconfig"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

deb="$build/pelloria_${version}_$(dpkg --print-architecture).deb"
rm -f "$deb"
cmake --build "$build" --target package >"$work/cpack.log" 2>&1 ||
    fail "the package target failed: $(tail -n 20 "$work/cpack.log")"
[ -f "$deb" ] || fail "no $deb: $(ls "$build"/*.deb 2>/dev/null)"
echo "built $(basename "$deb")"

# The package's files are the install's files.
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' | sort >"$work/package"
(cd "$root" && find . ! -type d | sed 's|^\./|/|' | sort) >"$work/install"
diff -u "$work/install" "$work/package" >"$work/diff" ||
    fail "the package and the install differ (- install, + package): $(cat "$work/diff")"
echo "contents: the $(wc -l <"$work/package") files the install puts under /usr"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = pelloria ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = graphics ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ "$(field Description | wc -l)" -ge 3 ] || fail "Description: $(field Description)"
# Every library an installed program, module or plug-in needs is a dependency: the package
# that holds it (dpkg -S) is in Depends.
depends=$(field Depends)
needed=$(find "$root" -type f \( -perm -u+x -o -name '*.so' -o -name '*.spi' \) \
    -exec objdump -p {} + 2>/dev/null | awk '$1 == "NEEDED" {print $2}' | sort -u)
[ -n "$needed" ] || fail "objdump found no library the installed files need"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for library in $needed; do
    owner=$(dpkg -S "*/$multiarch/$library" 2>/dev/null | head -n 1 | sed 's/[:,].*//')
    [ -n "$owner" ] || fail "no installed package holds $library"
    tr ',|' '\n\n' <<<"$depends" | awk '{print $1}' | grep -qxF "$owner" ||
        fail "Depends lacks $owner ($library): $depends"
done
echo "control: section graphics, maintainer, description;" \
    "Depends holds the $(wc -w <<<"$needed") libraries needed"

if ! command -v lintian >/dev/null; then
    echo "lintian is not installed" >&2
    exit 1
fi
lintian --fail-on error "$deb" >"$work/lintian" 2>"$work/lintian.err" ||
    fail "lintian: $(cat "$work/lintian" "$work/lintian.err")"
unexpected=$(grep -E '^[EW]: ' "$work/lintian" | grep -vwE "$accepted")
[ -z "$unexpected" ] || fail "lintian warnings not accepted in the README: $unexpected"
echo "lintian: no error; warnings only the accepted ones"
