#!/usr/bin/env bash
# Makes the colour and metadata fixtures of this folder with the field's own tools (see
# README.md): lcms2 for the profiles, cjpeg, exiftool, ImageMagick, cwebp, heif-enc (libheif
# for the nclx box) and Pillow for the files. Run from anywhere; writes into this folder.
#   apt-get install liblcms2-dev libjpeg-turbo-progs libimage-exiftool-perl imagemagick \
#       webp libheif-examples python3-pil   (Pillow: Debian's python3, /usr/bin/python3)
set -euo pipefail
export HERE="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

cc -O2 "$HERE/MakeProfiles.c" -llcms2 -lm -o make-profiles
./make-profiles "$HERE"

# A small photo-like picture: smooth gradients of saturated colours, and a little texture.
/usr/bin/python3 - <<'PY'
import math, os
from PIL import Image
w, h = 64, 48
img = Image.new("RGB", (w, h))
px = img.load()
for y in range(h):
    for x in range(w):
        r = 128 + 120 * math.sin(x / 9.0 + y / 23.0)
        g = 128 + 120 * math.sin(y / 7.0 + 2.1)
        b = 128 + 120 * math.cos((x + y) / 13.0)
        t = ((x * 7 + y * 13) % 5) - 2
        px[x, y] = tuple(max(0, min(255, int(v + t))) for v in (r, g, b))
img.save("photo.ppm")
img.save("photo.png")
img.save("photo-p3.png", icc_profile=open(os.environ["HERE"] + "/p3.icc", "rb").read())
PY
exif() {
    exiftool -q -q -overwrite_original "$@"
}
cjpeg -quality 92 -outfile photo.jpg photo.ppm

# JPEG with an embedded profile (APP2 ICC_PROFILE), the pixels as cjpeg wrote them.
cp photo.jpg "$HERE/p3.jpg"
exif "-ICC_Profile<=$HERE/p3.icc" "$HERE/p3.jpg"
cp photo.jpg "$HERE/rgb1998.jpg"
exif "-ICC_Profile<=$HERE/rgb1998.icc" "$HERE/rgb1998.jpg"

# JPEG stored on its side (orientation 6) with EXIF (camera, date, GPS) and XMP (title,
# rights, orientation).
cp photo.jpg "$HERE/exif-rotated.jpg"
exif -Orientation#=6 -Make=Pelloria -Model="Test Camera 1" -DateTimeOriginal="2024:05:06 07:08:09" \
    -GPSLatitude=35.6 -GPSLatitudeRef=N -GPSLongitude=139.7 -GPSLongitudeRef=E \
    -XMP-dc:Title="Colour test" -XMP-dc:Rights="Free to use" -XMP-tiff:Orientation#=6 \
    "$HERE/exif-rotated.jpg"

# CMYK JPEG (Adobe-style, inverted inks) with its CMYK profile, converted by ImageMagick.
convert photo.ppm -profile "$HERE/srgb.icc" -profile "$HERE/cmyk.icc" -quality 92 "$HERE/cmyk.jpg"

# HEIC in P3 described by an nclx box (primaries 12, sRGB transfer), and by an ICC profile.
# (Debian 12's heif-enc writes no nclx box of its own: MakeNclxHeic.c does it over libheif.)
cc -O2 "$HERE/MakeNclxHeic.c" $(pkg-config --cflags --libs libheif) -o make-nclx-heic
./make-nclx-heic photo.ppm "$HERE/p3-nclx.heic" 12 13 6
heif-enc -q 90 -o "$HERE/p3-icc.heic" photo-p3.png >/dev/null

# WebP with ICC, EXIF and XMP chunks copied from a JPEG that has all three.
cp "$HERE/p3.jpg" p3-meta.jpg
exif -Make=Pelloria -XMP-dc:Title="WebP colour test" p3-meta.jpg
cwebp -quiet -q 90 -metadata all -o "$HERE/p3-meta.webp" p3-meta.jpg

# TIFF with InterColorProfile, an EXIF directory and XMP (tag 700).
convert photo.ppm -compress zip -profile "$HERE/p3.icc" "$HERE/p3-exif.tif"
exif -Make=Pelloria -DateTimeOriginal="2024:05:06 07:08:09" -ExposureTime=1/125 \
    -XMP-dc:Title="TIFF colour test" "$HERE/p3-exif.tif"

# BMP with a V5 header and the profile embedded after the pixels.
/usr/bin/python3 - <<'PY'
import os, struct
from PIL import Image
here = os.environ["HERE"]
img = Image.open("photo.ppm")
w, h = img.size
profile = open(here + "/p3.icc", "rb").read()
row = (w * 3 + 3) & ~3
pixels = bytearray()
for y in range(h - 1, -1, -1):
    line = bytearray()
    for x in range(w):
        r, g, b = img.getpixel((x, y))
        line += bytes((b, g, r))
    pixels += line + bytes(row - len(line))
header = 124
offset = 14 + header
profile_at = header + len(pixels)  # from the header's start
v5 = struct.pack("<IiiHHIIiiII", header, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
v5 += bytes(16)                          # the four masks
v5 += b"DEBM"                            # PROFILE_EMBEDDED, 'MBED' little-endian
v5 += bytes(36 + 12)                     # endpoints and gammas
v5 += struct.pack("<IIII", 4, profile_at, len(profile), 0)  # intent: images
size = offset + len(pixels) + len(profile)
open(here + "/p3-v5.bmp", "wb").write(
    b"BM" + struct.pack("<IHHI", size, 0, 0, offset) + v5 + pixels + profile)
PY
ls -l "$HERE"
