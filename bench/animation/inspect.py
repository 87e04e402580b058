#!/usr/bin/python3
"""Tells what an animation holds, for bench/animation.sh to compare a converter's PNG with its
source: one line per file, "frames plays alpha delays" where alpha is yes/no (for a PNG, an
alpha channel or a tRNS chunk; for a source, a pixel that is not opaque) and delays the
frame delays in milliseconds joined by commas. A PNG is read chunk by chunk (acTL, fcTL, IHDR, tRNS), so that what the file says is what
is counted; a plain PNG is one frame. A GIF or WebP source is read through Pillow.
  inspect.py FILE...
"""
import struct
import sys

from PIL import Image


def png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    pos, frames, plays, alpha, delays = 8, 1, 0, False, []
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            alpha = body[9] in (4, 6)
        elif kind == b"tRNS":
            alpha = True
        elif kind == b"acTL":
            frames, plays = struct.unpack(">II", body)
        elif kind == b"fcTL":
            num, den = struct.unpack(">HH", body[20:24])
            delays.append(round(1000 * num / (den or 100)))
        pos += 12 + length
    return frames, plays, alpha, delays


def source(path):
    # Alpha here means a pixel that is not opaque in some composed frame: an encoder may flag
    # a WebP with alpha whose frames are all opaque, and a peer that writes those without an
    # alpha channel loses nothing.
    im = Image.open(path)
    delays, alpha = [], False
    for i in range(getattr(im, "n_frames", 1)):
        im.seek(i)
        im.load()  # a WebP frame's duration is known once it is decoded
        delays.append(im.info.get("duration", 0))
        alpha = alpha or im.convert("RGBA").getextrema()[3][0] < 255
    return getattr(im, "n_frames", 1), im.info.get("loop", 1), alpha, delays


for path in sys.argv[1:]:
    try:
        facts = png(path) or source(path)
        frames, plays, alpha, delays = facts
        print(frames, plays, "yes" if alpha else "no", ",".join(str(d) for d in delays) or "-")
    except Exception as e:  # an unreadable output is a finding, not a stop
        print("0 0 no -", file=sys.stdout)
        print(f"{path}: {e}", file=sys.stderr)
