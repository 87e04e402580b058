#!/usr/bin/env bash
# The animation benchmark: pelloria turning animated GIFs and WebPs into animated PNGs,
# against ImageMagick's convert and ffmpeg doing the same, on animations drawn by
# bench/animation/make-animations.py (Pillow, fixed seeds: pixel art with a transparent
# index, a dithered photo-like morph, a screen recording, a lossless WebP with alpha and a
# lossy one). Every animation is converted by every tool once a round, the rounds
# interleaved; the table gives per animation our PNG's size and median wall time and, per
# peer, size and time as ratios ours / theirs. Below it, what each output holds against its
# source (frames, loop count, delays, alpha, pngcheck), since a peer that drops, repeats or
# re-times frames or drops alpha writes a file whose size is not comparable with ours.
#   ImageMagick: convert SOURCE OUT.apng (its APNG goes through ffmpeg, at 25 frames a
#                second: frames are repeated to approximate the source's delays; the form
#                convert SOURCE APNG:OUT.png writes the first frame only, as a plain PNG).
#   ffmpeg:      ffmpeg -i SOURCE -fps_mode passthrough -f apng -plays 0 OUT.png (every
#                decoded frame with its own timestamp, looping forever).
#   bench/animation.sh [rounds]      (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-5}"
# Measurement only: none of these is needed to build, test or run pelloria.
tools/install-packages.sh ffmpeg imagemagick pngcheck python3-pil

PELLORIA_SETUP_BUILD=0 tools/setup.sh --bench build-bench -DCMAKE_BUILD_TYPE=Release
cmake --build build-bench --target pelloria ifgif ifwebp >&2
bin="$PWD/build-bench"
py=/usr/bin/python3 # Debian's, where python3-pil is
here="$PWD/bench/animation"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/keep"
"$py" "$here/make-animations.py" "$work/src"
sources=(pixelart.gif morph.gif screen.gif alpha.webp lossy.webp)
tools=(ours im ff)

# run TOOL SOURCE -> appends "wall bytes" to $work/TOOL-SOURCE.txt ("- 0" when it fails) and
# keeps the first output in $work/keep/TOOL-SOURCE.png
run() {
    local tool=$1 source=$2 dir="$work/$1"
    mkdir -p "$dir"
    rm -f "$dir"/*
    cp "$work/src/$source" "$dir/$source"
    local out="$dir/${source%.*}.png" cmd
    case $tool in
    ours) cmd=(env -u DISPLAY -u WAYLAND_DISPLAY -u PELLORIA_THREADS "$bin/pelloria"
               "$dir/$source") ;;
    im) out="$dir/${source%.*}.apng"; cmd=(convert "$dir/$source" "$out") ;;
    ff) cmd=(ffmpeg -nostdin -v error -y -i "$dir/$source" -fps_mode passthrough -f apng
             -plays 0 "$out") ;;
    esac
    # The clock in nanoseconds: the small animations take a few milliseconds.
    local start=$(date +%s%N) end
    if "${cmd[@]}" >/dev/null 2>"$work/err.txt" && [ -s "$out" ]; then
        end=$(date +%s%N)
        echo "$(awk -v n=$((end - start)) 'BEGIN {printf "%.4f", n / 1e9}') $(stat -c %s "$out")" \
            >> "$work/$tool-$source.txt"
        [ -e "$work/keep/$tool-$source.png" ] || cp "$out" "$work/keep/$tool-$source.png"
    else
        [ "$tool" != ours ] || { echo "pelloria did not convert $source:" >&2
                                 cat "$work/err.txt" >&2; exit 1; }
        echo "- 0" >> "$work/$tool-$source.txt"
        [ -e "$work/$tool-$source.err" ] || cp "$work/err.txt" "$work/$tool-$source.err"
    fi
}

for ((i = 0; i < rounds; i++)); do
    for source in "${sources[@]}"; do
        for tool in "${tools[@]}"; do run "$tool" "$source"; done
    done
done

. bench/medians.sh
# facts FILE -> "frames plays alpha delays" (bench/animation/inspect.py)
facts() { "$py" "$here/inspect.py" "$1" 2>/dev/null; }

echo "Median wall seconds of $rounds interleaved rounds; size and time: ours / the peer's"
echo "(im = ImageMagick's convert, ff = ffmpeg); frames: the peer's output against the source's."
printf '%-13s %9s %6s %10s %8s | %8s %7s %7s | %8s %7s %7s\n' animation source frames ours \
    "time" "im size" "im time" "frames" "ff size" "ff time" "frames"
notes=()
for source in "${sources[@]}"; do
    read -r sframes splays salpha sdelays < <(facts "$work/src/$source")
    t=$(field "ours-$source" 1 | median)
    size=$(field "ours-$source" 2 | tail -1)
    line=$(printf '%-13s %9s %6s %10s %7.3fs' "$source" "$(stat -c %s "$work/src/$source")" \
        "$sframes" "$size" "$t")
    for tool in ours im ff; do
        kept="$work/keep/$tool-$source.png"
        if [ ! -e "$kept" ]; then
            line+=$(printf ' | %8s %7s %7s' failed - -)
            # The reason, without the decoder's lines that only name its address.
            notes+=("$tool $source: failed: $(grep -v -m1 '@ 0x' "$work/$tool-$source.err" ||
                                               head -1 "$work/$tool-$source.err")")
            continue
        fi
        read -r frames plays alpha delays < <(facts "$kept")
        pt=$(field "$tool-$source" 1 | median)
        psize=$(field "$tool-$source" 2 | tail -1)
        if [ "$tool" != ours ]; then
            line+=$(awk -v s="$size" -v ps="$psize" -v t="$t" -v pt="$pt" -v f="$frames" \
                -v sf="$sframes" 'BEGIN { printf " | %8.3f %7.2f %7s", s / ps,
                                          (pt > 0 ? t / pt : 0), f "/" sf }')
        fi
        what=()
        [ "$frames" = "$sframes" ] || what+=("$frames frames for the source's $sframes")
        [ "$plays" = "$splays" ] || what+=("loop count $plays for $splays")
        [ "$delays" = "$sdelays" ] ||
            what+=("delays of ${delays%%,*} ms (the source's first: ${sdelays%%,*} ms)")
        [ "$salpha" = no ] || [ "$alpha" = yes ] || what+=("alpha dropped")
        [ "$salpha" = yes ] || [ "$alpha" = no ] || what+=("an alpha channel for opaque frames")
        pngcheck -q "$kept" >/dev/null 2>&1 || what+=("pngcheck rejects it")
        ((${#what[@]} == 0)) || notes+=("$tool $source: $(IFS=';'; echo "${what[*]}" | sed 's/;/; /g')")
    done
    echo "$line"
done
echo
if ((${#notes[@]})); then
    echo "Where an output differs from its source (its size is then not a like-for-like figure):"
    printf '  %s\n' "${notes[@]}"
else
    echo "Every output holds the source's frames, loop count, delays and alpha; pngcheck accepts all."
fi
