#!/usr/bin/env bash
# Builds the Windows program (tools/build-windows.sh) and tests it under Wine, installing what
# is missing (the cross compiler, Wine with 32-bit support, libpng for the checks):
#   1. the GoogleTest programs of build-win32/ (ctest, each run by Wine);
#   2. pelloria.exe end to end in batch mode: BMP files, and a picture read by the stdcall test
#      plug-in found through the registry value Path and beside the program; each PNG is
#      decoded by libpng on the Linux side and compared byte for byte, tIME chunks left out,
#      with what the Linux build's pelloria writes from the same source at the same switches;
#   3. the drop window under Xvfb (skipped without it): tests/windows/wine_drop_window.sh.
# Wine runs in a temporary prefix with a Japanese locale (code page 932, the one the
# program's texts are meant for), WINEDEBUG=-all, and no display but the window test's.
#   tools/test-windows.sh
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# ---- what is needed
tools/install-packages.sh wine wine32:i386 libpng-dev libx11-dev locales unzip xvfb xdotool \
    x11-utils || exit 1

tools/build-windows.sh || exit 1
# The Linux program, to compare with: that of ./test.sh's plain build when there is one (CI
# runs this script after it), else the program's own build/.
linux_build=build
if [ -f build-tests/build.ninja ]; then
    linux_build=build-tests
else
    PELLORIA_SETUP_BUILD=0 tools/setup.sh build || exit 1
fi
cmake --build "$linux_build" --target pelloria >/dev/null || exit 1

work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine takes its code page from the locale, and the Linux locale must exist for Wine to read
# command lines and file names in it; the shell's own locale stays as it is.
japanese=ja_JP.UTF-8
if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf-\?8'; then
    localedef -i ja_JP -f UTF-8 "$japanese" 2>/dev/null ||
        sudo localedef -i ja_JP -f UTF-8 "$japanese" || exit 1
fi
# The English code page (1252) comes from the C locale, which every system has.
english=C.UTF-8
wine() { env LC_ALL=$japanese wine "$@"; }
winepath() { env LC_ALL=$japanese winepath "$@"; }
cleanup() {
    wineserver -k 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
unset DISPLAY WAYLAND_DISPLAY
env LC_ALL=$japanese wineboot -i >/dev/null 2>&1

passed=0
failed=0
check() { # check NAME COMMAND...: runs the command, counts and says the result
    local name=$1
    shift
    if "$@"; then
        echo "ok: $name"
        passed=$((passed + 1))
    else
        echo "FAIL: $name"
        failed=$((failed + 1))
    fi
}

# ---- 1. the GoogleTest programs, in both code pages
for locale in $japanese $english; do
    check "GoogleTest programs under Wine ($locale)" \
        env LC_ALL=$locale bash -c "cd '$root/build-win32' && ctest --output-on-failure"
done

# ---- 2. end to end
cc -std=c11 -O2 -Wall -Wextra -Werror -o "$work/wine-check" tests/windows/WineCheck.c -lpng ||
    exit 1
wincheck() { "$work/wine-check" "$@"; }
win=$root/build-win32
linux=$root/$linux_build/pelloria

# convert SWITCHES... -- FILES...: each file converted by both programs in folders of their
# own, the PNGs compared.
convert_alike() {
    local switches=() files=() sources="$work/sources"
    while [ "$1" != "--" ]; do switches+=("$1"); shift; done
    shift
    files=("$@")
    rm -rf "$work/w" "$work/l"
    mkdir -p "$work/w" "$work/l"
    for f in "${files[@]}"; do cp "$sources/$f" "$work/w/" && cp "$sources/$f" "$work/l/"; done
    (cd "$work/w" && wine "$win/pelloria.exe" "${switches[@]}" "${files[@]}") || return 1
    (cd "$work/l" && "$linux" "${switches[@]}" "${files[@]}") || return 1
    for f in "${files[@]}"; do
        wincheck compare "$work/w/${f%.*}.png" "$work/l/${f%.*}.png" || return 1
    done
}
mkdir -p "$work/sources"
wincheck fixtures "$work/sources" || exit 1
bmps=(photo.bmp palette8.bmp palette4.bmp mono.bmp)
check "BMP files, default switches, alike" convert_alike -- "${bmps[@]}"
check "BMP files, /c3 /i, alike" convert_alike /c3 /i -- "${bmps[@]}"
check "BMP files, /c0, alike" convert_alike /c0 -- "${bmps[@]}"
check "BMP files, /c1, alike" convert_alike /c1 -- "${bmps[@]}"

# The test plug-in's picture, read through the plug-in, against the Linux program's PNG of a
# BMP holding the same pixels.
plugin_picture() { # plugin_picture FOLDER-OF-THE-PROGRAM
    local at=$1
    cp "$work/sources/t.plt" "$at/" &&
        (cd "$at" && wine "$at/pelloria.exe" t.plt) &&
        mkdir -p "$work/l" && cp "$work/sources/t-same.bmp" "$work/l/" &&
        (cd "$work/l" && "$linux" t-same.bmp) &&
        wincheck compare "$at/t.png" "$work/l/t-same.png"
}
registry_key='HKCU\Software\Harulet\Susie\Plug-in'
mkdir -p "$work/by-registry/program" "$work/by-registry/plugins"
cp "$win/pelloria.exe" "$work/by-registry/program/"
cp "$win/stdcall_test.spi" "$work/by-registry/plugins/"
wine reg add "$registry_key" /v Path /t REG_SZ /d "$(winepath -w "$work/by-registry/plugins")" \
    /f >/dev/null 2>&1
check "a stdcall plug-in found through the registry value Path" \
    plugin_picture "$work/by-registry/program"
wine reg delete "$registry_key" /v Path /f >/dev/null 2>&1
mkdir -p "$work/beside"
cp "$win/pelloria.exe" "$win/stdcall_test.spi" "$work/beside/"
check "a stdcall plug-in found beside the program" plugin_picture "$work/beside"
lists_plugin() {
    (cd "$work/beside" && wine pelloria.exe --version) | grep -q "Stdcall test plug-in"
}
check "--version lists the plug-in found beside the program" lists_plugin

# A file no reader takes fails on its own: status 1, its source kept, no PNG; the next file
# is converted all the same.
failing_file() (
    rm -rf "$work/f" && mkdir -p "$work/f" && cd "$work/f" &&
        printf 'no picture' >broken.bmp && cp "$work/sources/photo.bmp" . &&
        { wine "$win/pelloria.exe" broken.bmp photo.bmp 2>/dev/null; [ $? -eq 1 ]; } &&
        [ -f broken.bmp ] && [ ! -e broken.png ] && [ -f photo.png ]
)
check "a broken file fails alone, status 1, source kept" failing_file

# Names that differ in case only lead to one file on Windows: a run that wrote P.png from
# P.bmp never replaces it with p.png from p.dib (with /d, P.bmp is gone by then).
one_target_whatever_the_case() (
    rm -rf "$work/c" && mkdir -p "$work/c" && cd "$work/c" &&
        cp "$work/sources/photo.bmp" P.bmp && cp "$work/sources/mono.bmp" p.dib &&
        { wine "$win/pelloria.exe" /d P.bmp p.dib 2>/dev/null; [ $? -eq 1 ]; } &&
        [ -f p.dib ] && [ ! -e P.bmp ] &&
        mkdir -p "$work/l3" && cp "$work/sources/photo.bmp" "$work/l3/" &&
        (cd "$work/l3" && "$linux" photo.bmp) &&
        wincheck compare "$work/c/P.png" "$work/l3/photo.png"
)
check "one run never replaces its own PNG under a name that differs in case" \
    one_target_whatever_the_case

# A folder whose name ends in a double-byte character whose second byte is '\' (Shift_JIS
# ソ is 0x83 0x5C): the name is split at its real separators only.
shift_jis_folder() {
    local folder="$work/画像ソ"
    mkdir -p "$folder" && cp "$work/sources/photo.bmp" "$folder/" &&
        wine "$win/pelloria.exe" "Z:$(echo "$folder/photo.bmp" | tr / '\\')" &&
        mkdir -p "$work/l2" && cp "$work/sources/photo.bmp" "$work/l2/" &&
        (cd "$work/l2" && "$linux" photo.bmp) &&
        wincheck compare "$folder/photo.png" "$work/l2/photo.png"
}
check "a folder ending in ソ (second byte '\\')" shift_jis_folder

# Names in every script with /d, in the Japanese and the English code page (env runs Wine
# itself, in the locale given): each named file is converted and deleted, and none of the
# files that the name's lossy ANSI form would have found (a look-alike, or a '?' read as a
# wildcard) is touched.
(mkdir -p "$work/l-photo" && cp "$work/sources/photo.bmp" "$work/l-photo/" &&
    cd "$work/l-photo" && "$linux" photo.bmp) || exit 1
names_in_every_script() { # names_in_every_script LOCALE
    local at="$work/names $1" name
    local names=("Müller.bmp" "画像ソ.bmp" "한국.bmp" "smile 😀.bmp" "plain.bmp")
    local decoys=("Muller.bmp" "Mxller.bmp" "abc.bmp" "12.bmp" "smile 12.bmp" "smile 1.bmp")
    rm -rf "$at" && mkdir -p "$at" || return 1
    for name in "${names[@]}" "${decoys[@]}"; do
        cp "$work/sources/photo.bmp" "$at/$name" || return 1
    done
    (cd "$at" && env LC_ALL="$1" wine "$win/pelloria.exe" /d "${names[@]}") || return 1
    for name in "${names[@]}"; do
        [ ! -e "$at/$name" ] && wincheck compare "$at/${name%.*}.png" "$work/l-photo/photo.png" ||
            { echo "$name was not converted and deleted" >&2; return 1; }
    done
    for name in "${decoys[@]}"; do
        [ -f "$at/$name" ] && [ ! -e "$at/${name%.*}.png" ] ||
            { echo "$name was touched" >&2; return 1; }
    done
}
# pelloria-png.exe takes such names too.
png_tool_names() { # png_tool_names LOCALE
    local at="$work/names $1"
    cp "$work/sources/photo.bmp" "$at/한국 画像.bmp" &&
        (cd "$at" && env LC_ALL="$1" wine "$win/pelloria-png.exe" encode "한국 画像.bmp" \
            "Müller 😀.png" >/dev/null) &&
        wincheck compare "$at/Müller 😀.png" "$at/Müller 😀.png"
}
for locale in $japanese $english; do
    check "names in every script with /d ($locale)" names_in_every_script "$locale"
    check "pelloria-png.exe with names in every script ($locale)" png_tool_names "$locale"
done

# Plug-ins as third parties write them: a 32-bit picture whose fourth byte is alpha, from a
# plug-in without GetPictureEx, becomes an RGBA PNG, the same as the Linux program's of a V5
# BMP with those pixels and that alpha; a picture 0 pixels wide fails with the plug-in's
# name and reason (in UTF-8 on a pipe); the same plug-in in the registry's folder and beside
# the program is loaded once, from the registry's.
alpha_from_plugin() {
    rm -rf "$work/alpha" && mkdir -p "$work/alpha/w" "$work/alpha/l" &&
        cp "$win/pelloria.exe" "$win/stdcall_test.spi" "$work/sources/t-alpha.plt" \
            "$work/alpha/w/" &&
        cp "$work/sources/t-alpha.bmp" "$work/alpha/l/" &&
        (cd "$work/alpha/w" && wine ./pelloria.exe t-alpha.plt) &&
        (cd "$work/alpha/l" && "$linux" t-alpha.bmp) &&
        wincheck compare "$work/alpha/w/t-alpha.png" "$work/alpha/l/t-alpha.png"
}
check "a 32-bit plug-in picture without GetPictureEx keeps its alpha" alpha_from_plugin
empty_from_plugin() (
    rm -rf "$work/empty" && mkdir -p "$work/empty" && cd "$work/empty" &&
        cp "$win/pelloria.exe" "$win/stdcall_test.spi" "$work/sources/empty.plt" . || exit 1
    wine ./pelloria.exe empty.plt 2>"$work/empty.log"
    [ $? -eq 1 ] && [ -f empty.plt ] && [ ! -e empty.png ] &&
        grep -qF "empty.plt は処理できませんでした. (stdcall_test.spi handed back a picture that \
cannot be read: its size is 0x5 pixels" "$work/empty.log" ||
        { cat "$work/empty.log" >&2; exit 1; }
)
check "a plug-in picture 0 pixels wide fails with the plug-in's reason" empty_from_plugin
# A plug-in that crashes costs its file alone: the decoder process dies, the files around it
# are converted and deleted (/d), the crashing plug-in's file is kept with its reason.
crash_in_plugin() (
    rm -rf "$work/crash" && mkdir -p "$work/crash" && cd "$work/crash" &&
        cp "$win/pelloria.exe" "$win/stdcall_test.spi" . &&
        cp "$work/sources/photo.bmp" a.bmp && cp "$work/sources/photo.bmp" z.bmp &&
        printf 'PELLORIA-CRASH' >x.plt || exit 1
    wine ./pelloria.exe /d a.bmp x.plt z.bmp 2>"$work/crash.log"
    [ $? -eq 1 ] && [ -f x.plt ] && [ ! -e x.png ] && [ -f a.png ] && [ -f z.png ] &&
        [ ! -e a.bmp ] && [ ! -e z.bmp ] &&
        grep -qF "x.plt は処理できませんでした. (stdcall_test.spi crashed (access violation))" \
            "$work/crash.log" || { cat "$work/crash.log" >&2; exit 1; }
)
check "a crashing plug-in costs only its file" crash_in_plugin
loaded_once() {
    local plugins="$work/once/プラグイン" program="$work/once/program" folder listed
    rm -rf "$work/once" && mkdir -p "$plugins" "$program" &&
        cp "$win/pelloria.exe" "$win/stdcall_test.spi" "$program/" &&
        cp "$win/stdcall_test.spi" "$plugins/" || return 1
    folder=$(winepath -w "$plugins")
    wine reg add "$registry_key" /v Path /t REG_SZ /d "$folder" /f >/dev/null 2>&1
    listed=$(cd "$program" && wine ./pelloria.exe --version | tr -d '\r' | grep -F .spi)
    wine reg delete "$registry_key" /v Path /f >/dev/null 2>&1
    [[ $listed == "  $folder\\stdcall_test.spi: "* && $(echo "$listed" | wc -l) == 1 ]] ||
        { echo "listed: $listed" >&2; return 1; }
}
check "the same plug-in in two folders is loaded once, from the first" loaded_once

# The zip: the two programs, the header and the read-me, whose reg add line, typed as it
# stands, makes the program look for plug-ins in the folder it names.
zip_and_readme() {
    local zip listed line shown
    zip=$(ls "$win"/pelloria-*-win32.zip) || return 1
    listed=$(unzip -Z1 "$zip" | sed 's|^[^/]*/||' | grep -v '/$' | LC_ALL=C sort | tr '\n' ' ')
    [ "$listed" = "README.txt include/SusiePlugin.h pelloria-png.exe pelloria.exe " ] ||
        { echo "the zip holds: $listed" >&2; return 1; }
    line=$(unzip -p "$zip" '*/README.txt' | tr -d '\r' | grep -m 1 '^ *reg add ' | sed 's/^ *//')
    # Its words as a command prompt splits them: the quotes only group, '\' is plain.
    eval "wine $line" >/dev/null 2>&1
    shown=$(cd "$work" && wine "$win/pelloria.exe" --help | tr -d '\r')
    wine reg delete "$registry_key" /v Path /f >/dev/null 2>&1
    [[ $shown == *'Plug-in]): C:\spi'* ]] || { echo "$line gave: $shown" >&2; return 1; }
}
check "the zip holds the read-me, and its reg add line names the plug-in folder" zip_and_readme

# ---- 3. the drop window
if command -v Xvfb >/dev/null; then
    # A new Wine session for it, with the display: the one so far has none. In the English
    # code page (LC_CTYPE) with a Japanese user language (LC_MESSAGES), so that the window's
    # texts are Japanese: they and the dropped names hold characters the code page lacks.
    wineserver -k 2>/dev/null
    cc -std=c11 -D_POSIX_C_SOURCE=200809L -O2 -Wall -Wextra -Werror -o "$work/xdnd-drop" \
        tests/windows/XdndDrop.c -lX11 || exit 1
    env -u LC_ALL LANG=$english LC_CTYPE=$english LC_MESSAGES=$japanese \
        tests/windows/wine_drop_window.sh "$win/pelloria.exe" \
        "$win/window_info.exe" "$work/xdnd-drop" "$work/sources/photo.bmp"
    case $? in
    0) echo "ok: drop window under Wine and Xvfb"; passed=$((passed + 1)) ;;
    77) echo "skipped: drop window under Wine and Xvfb" ;;
    *) echo "FAIL: drop window under Wine and Xvfb"; failed=$((failed + 1)) ;;
    esac
    wineserver -k 2>/dev/null
fi

# ---- 4. the console
if command -v Xvfb >/dev/null; then
    # Wine's console is a window: it needs a display as well.
    wineserver -k 2>/dev/null
    wincheck noise "$work/sources" noise.bmp 6000 4000 || exit 1
    export japanese english
    tests/windows/wine_console.sh "$win/pelloria.exe" "$win/console_host.exe" \
        "$win/stdcall_test.spi" "$work/sources/noise.bmp" >"$work/console.log"
    status=$?
    cat "$work/console.log"
    case $status in
    0 | 1)
        passed=$((passed + $(grep -c '^ok:' "$work/console.log")))
        failed=$((failed + $(grep -c '^FAIL:' "$work/console.log")))
        ;;
    77) echo "skipped: the console under Wine and Xvfb" ;;
    *) echo "FAIL: the console under Wine and Xvfb"; failed=$((failed + 1)) ;;
    esac
    wineserver -k 2>/dev/null
fi

echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
