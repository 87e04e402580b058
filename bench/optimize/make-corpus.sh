#!/usr/bin/env bash
# Draws the corpus of the /o benchmark into corpus/ (kept in the repository; run again only to
# change it). Five kinds of picture, as people convert them: photos from JPEG, screenshots,
# palette art, gray scans and pictures with alpha. Everything is drawn by ImageMagick from
# fixed seeds (no picture comes from elsewhere); screenshots and alpha pictures are kept as
# lossless WebP, palette art as GIF, photos and scans as JPEG, each at the size a camera, a
# screen or a scanner gives.
#   bench/optimize/make-corpus.sh      (needs imagemagick, webp, fonts-dejavu-core)
set -euo pipefail
cd "$(dirname "$0")"
out=corpus
rm -rf "$out" && mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
im() { convert -seed "$seed" "$@"; }

# Photos: fractal landscapes with light, texture and sensor noise, saved as a camera would.
seed=1
for shape in "1200x800 88" "1024x768 90" "1600x1067 85" "800x600 92" "1280x960 87"; do
    set -- $shape
    im -size "$1" plasma:fractal -blur 0x2 \( -size "$1" plasma:fractal -blur 0x0.6 \) \
        -compose overlay -composite -modulate 100,130 -attenuate 0.4 +noise Gaussian \
        -sampling-factor 2x2 -quality "$2" "$out/photo-$seed.jpg"
    seed=$((seed + 1))
done

# Screenshots: windows with title bars, text, buttons and a gradient, anti-aliased text.
seed=11
for size in 1280x800 1024x640 1440x900 800x600 1920x1080; do
    w=${size%x*} h=${size#*x}
    draw=()
    for ((i = 0; i < 40; i++)); do
        y=$((60 + i * (h - 100) / 40))
        draw+=(-fill "#$(printf '%02x%02x%02x' $((i * 5 % 80)) $((i * 3 % 60)) $((100 + i % 60)))"
            -annotate "+40+$y" "Line $i: the quick brown fox jumps over $((i * 37 % 1000)) lazy dogs")
    done
    im -size "$size" gradient:'#e8ecf0-#c8d0d8' \
        -fill '#2b579a' -draw "rectangle 0,0 $w,32" -fill white -font DejaVu-Sans -pointsize 15 \
        -annotate +12+22 "Document $seed - Editor" \
        -fill white -draw "rectangle 20,44 $((w * 2 / 3)),$((h - 20))" \
        -fill '#f3f3f3' -draw "rectangle $((w * 2 / 3 + 10)),44 $((w - 20)),$((h - 20))" \
        -fill '#0078d4' -draw "roundrectangle $((w - 140)),$((h - 70)) $((w - 40)),$((h - 40)) 6,6" \
        -font DejaVu-Sans -pointsize 13 "${draw[@]}" "$work/s.png"
    cwebp -quiet -lossless -exact "$work/s.png" -o "$out/screenshot-$seed.webp"
    seed=$((seed + 1))
done

# Palette art: shapes and dithered gradients reduced to 4, 16, 64 and 256 colours.
seed=21
for colours in 4 16 64 256 32; do
    im -size 640x480 plasma:red-blue -blur 0x8 \
        -fill '#ffd700' -draw "circle 320,240 320,120" -fill '#104e8b' -draw "rectangle 40,40 200,440" \
        -dither FloydSteinberg -colors "$colours" "$out/palette-$seed.gif"
    seed=$((seed + 1))
done

# Gray scans: pages of text on paper with its grain, slightly blurred, saved as gray JPEG.
seed=31
for shape in "1240x1754 85" "1000x1400 80" "1654x2339 75" "800x1100 90"; do
    set -- $shape
    w=${1%x*} h=${1#*x}
    draw=()
    for ((i = 0; i < 50; i++)); do
        draw+=(-annotate "+80+$((120 + i * (h - 240) / 50))"
            "Paragraph $i of the scanned page, set in a plain face at a reading size ($((i * 13 % 97)))")
    done
    im -size "$1" xc:'#f4f1ea' -attenuate 0.6 +noise Gaussian -fill '#202020' -font DejaVu-Serif \
        -pointsize $((w / 60)) "${draw[@]}" -blur 0x0.7 -colorspace Gray -quality "$2" \
        "$out/scan-$seed.jpg"
    seed=$((seed + 1))
done

# Pictures with alpha: anti-aliased icons and a soft-edged cut-out of a photo.
seed=41
for size in 256 512 128 1024; do
    im -size "${size}x${size}" xc:none -fill '#3a7bd5' -draw "circle $((size / 2)),$((size / 2)) $((size / 2)),$((size / 16))" \
        -fill '#ffffffc0' -draw "polygon $((size / 3)),$((size / 4)) $((size * 3 / 4)),$((size / 2)) $((size / 3)),$((size * 3 / 4))" \
        -channel A -blur 0x$((size / 256 + 1)) +channel "$work/a.png"
    cwebp -quiet -lossless -exact "$work/a.png" -o "$out/alpha-$seed.webp"
    seed=$((seed + 1))
done
im -size 900x600 plasma:fractal -blur 0x1.5 \( -size 900x600 xc:black -fill white \
    -draw "ellipse 450,300 380,250 0,360" -blur 0x20 \) -alpha off -compose CopyOpacity -composite \
    "$work/cut.png"
cwebp -quiet -lossless -exact "$work/cut.png" -o "$out/alpha-cutout.webp"

ls -l "$out" | awk 'NR > 1 {n++; s += $5} END {printf "corpus: %d files, %.1f MB\n", n, s / 1e6}'
