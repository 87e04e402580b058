#!/usr/bin/python3
"""Draws the animations of bench/animation.sh into a folder, the same bytes on every run
(fixed seeds, nothing taken from the clock):
  pixelart.gif  96x96, 12 frames: a sprite bouncing over a transparent index, disposal 2
  morph.gif     320x240, 30 frames: a photo-like scene morphing, Floyd-Steinberg dithered
                to an adaptive palette per frame (local colour tables)
  screen.gif    640x400, 40 frames: a desktop-like screen where only small rectangles change
                (a caret, typed text, a blinking badge), as a screen recorder writes it
  alpha.webp    200x200, 20 frames, lossless, soft-edged translucent shapes
  lossy.webp    320x240, 20 frames, lossy (quality 75) photo-like scene
  make-animations.py FOLDER
"""
import math
import random
import sys

from PIL import Image, ImageDraw, ImageFilter


def pixelart(path):
    # Index 0 is transparent; the sprite is a few flat colours, the background nothing.
    palette = [0, 0, 0, 40, 40, 60, 230, 200, 40, 200, 60, 60, 250, 250, 250, 60, 160, 90]
    frames = []
    for i in range(12):
        im = Image.new("P", (96, 96), 0)
        im.putpalette(palette + [0] * (768 - len(palette)))
        d = ImageDraw.Draw(im)
        y = 60 - int(40 * abs(math.sin(math.pi * i / 12)))
        x = 12 + i * 5
        d.rectangle([x, y, x + 23, y + 23], fill=1)
        d.rectangle([x + 2, y + 2, x + 21, y + 21], fill=2)
        d.rectangle([x + 6, y + 6, x + 9, y + 9], fill=1)
        d.rectangle([x + 14, y + 6, x + 17, y + 9], fill=1)
        d.line([x + 6, y + 16, x + 17, y + 16], fill=3, width=2)
        d.rectangle([0, 88, 95, 95], fill=5)
        d.point([(x + 7, y + 7), (x + 15, y + 7)], fill=4)
        frames.append(im)
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=80, loop=0,
                   transparency=0, disposal=2, optimize=False)


def scene(w, h, t, rng_seed):
    """A photo-like RGB picture: a sky gradient, a sun moving with t, hills, blurred noise."""
    rng = random.Random(rng_seed)
    im = Image.new("RGB", (w, h))
    sky = Image.linear_gradient("L").resize((w, h))
    im = Image.merge("RGB", (sky.point(lambda v: 40 + v * 0.5),
                             sky.point(lambda v: 90 + v * 0.4),
                             sky.point(lambda v: 200 - v * 0.3)))
    d = ImageDraw.Draw(im)
    sx, sy = int(w * (0.2 + 0.6 * t)), int(h * (0.5 - 0.3 * math.sin(math.pi * t)))
    for r in range(50, 0, -5):
        c = 255 - r * 2
        d.ellipse([sx - r, sy - r, sx + r, sy + r], fill=(255, c, int(c * 0.6)))
    for k in range(3):
        pts = [(0, h)]
        for x in range(0, w + 20, 20):
            pts.append((x, int(h * (0.6 + 0.1 * k) + 18 * math.sin(x / (40 + 15 * k) + 2 * t + k))))
        pts.append((w, h))
        d.polygon(pts, fill=(30 + 30 * k, 90 + 20 * k - int(40 * t), 40 + 10 * k))
    noise = Image.new("RGB", (w, h))
    noise.putdata([(rng.randrange(256),) * 3 for _ in range(w * h)])
    noise = noise.filter(ImageFilter.GaussianBlur(1))
    return Image.blend(im, noise, 0.12).filter(ImageFilter.GaussianBlur(0.6))


def morph(path):
    frames = [scene(320, 240, i / 29, 1000 + i).quantize(256, dither=Image.Dither.FLOYDSTEINBERG)
              for i in range(30)]
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=70, loop=0)


def screen(path):
    base = Image.new("RGB", (640, 400), (236, 236, 236))
    d = ImageDraw.Draw(base)
    d.rectangle([0, 0, 639, 27], fill=(50, 60, 80))
    d.rectangle([0, 28, 159, 399], fill=(220, 224, 230))
    for i in range(12):
        d.rectangle([12, 44 + 26 * i, 120 - 5 * (i % 4), 56 + 26 * i], fill=(150, 156, 170))
    d.rectangle([176, 44, 624, 384], fill=(255, 255, 255), outline=(180, 180, 190))
    rng = random.Random(7)
    frames = []
    words = []
    for i in range(40):
        im = base.copy()
        d = ImageDraw.Draw(im)
        if i % 3 == 0:
            words.append(rng.randrange(20, 60))
        x, y = 190, 60
        for wlen in words:
            if x + wlen > 610:
                x, y = 190, y + 18
            d.rectangle([x, y, x + wlen, y + 10], fill=(40, 40, 40))
            x += wlen + 8
        if i % 2 == 0:
            d.rectangle([x, y - 2, x + 1, y + 12], fill=(0, 0, 0))
        if (i // 5) % 2:
            d.ellipse([600, 6, 614, 20], fill=(220, 50, 50))
        frames.append(im.quantize(64, dither=Image.Dither.NONE))
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=100, loop=0)


def alpha(path):
    frames = []
    for i in range(20):
        t = i / 20
        im = Image.new("RGBA", (200, 200), (0, 0, 0, 0))
        layer = Image.new("RGBA", (200, 200), (0, 0, 0, 0))
        d = ImageDraw.Draw(layer)
        for k in range(3):
            a = 2 * math.pi * (t + k / 3)
            cx, cy = 100 + 55 * math.cos(a), 100 + 55 * math.sin(a)
            d.ellipse([cx - 35, cy - 35, cx + 35, cy + 35],
                      fill=((255, 80, 60, 200), (60, 200, 90, 160), (70, 110, 255, 220))[k])
        im = Image.alpha_composite(im, layer.filter(ImageFilter.GaussianBlur(4)))
        frames.append(im)
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=60, loop=0,
                   lossless=True, method=4)


def lossy(path):
    frames = [scene(320, 240, i / 19, 2000 + i) for i in range(20)]
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=80, loop=0,
                   lossless=False, quality=75, method=4)


if __name__ == "__main__":
    out = sys.argv[1]
    pixelart(f"{out}/pixelart.gif")
    morph(f"{out}/morph.gif")
    screen(f"{out}/screen.gif")
    alpha(f"{out}/alpha.webp")
    lossy(f"{out}/lossy.webp")
