#!/usr/bin/env bash
# Installs the build into a fresh staging folder (DESTDIR, prefix /usr) and checks it as a
# user would use it: the installed program, run from another folder with no display and
# nothing beside it, converts a GIF with the installed GIF plug-in without mapping Qt, and
# so does the tree moved elsewhere; --version names the installed plug-ins; the icons have
# their sizes; and a plug-in built by a third party
# from the installed header through pkg-config is loaded and converts. The staging folder
# stays for the tests that need an installed tree (the package, the desktop entries, the
# manual pages, the window).
#   tests/install/install_tree.sh <build-dir> <staging-dir>
set -uo pipefail
build=$(realpath "${1:?usage: install_tree.sh <build-dir> <staging-dir>}")
root="${2:?usage: install_tree.sh <build-dir> <staging-dir>}"
here=$(dirname "$(realpath "$0")")
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$root"
mkdir -p "$root"
root=$(realpath "$root")
DESTDIR="$root" cmake --install "$build" --prefix /usr >"$root.log" 2>&1 ||
    fail "cmake --install failed: $(cat "$root.log")"
usr="$root/usr"

# What a user of the program, of the desktop and of the plug-in interface needs.
for f in bin/pelloria bin/pelloria-png lib/pelloria/pelloria-qt.so lib/pelloria/plugins/ifgif.spi \
    include/pelloria/SusiePlugin.h share/pkgconfig/pelloria-plugin.pc \
    share/applications/pelloria.desktop share/file-manager/actions/pelloria-convert.desktop \
    share/kio/servicemenus/pelloria-convert.desktop \
    share/man/man1/pelloria.1.gz share/man/man1/pelloria-png.1.gz \
    share/doc/pelloria/copyright share/doc/pelloria/changelog.gz \
    share/doc/pelloria-window/copyright share/doc/pelloria-window/changelog.gz; do
    [ -f "$usr/$f" ] || fail "not installed: /usr/$f"
done
[ -x "$usr/bin/pelloria" ] && [ -x "$usr/bin/pelloria-png" ] || fail "programs not executable"
# Each icon is a PNG of its folder's size (the IHDR's width and height).
for size in 16 32 48 64 128 256; do
    icon="$usr/share/icons/hicolor/${size}x${size}/apps/pelloria.png"
    [ -f "$icon" ] || fail "no ${size}x${size} icon"
    read -r w h < <(od -An -tu1 -j16 -N8 "$icon" |
        awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
    [ "$w x $h" = "$size x $size" ] || fail "the ${size}x${size} icon is $w x $h"
done
echo "installed: programs, module, plug-ins, header, pkg-config file, entries, actions, icons," \
    "pages"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config/pelloria" "$work/elsewhere" "$work/pictures"
# run PROGRAM ARGS...: from another folder, no display, a private configuration folder.
run() {
    (cd "$work/elsewhere" && timeout 60 env -i HOME="$work" PATH=/usr/bin:/bin \
        XDG_CONFIG_HOME="$work/config" "$@" >"$work/out" 2>"$work/err")
}

# A 2×1 GIF: a red and a blue pixel.
printf 'GIF89a\x02\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\xff' >"$work/pictures/two.gif"
printf ',\x00\x00\x00\x00\x02\x00\x01\x00\x00\x02\x02\x44\x0a\x00;' >>"$work/pictures/two.gif"
run "$usr/bin/pelloria" "$work/pictures/two.gif" || fail "conversion failed: $(cat "$work/err")"
[ -s "$work/pictures/two.png" ] || fail "no two.png beside the GIF"
# The installed tool reads it back: the pixels are the GIF's.
run "$usr/bin/pelloria-png" decode "$work/pictures/two.png" "$work/two.pam" ||
    fail "decoding failed: $(cat "$work/err")"
grep -qx 'width=2' "$work/out" && grep -qx 'height=1' "$work/out" || fail "size: $(cat "$work/out")"
pixels=$(tail -c 8 "$work/two.pam" | od -An -tx1 | tr -d ' \n')
[ "$pixels" = "ff0000ff0000ffff" ] || fail "pixels are $pixels"
echo "installed program from another folder: GIF converted by the installed plug-in"
# Batch mode without a display never maps Qt (the window module is loaded only with one).
rm -f "$work/pictures/two.png"
run env LD_DEBUG=libs "$usr/bin/pelloria" "$work/pictures/two.gif" || fail "second conversion failed"
grep -q 'calling init:.*ifgif.spi' "$work/err" || fail "LD_DEBUG shows no plug-in: $(head "$work/err")"
! grep -q 'libQt6' "$work/err" || fail "batch mode mapped Qt: $(grep libQt6 "$work/err" | head -3)"
echo "installed program in batch mode: Qt never mapped"

run "$usr/bin/pelloria" --version || fail "--version failed: $(cat "$work/err")"
grep -q "^  $usr/lib/pelloria/plugins/ifgif.spi: GIF reader.*giflib [0-9]" "$work/out" ||
    fail "--version does not name the installed GIF plug-in: $(cat "$work/out")"

# The tree moved elsewhere as a whole (an unpacked copy, another prefix): the program finds
# its plug-ins beside itself in <root>/lib/pelloria, wherever <root> now is.
cp -a "$usr" "$work/moved"
rm -f "$work/pictures/two.png"
run "$work/moved/bin/pelloria" "$work/pictures/two.gif" ||
    fail "the moved program failed: $(cat "$work/err")"
[ -s "$work/pictures/two.png" ] || fail "the moved program wrote no two.png"
run "$work/moved/bin/pelloria" --version || fail "--version of the moved program failed"
grep -q "^  $work/moved/lib/pelloria/plugins/ifgif.spi: GIF reader" "$work/out" ||
    fail "the moved program does not use its own plug-ins: $(cat "$work/out")"
rm -rf "$work/moved"
echo "the installed tree moved elsewhere: its own plug-ins found"

# A plug-in built from the installed header alone, found through the registry file.
export PKG_CONFIG_PATH="$usr/share/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$root"
cflags=$(pkg-config --cflags pelloria-plugin) || fail "pkg-config does not know pelloria-plugin"
[ "$(PKG_CONFIG_SYSROOT_DIR= pkg-config --variable=plugindir pelloria-plugin)" = \
    /usr/lib/pelloria/plugins ] || fail "plugindir: $(pkg-config --variable=plugindir pelloria-plugin)"
mkdir -p "$work/third-party"
# shellcheck disable=SC2086 # the flags are words
cc -shared -fPIC -Wall -Wextra -Werror $cflags -o "$work/third-party/pixel.spi" \
    "$here/ThirdPartyPlugin.c" 2>"$work/cc.err" ||
    fail "the plug-in does not build against the installed header: $(cat "$work/cc.err")"
printf '[\\Software\\Harulet\\Susie\\Plug-in]\nPath=%s\n' "$work/third-party" \
    >"$work/config/pelloria/registry.ini"
printf 'PXL1\x30\x20\x10' >"$work/pictures/dot.pxl"
run "$usr/bin/pelloria" "$work/pictures/dot.pxl" || fail "dot.pxl: $(cat "$work/err")"
run "$usr/bin/pelloria-png" decode "$work/pictures/dot.png" "$work/dot.pam" || fail "dot.png"
pixel=$(tail -c 4 "$work/dot.pam" | od -An -tx1 | tr -d ' \n')
[ "$pixel" = "102030ff" ] || fail "the third party's pixel is $pixel"
run "$usr/bin/pelloria" --version
grep -q "pixel.spi: One-pixel test format" "$work/out" || fail "not listed: $(cat "$work/out")"
echo "third-party plug-in: built with pkg-config --cflags pelloria-plugin, loaded, converts"
