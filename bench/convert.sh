#!/usr/bin/env bash
# Whole-process benchmark: build/pelloria converting large BMPs (3000 × 2000 and 6000 × 4000,
# 24-bit), a large GIF (2000 × 1500, 256 colours) and a camera-sized JPEG (4000 × 3000), with
# all its worker threads and with PELLORIA_THREADS=1, against a minimal giflib +
# libjpeg-turbo + libpng converter doing the same job at the same settings, and against
# ImageMagick's convert. Prints median wall times, their ratios,
# pelloria's output size against the single stream's, and its peak resident memory against
# the goal of 2.5 × the decoded image's bytes + 16 MiB. Beside them, pelloria /o on the same
# pictures: its time against the minimal converter's and its size against the default's.
# Given a BASELINE commit (main, for one), its pelloria is built in Release into
# build-bench-base/<commit id>/ (kept for the next run) and measured in the same runs: the
# default conversion of this tree against that of the baseline, and the bytes of both.
#   bench/convert.sh [runs] [BASELINE]      (default 7 runs, interleaved)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-7}"
baseline="${2:-}"

tools/install-packages.sh time imagemagick

# The benchmark tools are built only on request (PELLORIA_BUILD_BENCH); a folder made before
# the option existed gets it too.
PELLORIA_SETUP_BUILD=0 tools/setup.sh --bench build-bench -DCMAKE_BUILD_TYPE=Release
cmake -S . -B build-bench -DPELLORIA_BUILD_BENCH=ON >/dev/null
# What the runs use: the program, its plug-ins for the GIF and the JPEG, the generators and
# the minimal converter (not the tests).
cmake --build build-bench --target pelloria ifgif ifjpeg make_bench_images make_bench_jpeg \
    minimal_converter >&2
bin="$PWD/build-bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/make_bench_images" "$work"
"$bin/make_bench_jpeg" "$work/photo.jpg"

inputs=(photo.bmp palette.gif large.bmp photo.jpg)
tools=(pelloria pelloria-1t minimal convert pelloria-o)

# The baseline's program and plug-ins, from its own sources, at the same build type.
base=""
if [ -n "$baseline" ]; then
    . bench/baseline.sh
    build_baseline "$baseline" ifgif ifjpeg
    tools+=(baseline)
fi
declare -A decoded=([photo.bmp]=18000000 [palette.gif]=3000000 [large.bmp]=72000000
                    [photo.jpg]=36000000)

# run TOOL INPUT -> appends "seconds maxrss_kb output_bytes cpu_seconds" to $work/TOOL-INPUT.txt
run() {
    local tool=$1 input=$2 dir="$work/$1"
    mkdir -p "$dir"
    cp "$work/$input" "$dir/$input"
    local out="$dir/${input%.*}.png"
    rm -f "$out"
    local quiet=(env -u DISPLAY -u WAYLAND_DISPLAY)
    case $tool in
    pelloria) cmd=("${quiet[@]}" -u PELLORIA_THREADS "$bin/pelloria" "$dir/$input") ;;
    pelloria-1t) cmd=("${quiet[@]}" PELLORIA_THREADS=1 "$bin/pelloria" "$dir/$input") ;;
    pelloria-o) cmd=("${quiet[@]}" -u PELLORIA_THREADS "$bin/pelloria" /o "$dir/$input") ;;
    baseline) cmd=("${quiet[@]}" -u PELLORIA_THREADS "$base/pelloria" "$dir/$input") ;;
    minimal) cmd=("$bin/minimal_converter" "$dir/$input") ;;
    convert) cmd=(convert "$dir/$input" -define png:compression-level=6
                  -define png:compression-filter=0 "$out") ;;
    esac
    /usr/bin/time -f "%e %M %U %S" -o "$work/time.txt" "${cmd[@]}" >/dev/null 2>&1
    [ -s "$out" ] || { echo "$tool did not convert $input" >&2; exit 1; }
    local wall rss user system
    read -r wall rss user system < "$work/time.txt"
    echo "$wall $rss $(stat -c %s "$out") $(awk -v u="$user" -v s="$system" 'BEGIN {print u + s}')" \
        >> "$work/$tool-$input.txt"
    rm -f "$dir/$input" "$out"
}

for ((i = 0; i < runs; i++)); do
    for input in "${inputs[@]}"; do
        for tool in "${tools[@]}"; do run "$tool" "$input"; done
    done
done

. bench/medians.sh
echo "Median wall seconds of $runs interleaved runs; p = pelloria with all threads,"
echo "p1 = pelloria with PELLORIA_THREADS=1; size: p's PNG against p1's; peak RSS: the"
echo "largest of p's runs against 2.5 x the decoded image + 16 MiB; /o: pelloria /o, its"
echo "time against the minimal converter's, its size against p's and its peak RSS."
printf '%-12s %8s %8s %8s %8s %8s %8s %8s %8s %9s %9s %9s %8s %8s %8s %8s\n' input p p1 minimal \
    convert p/min p1/min p/conv p/p1 "size" "RSS MiB" "goal MiB" /o /o/min "/o size" "/o RSS"
for input in "${inputs[@]}"; do
    p=$(field "pelloria-$input" 1 | median)
    p1=$(field "pelloria-1t-$input" 1 | median)
    m=$(field "minimal-$input" 1 | median)
    c=$(field "convert-$input" 1 | median)
    rss=$(field "pelloria-$input" 2 | sort -n | tail -1)
    size=$(field "pelloria-$input" 3 | tail -1)
    size1=$(field "pelloria-1t-$input" 3 | tail -1)
    o=$(field "pelloria-o-$input" 1 | median)
    osize=$(field "pelloria-o-$input" 3 | tail -1)
    orss=$(field "pelloria-o-$input" 2 | sort -n | tail -1)
    awk -v i="$input" -v p="$p" -v p1="$p1" -v m="$m" -v c="$c" -v r="$rss" \
        -v s="$size" -v s1="$size1" -v d="${decoded[$input]}" -v o="$o" -v os="$osize" \
        -v q="$orss" 'BEGIN {
        printf "%-12s %7.2fs %7.2fs %7.2fs %7.2fs %8.2f %8.2f %8.2f %8.2f %+8.3f%% %9.1f %9.1f %7.2fs %8.2f %8.3f %8.1f\n",
               i, p, p1, m, c, (m > 0 ? p / m : 0), (m > 0 ? p1 / m : 0), (c > 0 ? p / c : 0),
               (p1 > 0 ? p / p1 : 0), (s1 > 0 ? 100 * (s - s1) / s1 : 0), r / 1024,
               (2.5 * d + 16 * 1048576) / 1048576, o, (m > 0 ? o / m : 0), (s > 0 ? os / s : 0),
               q / 1024 }'
done
if [ -n "$baseline" ]; then
    echo
    echo "Against the baseline ${baseline} (${commit:0:12}), default switches, all threads;"
    echo "median wall and processor (user + system) seconds:"
    printf '%-12s %8s %8s %8s %8s %8s %8s %9s\n' input p base p/base "p cpu" "base cpu" \
        cpu/base "bytes"
    for input in "${inputs[@]}"; do
        p=$(field "pelloria-$input" 1 | median)
        b=$(field "baseline-$input" 1 | median)
        pc=$(field "pelloria-$input" 4 | median)
        bc=$(field "baseline-$input" 4 | median)
        size=$(field "pelloria-$input" 3 | tail -1)
        bsize=$(field "baseline-$input" 3 | tail -1)
        same=$([ "$size" = "$bsize" ] && echo same || echo "$size/$bsize")
        awk -v i="$input" -v p="$p" -v b="$b" -v pc="$pc" -v bc="$bc" -v s="$same" 'BEGIN {
            printf "%-12s %7.2fs %7.2fs %8.2f %7.2fs %7.2fs %8.2f %9s\n", i, p, b,
                   (b > 0 ? p / b : 0), pc, bc, (bc > 0 ? pc / bc : 0), s }'
    done
fi
