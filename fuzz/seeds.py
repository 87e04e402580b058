#!/usr/bin/env python3
"""Writes a seed corpus for a fuzz target: small valid files of every form the reader takes.

    fuzz/seeds.py TARGET FOLDER
"""
import os
import struct
import sys


def bmp(width, height, bits, pixels, compression=0, colors=(), masks=(), header=40,
        colors_used=None, size_image=0):
    if header == 12:
        info = struct.pack('<IHHHH', 12, width, height, 1, bits)
        table = b''.join(struct.pack('<BBB', c & 255, (c >> 8) & 255, c >> 16) for c in colors)
    else:
        used = len(colors) if colors_used is None else colors_used
        info = struct.pack('<IiiHHIIiiII', header, width, height, 1, bits, compression,
                           size_image, 2835, 2835, used, 0)
        if header > 40:
            info += b''.join(struct.pack('<I', m) for m in masks)
            info = info.ljust(header, b'\0')
        elif masks:
            info += b''.join(struct.pack('<I', m) for m in masks)
        table = b''.join(struct.pack('<BBBB', c & 255, (c >> 8) & 255, c >> 16, 0) for c in colors)
    offset = 14 + len(info) + len(table)
    return struct.pack('<HIHHI', 0x4D42, offset + len(pixels), 0, 0, offset) + info + table + pixels


def rows(width, height, bpp, fill):
    stride = ((width * bpp + 31) // 32) * 4
    return bytes((fill(x, y) for y in range(height) for x in range(stride)))


def bmp_seeds():
    gray = [i * 0x010101 for i in range(256)]
    seeds = {
        '1bit': bmp(13, 5, 1, rows(13, 5, 1, lambda x, y: 0xA5 ^ y), colors=[0, 0xFFFFFF]),
        '4bit': bmp(7, 6, 4, rows(7, 6, 4, lambda x, y: (x * 17 + y) & 255), colors=gray[:16]),
        '8bit': bmp(9, 4, 8, rows(9, 4, 8, lambda x, y: x * 20 + y), colors=gray,
                    colors_used=0),
        '8bit-core': bmp(5, 3, 8, rows(5, 3, 8, lambda x, y: x + y), colors=gray, header=12),
        '15bit': bmp(6, 3, 16, rows(6, 3, 16, lambda x, y: x * 7 + y)),
        '16bit-565': bmp(6, 3, 16, rows(6, 3, 16, lambda x, y: x * 9 + y), compression=3,
                         masks=(0xF800, 0x07E0, 0x001F)),
        '16bit-555-fields': bmp(6, 3, 16, rows(6, 3, 16, lambda x, y: x ^ y), compression=3,
                                masks=(0x7C00, 0x03E0, 0x001F)),
        '24bit': bmp(5, 4, 24, rows(5, 4, 24, lambda x, y: x * 11 + y * 3)),
        '24bit-topdown': bmp(5, -4, 24, rows(5, 4, 24, lambda x, y: x * 5 + y)),
        '32bit': bmp(4, 4, 32, rows(4, 4, 32, lambda x, y: x * 3 + y)),
        '32bit-fields-v5': bmp(4, 4, 32, rows(4, 4, 32, lambda x, y: x + y * 7), compression=3,
                               masks=(0xFF0000, 0xFF00, 0xFF), header=124),
        'rle8': bmp(8, 4, 8, bytes([3, 1, 0, 4, 5, 6, 7, 8, 1, 9, 0, 0, 0, 2, 2, 1, 4, 3, 0, 0,
                                    12, 7, 0, 1]), compression=1, colors=gray[:16]),
        'rle4': bmp(8, 4, 4, bytes([3, 0x12, 0, 5, 0x34, 0x56, 0x70, 0, 0, 0, 0, 2, 1, 1, 5,
                                    0x9A, 0, 0, 9, 0xBC, 0, 1]), compression=2, colors=gray[:16]),
    }
    return seeds


def png_seeds():
    # The PngSuite, every file: valid ones of each colour type, depth, interlace and chunk,
    # and the corrupt ones.
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'data',
                          'pngsuite', 'png')
    seeds = {}
    for name in sorted(os.listdir(folder)):
        if name.endswith('.png'):
            with open(os.path.join(folder, name), 'rb') as f:
                seeds[name] = f.read()
    return seeds


def main():
    target, folder = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    if target == 'fuzz_bmp':
        seeds = bmp_seeds()
    elif target == 'fuzz_png':
        seeds = png_seeds()
    else:
        sys.exit('no seeds known for ' + target)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
