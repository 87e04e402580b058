#!/usr/bin/env bash
# The Windows program in a console under Wine, as typed into a command prompt: console_host.exe
# gives it a console of its own (Wine's console needs a display, hence Xvfb) and reads back
# what the console shows, or sends it Ctrl+C. In the Japanese and the English code page:
#   - pelloria.exe --help and --version, run from a folder whose name holds Japanese, Latin
#     and Korean letters, show that folder's name and the plug-in found in it (whose
#     description is Shift_JIS: in the Japanese code page it reads right too);
#   - Ctrl+C during a save ends the program and leaves neither the save's hidden temporary
#     file nor a PNG, and the source as it was.
# Exits 77 (skipped) when Xvfb or the X tools are missing. Runs in the caller's WINEPREFIX.
#   tests/windows/wine_console.sh <pelloria.exe> <console_host.exe> <plug-in> <noise.bmp>
set -uo pipefail
usage="usage: wine_console.sh <pelloria.exe> <console_host.exe> <plug-in> <noise.bmp>"
exe=$(realpath "${1:?$usage}")
host=$(realpath "${2:?$usage}")
plugin=$(realpath "${3:?$usage}")
noise=$(realpath "${4:?$usage}")
. "$(dirname "$0")/../ui/xvfb_session.sh"
xvfb_start

failed=0
check() { # check NAME COMMAND...
    local name=$1
    shift
    if "$@"; then echo "ok: $name"; else echo "FAIL: $name"; failed=1; fi
}

folder="$work/日本語 Müller 한국"
mkdir -p "$folder" && cp "$exe" "$plugin" "$folder/" || exit 1

# shows LOCALE ARGUMENT TEXT: what the console shows of pelloria.exe ARGUMENT has TEXT.
shows() {
    local shown program
    program="$(env LC_ALL="$1" winepath -w "$folder")\\pelloria.exe"
    shown=$(cd "$folder" && env LC_ALL="$1" wine "$host" show "\"$program\" $2" | tr -d '\r')
    if [[ $shown != *"$3"* ]]; then
        echo "the console shows: $shown" >&2
        return 1
    fi
}

# interrupted LOCALE: Ctrl+C during a save of the noise picture.
interrupted() {
    local at="$work/中断 $1"
    mkdir -p "$at" && cp "$noise" "$at/noise.bmp" || return 1
    local windows
    windows=$(env LC_ALL="$1" winepath -w "$at")
    local program
    program="$(env LC_ALL="$1" winepath -w "$folder")\\pelloria.exe"
    (cd "$folder" && env LC_ALL="$1" wine "$host" interrupt "$windows" \
        "\"$program\" /c3 \"$windows\\noise.bmp\"") || return 1
    # The handles the program held are closed by now, and the temporary file with them.
    local left
    left=$(ls -A "$at")
    [ "$left" = noise.bmp ] || { echo "left behind: $left" >&2; return 1; }
    cmp -s "$noise" "$at/noise.bmp"
}

for locale in "$japanese" "$english"; do
    windows_folder=$(env LC_ALL="$locale" winepath -w "$folder")
    check "$locale: --help shows the program's folder" \
        shows "$locale" --help "the program's folder: $windows_folder\\"
    check "$locale: --version lists the plug-in beside the program" \
        shows "$locale" --version "$windows_folder\\$(basename "$plugin"): Stdcall test plug-in"
    check "$locale: Ctrl+C during a save leaves no temporary file" interrupted "$locale"
done
check "the plug-in's Shift_JIS description in the Japanese code page" \
    shows "$japanese" --version "Stdcall test plug-in テスト"
wineserver -k 2>/dev/null # before the X server goes
exit $failed
