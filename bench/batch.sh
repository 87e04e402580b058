#!/usr/bin/env bash
# Batch benchmark: one run of pelloria over many files, this tree against a BASELINE commit
# (main by default) built from its own sources in the same way (bench/baseline.sh), in
# interleaved runs. Two batches:
#   small   500 files: 250 photo-like BMPs and 250 GIFs of 160 × 120 to 480 × 360
#   photos  24 photos of 12 MP (4000 × 3000): 8 JPEG, 8 HEIC, 8 WebP, from one picture
# For each: the median wall and processor (user + system) seconds of the whole run, their
# ratios against the baseline, and the peak resident memory of both. Every PNG is checked
# to be there; the two programs' PNGs are compared byte for byte.
#   bench/batch.sh [runs] [BASELINE]      (default 3 runs, main)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"
baseline="${2:-main}"

tools/install-packages.sh time webp libheif-examples

plugins=(ifgif ifjpeg ifheif ifwebp)
PELLORIA_SETUP_BUILD=0 tools/setup.sh --bench build-bench -DCMAKE_BUILD_TYPE=Release
cmake -S . -B build-bench -DPELLORIA_BUILD_BENCH=ON >/dev/null
cmake --build build-bench --target pelloria "${plugins[@]}" make_bench_images make_bench_jpeg >&2
bin="$PWD/build-bench"
. bench/baseline.sh
build_baseline "$baseline" "${plugins[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/small" "$work/photos"
"$bin/make_bench_images" --small "$work/small" 250
"$bin/make_bench_jpeg" "$work/photo.jpg"
cwebp -quiet -q 90 "$work/photo.jpg" -o "$work/photo.webp"
heif-enc -q 80 "$work/photo.jpg" -o "$work/photo.heic" >/dev/null
for i in 1 2 3 4 5 6 7 8; do
    for ext in jpg heic webp; do cp "$work/photo.$ext" "$work/photos/$ext$i.$ext"; done
done

batches=(small photos)
tools=(pelloria baseline)

# run TOOL BATCH -> appends "seconds maxrss_kb cpu_seconds" to $work/TOOL-BATCH.txt
run() {
    local tool=$1 batch=$2 dir="$work/run-$1-$2"
    rm -rf "$dir"
    cp -a "$work/$batch" "$dir"
    local program="$bin/pelloria"
    [ "$tool" = baseline ] && program="$base/pelloria"
    local files=("$dir"/*)
    /usr/bin/time -f "%e %M %U %S" -o "$work/time.txt" \
        env -u DISPLAY -u WAYLAND_DISPLAY -u PELLORIA_THREADS "$program" -q "${files[@]}" \
        >/dev/null 2>&1 || { echo "$tool failed on $batch" >&2; exit 1; }
    local made
    made=$(find "$dir" -name '*.png' | wc -l)
    [ "$made" -eq "${#files[@]}" ] || { echo "$tool made $made of ${#files[@]} PNGs" >&2; exit 1; }
    local wall rss user system
    read -r wall rss user system < "$work/time.txt"
    echo "$wall $rss $(awk -v u="$user" -v s="$system" 'BEGIN {print u + s}')" \
        >> "$work/$tool-$batch.txt"
}

for ((i = 0; i < runs; i++)); do
    for batch in "${batches[@]}"; do
        for tool in "${tools[@]}"; do run "$tool" "$batch"; done
    done
done

. bench/medians.sh
echo "One run over each batch, median of $runs interleaved runs; p = this tree, base ="
echo "$baseline (${commit:0:12}), both with all threads; wall and processor seconds, peak RSS;"
echo "pair: the median of each run's own p/base (the two ran side by side, in the same load)."
printf '%-8s %8s %8s %8s %8s %8s %8s %8s %9s %9s %6s\n' batch p base p/base pair "p cpu" \
    "base cpu" cpu/base "p MiB" "base MiB" PNGs
for batch in "${batches[@]}"; do
    p=$(field "pelloria-$batch" 1 | median)
    b=$(field "baseline-$batch" 1 | median)
    pc=$(field "pelloria-$batch" 3 | median)
    bc=$(field "baseline-$batch" 3 | median)
    pr=$(field "pelloria-$batch" 2 | sort -n | tail -1)
    br=$(field "baseline-$batch" 2 | sort -n | tail -1)
    # The same bytes but for the time of writing: every byte that differs lies within one
    # tIME chunk (19 bytes).
    same=same
    for png in "$work/run-pelloria-$batch"/*.png; do
        other="$work/run-baseline-$batch/$(basename "$png")"
        if [ "$(stat -c %s "$png")" != "$(stat -c %s "$other")" ] ||
            ! { cmp -l "$png" "$other" || true; } | awk 'NR == 1 {lo = $1} {hi = $1}
                                                      END {exit NR > 0 && hi - lo >= 19}'; then
            same=differ
        fi
    done
    pair=$(paste -d' ' <(field "pelloria-$batch" 1) <(field "baseline-$batch" 1) |
        awk '{print ($2 > 0 ? $1 / $2 : 0)}' | median)
    awk -v i="$batch" -v p="$p" -v b="$b" -v q="$pair" -v pc="$pc" -v bc="$bc" -v pr="$pr" \
        -v br="$br" -v s="$same" 'BEGIN {
        printf "%-8s %7.2fs %7.2fs %8.2f %8.2f %7.2fs %7.2fs %8.2f %9.1f %9.1f %6s\n", i, p, b,
               (b > 0 ? p / b : 0), q, pc, bc, (bc > 0 ? pc / bc : 0), pr / 1024, br / 1024, s }'
done
