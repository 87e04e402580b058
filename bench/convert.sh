#!/usr/bin/env bash
# Whole-process benchmark: build/pelloria converting a large BMP (3000 × 2000, 24-bit) and a
# large GIF (2000 × 1500, 256 colours) against a minimal giflib + libpng converter doing the
# same job at the same settings, and against ImageMagick's convert. Prints median wall times,
# their ratios, and peak resident memory against the goal of
# 2.5 × the decoded image's bytes + 16 MiB.
#   bench/convert.sh [runs]       (default 7 runs, interleaved)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-7}"

need=()
for p in time imagemagick; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if ((${#need[@]})); then
    sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

tools/setup.sh build-bench -DCMAKE_BUILD_TYPE=Release
bin="$PWD/build-bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/make_bench_images" "$work"

declare -A decoded=([photo.bmp]=18000000 [palette.gif]=3000000)

# run TOOL INPUT -> appends "seconds maxrss_kb" to $work/TOOL-INPUT.txt
run() {
    local tool=$1 input=$2 dir="$work/$1"
    mkdir -p "$dir"
    cp "$work/$input" "$dir/$input"
    local out="$dir/${input%.*}.png"
    rm -f "$out"
    case $tool in
    pelloria) cmd=(env -u DISPLAY -u WAYLAND_DISPLAY "$bin/pelloria" "$dir/$input") ;;
    minimal) cmd=("$bin/minimal_converter" "$dir/$input") ;;
    convert) cmd=(convert "$dir/$input" -define png:compression-level=6
                  -define png:compression-filter=0 "$out") ;;
    esac
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "${cmd[@]}" >/dev/null 2>&1
    [ -s "$out" ] || { echo "$tool did not convert $input" >&2; exit 1; }
    cat "$work/time.txt" >> "$work/$tool-$input.txt"
}

for input in photo.bmp palette.gif; do
    for ((i = 0; i < runs; i++)); do
        for tool in pelloria minimal convert; do run "$tool" "$input"; done
    done
done

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
printf '%-12s %10s %10s %10s %12s %12s %14s %12s\n' input pelloria minimal convert \
    "p/minimal" "p/convert" "peak RSS MiB" "goal MiB"
for input in photo.bmp palette.gif; do
    p=$(cut -d' ' -f1 "$work/pelloria-$input.txt" | median)
    m=$(cut -d' ' -f1 "$work/minimal-$input.txt" | median)
    c=$(cut -d' ' -f1 "$work/convert-$input.txt" | median)
    rss=$(cut -d' ' -f2 "$work/pelloria-$input.txt" | sort -n | tail -1)
    awk -v i="$input" -v p="$p" -v m="$m" -v c="$c" -v r="$rss" -v d="${decoded[$input]}" 'BEGIN {
        printf "%-12s %9.3fs %9.3fs %9.3fs %12.2f %12.2f %14.1f %12.1f\n", i, p, m, c,
               (m > 0 ? p / m : 0), (c > 0 ? p / c : 0), r / 1024, (2.5 * d + 16 * 1048576) / 1048576 }'
done
