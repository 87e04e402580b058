#!/usr/bin/env bash
# --help, -h and --version print on standard output and end with status 0, without a
# display: the usage (modes, switches, options, exit status, the plug-in folders), and the
# version with the zlib the program really loads and the plug-ins with their libraries. They
# are options, so they count before the files only: a file named --help is converted when
# named after "--", after another name or as ./--help. An unknown option ends the program
# with status 2 and a line that says so; an unknown /x switch is still ignored.
#   tests/install/command_line.sh <path-to-pelloria> <version>
set -uo pipefail
exe=$(realpath "${1:?usage: command_line.sh <path-to-pelloria> <version>}")
version="${2:?usage: command_line.sh <path-to-pelloria> <version>}"
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/files" "$work/config"

# run ARGS...: in $work/files, no display, a private configuration; sets $status.
run() {
    (cd "$work/files" && timeout 60 env -i HOME="$work" PATH=/usr/bin:/bin \
        XDG_CONFIG_HOME="$work/config" "$exe" "$@" >"$work/out" 2>"$work/err")
    status=$?
}
# A 1×1 GIF, a red pixel.
gif() {
    printf 'GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00' >"$1"
    printf ',\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;' >>"$1"
}

for help in --help -h; do
    run "$help"
    [ "$status" -eq 0 ] || fail "$help ended with $status: $(cat "$work/err")"
    [ ! -s "$work/err" ] || fail "$help wrote to standard error: $(cat "$work/err")"
    head -n 1 "$work/out" | grep -q '^Usage: pelloria ' || fail "$help: $(head -n 3 "$work/out")"
    for text in '/c0' '/c3' '/i' '/g' '/d' '--output-dir=DIR' '--no-clobber' '--verbose' \
        '--quiet' '-o, ' '-n, ' '-v, ' '-q, ' 'batch mode' 'drop mode' 'Exit status' \
        "the program's folder: $(dirname "$exe")/" 'the system plug-in folder: /'; do
        grep -qiF -- "$text" "$work/out" || fail "$help does not say '$text'"
    done
done
echo "--help and -h: the usage on standard output, status 0"

run --version
[ "$status" -eq 0 ] || fail "--version ended with $status: $(cat "$work/err")"
[ "$(head -n 1 "$work/out")" = "Pelloria $version" ] || fail "first line: $(head -n 1 "$work/out")"
# The zlib the loader gives the program: libz.so.1 resolves to libz.so.<version>.
zlib=$(ldd "$exe" | awk '/libz\.so/ {print $3}')
zlib_version=$(basename "$(realpath "$zlib")" | sed 's/^libz\.so\.//')
grep -qx "zlib $zlib_version" "$work/out" || fail "no 'zlib $zlib_version': $(cat "$work/out")"
giflib=$(awk '/define GIFLIB_(MAJOR|MINOR|RELEASE)/ {printf "%s%s", sep, $3; sep="."}' \
    /usr/include/gif_lib.h)
grep -q "ifgif\.spi: .*giflib $giflib$" "$work/out" ||
    fail "the GIF plug-in does not name giflib $giflib: $(cat "$work/out")"
# Each of our plug-ins (those beside the program) names its library's version.
plugins=$(grep "^  $(dirname "$exe")/[^/]*\.spi" "$work/out")
[ -n "$plugins" ] || fail "no plug-in listed: $(cat "$work/out")"
while read -r line; do
    grep -qE ' [0-9]+\.[0-9]+' <<<"$line" || fail "a plug-in without its library's version: $line"
done <<<"$plugins"
echo "--version: Pelloria $version, zlib $zlib_version, ifgif.spi over giflib $giflib," \
    "$(wc -l <<<"$plugins") plug-ins naming their libraries' versions"

# After the options, the same names are names.
gif "$work/files/--help"
for args in "./--help" "-- --help" "/c3 -- --help"; do
    run $args
    [ "$status" -eq 0 ] && [ -s "$work/files/--help.png" ] || fail "$args: --help not converted"
    [ ! -s "$work/out" ] || fail "$args printed: $(cat "$work/out")"
    rm -f "$work/files/--help.png"
done
gif "$work/files/a.gif"
run a.gif --help
[ "$status" -eq 0 ] && [ -s "$work/files/--help.png" ] && [ -s "$work/files/a.png" ] ||
    fail "a.gif --help: not both converted"
rm -f "$work/files/--help.png" "$work/files/a.png"
for args in "--help" "/c3 --help"; do
    run $args
    [ ! -e "$work/files/--help.png" ] && grep -q '^Usage' "$work/out" ||
        fail "$args converted the file instead of printing the usage"
done
echo "./--help, -- --help and a.gif --help are converted; --help before the files is the usage"

run --bogus a.gif
[ "$status" -eq 2 ] && [ ! -e "$work/files/a.png" ] ||
    fail "--bogus a.gif: status $status, $(ls "$work/files")"
[ "$(cat "$work/err")" = "pelloria: unrecognized option '--bogus'
Try 'pelloria --help' for more information." ] || fail "--bogus said: $(cat "$work/err")"
run /x a.gif
[ "$status" -eq 0 ] && [ -s "$work/files/a.png" ] || fail "/x a.gif: $status $(cat "$work/err")"
[ ! -s "$work/err" ] && [ ! -s "$work/out" ] ||
    fail "an unknown switch such as /x must be ignored without a word: $(cat "$work/err")"
echo "an unknown option: status 2, nothing converted; /x is ignored"
