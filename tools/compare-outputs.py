#!/usr/bin/env python3
"""The data side of tools/compare-outputs.sh.

    tools/compare-outputs.py corpus FOLDER     writes the fixed corpus into FOLDER
    tools/compare-outputs.py strip-time FILE.. cuts the tIME chunks out of PNG files in place

The corpus holds one file of every form the program reads (BMP of each depth, bit-field
layout, header size and run-length kind, with and without alpha; files cut short; GIFs;
JPEG, WebP, HEIF and TIFF files written by Debian's command-line encoders) and pictures large
enough for the parallel deflater. It is drawn the same way on every run, so two builds given
the same corpus must write the same bytes. The small forms come from the fuzz seeds
(fuzz/seeds.py), which already cover every variant the readers know.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'fuzz'))
import seeds  # noqa: E402


# ---- pictures of some size: detail everywhere, so that every filter and the deflater work ----

def texture(width, height, channels, seed=0):
    """Rows of 8-bit samples: smooth gradients with a fine pattern over them, like a photo
    with grain, so that the adaptive filter choice has real choices to make."""
    out = bytearray()
    for y in range(height):
        row = bytearray(width * channels)
        for c in range(channels):
            k = 3 + 2 * c + seed
            row[c::channels] = bytes(((x * k >> 3) + (y * (5 + c) >> 2) + ((x ^ y) * k & 15) +
                                      ((x * y + seed) % 7)) & 255 for x in range(width))
        out += row
    return bytes(out)


def bmp_rows(width, height, bits, samples):
    """`samples` (height rows of packed pixels, top row first) as bottom-up DIB rows padded
    to 4 bytes."""
    row_bytes = (width * bits + 7) // 8
    stride = (width * bits + 31) // 32 * 4
    pad = b'\0' * (stride - row_bytes)
    rows = [samples[y * row_bytes:(y + 1) * row_bytes] + pad for y in range(height)]
    return b''.join(reversed(rows))


def pack_bits(values, bits):
    """Indices of `bits` bits (1 or 4) packed leftmost first, each row separately."""
    out = bytearray()
    per_byte = 8 // bits
    for i in range(0, len(values), per_byte):
        byte = 0
        for k, v in enumerate(values[i:i + per_byte]):
            byte |= (v & ((1 << bits) - 1)) << (8 - bits * (k + 1))
        out.append(byte)
    return bytes(out)


def indexed(width, height, bits, seed=0):
    top = (1 << bits) - 1
    return b''.join(pack_bits([((x * 7 >> 4) + (y * 3 >> 3) + (x * y >> 9) + seed) & top
                               for x in range(width)], bits) for y in range(height))


def palette(count, seed=0):
    return [((i * 41 + seed) & 255) << 16 | ((i * 97 + 3 * seed) & 255) << 8 | (255 - i * 5) & 255
            for i in range(count)]


def large_bmps():
    w, h = 1400, 900  # about 3.8 MB of 24-bit rows: seven blocks of the parallel deflater
    rgb = texture(w, h, 3)
    bgr = bytearray(rgb)
    bgr[0::3], bgr[2::3] = rgb[2::3], rgb[0::3]
    bgra = texture(900, 700, 4, seed=5)
    words = texture(1000, 700, 2, seed=9)
    return {
        'large-24bit': seeds.bmp(w, h, 24, bmp_rows(w, h, 24, bytes(bgr))),
        'large-32bit-v5-alpha': seeds.bmp(900, 700, 32, bmp_rows(900, 700, 32, bgra),
                                          compression=3, header=124,
                                          masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000)),
        'large-16bit-565': seeds.bmp(1000, 700, 16, bmp_rows(1000, 700, 16, words),
                                     compression=3, masks=(0xF800, 0x07E0, 0x001F)),
        'large-8bit': seeds.bmp(1600, 1000, 8, bmp_rows(1600, 1000, 8, indexed(1600, 1000, 8)),
                                colors=palette(256)),
        'large-4bit': seeds.bmp(2400, 1200, 4, bmp_rows(2400, 1200, 4, indexed(2400, 1200, 4)),
                                colors=palette(16, 7)),
        'large-1bit': seeds.bmp(4000, 2400, 1, bmp_rows(4000, 2400, 1, indexed(4000, 2400, 1)),
                                colors=[0x102030, 0xF0E0D0]),
    }


def small_bmps():
    """What the fuzz seeds leave out: alpha in V4 and V5 headers, palettes shorter or longer
    than the depth, and files cut within their headers and within their pixels."""
    w, h = 23, 11
    alpha = bytearray(texture(w, h, 4, seed=1))
    zero_alpha = bytearray(alpha)
    zero_alpha[3::4] = bytes(len(zero_alpha[3::4]))
    opaque = bytearray(alpha)
    opaque[3::4] = b'\xff' * len(opaque[3::4])
    masks = (0xFF0000, 0xFF00, 0xFF, 0xFF000000)
    out = {
        '32bit-v4-alpha': seeds.bmp(w, h, 32, bmp_rows(w, h, 32, alpha), compression=3,
                                    header=108, masks=masks),
        '32bit-v5-alpha': seeds.bmp(w, h, 32, bmp_rows(w, h, 32, alpha), compression=3,
                                    header=124, masks=masks),
        '32bit-v5-zero-alpha': seeds.bmp(w, h, 32, bmp_rows(w, h, 32, zero_alpha),
                                         compression=3, header=124, masks=masks),
        '32bit-v5-opaque': seeds.bmp(w, h, 32, bmp_rows(w, h, 32, opaque), compression=3,
                                     header=124, masks=masks),
        '32bit-fields-odd': seeds.bmp(w, h, 32, bmp_rows(w, h, 32, alpha), compression=3,
                                      masks=(0x3FF00000, 0x000FFC00, 0x000003FF)),
        '16bit-v4-4444': seeds.bmp(w, h, 16, bmp_rows(w, h, 16, texture(w, h, 2, seed=3)),
                                   compression=3, header=108,
                                   masks=(0x0F00, 0x00F0, 0x000F, 0xF000)),
        '8bit-short-palette': seeds.bmp(w, h, 8, bmp_rows(w, h, 8, indexed(w, h, 8)),
                                        colors=palette(40)),
        '4bit-one-entry': seeds.bmp(w, h, 4, bmp_rows(w, h, 4, indexed(w, h, 4)),
                                    colors=palette(1)),
        '1bit-one-entry': seeds.bmp(w, h, 1, bmp_rows(w, h, 1, indexed(w, h, 1)),
                                    colors=[0xFFFFFF]),
        '1bit-inverted': seeds.bmp(w, h, 1, bmp_rows(w, h, 1, indexed(w, h, 1, 1)),
                                   colors=[0xFFFFFF, 0x000000]),
        '8bit-gray-1x1': seeds.bmp(1, 1, 8, bmp_rows(1, 1, 8, b'\x80'),
                                   colors=[i * 0x010101 for i in range(256)]),
        '24bit-odd-width': seeds.bmp(31, 7, 24, bmp_rows(31, 7, 24, texture(31, 7, 3))),
    }
    whole = seeds.bmp(40, 30, 24, bmp_rows(40, 30, 24, texture(40, 30, 3, seed=2)))
    out['cut-in-header'] = whole[:30]
    out['cut-in-pixels'] = whole[:len(whole) * 2 // 3]
    rle = seeds.bmp_seeds()['rle8']
    out['cut-rle8'] = rle[:len(rle) - 6]
    return out


def gifs():
    wave = lambda x, y: x * 3 + y * 5 + x * y  # noqa: E731
    transparent = b'!\xf9\x04\x01\x00\x00\x02\x00'  # transparent index 2
    return {
        'transparent': seeds.gif((19, 13), [(0, 0, 19, 13, 0, False, wave)], global_colors=16,
                                 extensions=transparent),
        'large': seeds.gif((1200, 800), [(0, 0, 1200, 800, 0, False,
                                          lambda x, y: (x * 5 >> 3) + (y >> 2) + (x * y >> 10))],
                           global_colors=256),
    }


def plugin_files():
    files = {}
    for prefix, kind, extension in (('jpeg', seeds.jpeg_seeds, 'jpg'),
                                    ('webp', seeds.webp_seeds, 'webp'),
                                    ('heif', seeds.heif_seeds, None),
                                    ('tiff', seeds.tiff_seeds, 'tif')):
        for name, data in kind().items():
            ext = extension or ('avif' if name.startswith('avif') else 'heic')
            files['%s-%s.%s' % (prefix, name, ext)] = data
    photo = ('in.ppm', b'P6 1200 900 255\n' + texture(1200, 900, 3, seed=11))
    files['jpeg-large.jpg'] = seeds.encode(['cjpeg', '-quality', '90', '-outfile', '{out}',
                                            '{0}'], [photo])
    files['jpeg-cut.jpg'] = files['jpeg-baseline.jpg'][:300]
    return files


def corpus(folder):
    os.makedirs(folder, exist_ok=True)
    files = {}
    for group in (seeds.bmp_seeds(), small_bmps(), large_bmps()):
        for name, data in group.items():
            files['bmp-%s.bmp' % name] = data
    for group in (seeds.gif_seeds(), gifs()):
        for name, data in group.items():
            files['gif-%s.gif' % name] = data
    gif = files['gif-256colours.gif']
    files['gif-cut.gif'] = gif[:len(gif) // 2]
    files.update(plugin_files())
    for name, data in files.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


def strip_time(path):
    """Drops every tIME chunk: it holds the time of the save, the one chunk two runs write
    differently. Anything that is not a PNG, or not a whole one, stays as it is."""
    with open(path, 'rb') as f:
        data = f.read()
    if not data.startswith(b'\x89PNG\r\n\x1a\n'):
        return
    out = bytearray(data[:8])
    pos = 8
    while pos + 12 <= len(data):
        length, = struct.unpack('>I', data[pos:pos + 4])
        end = pos + 12 + length
        if end > len(data):
            return
        if data[pos + 4:pos + 8] != b'tIME':
            out += data[pos:end]
        pos = end
    out += data[pos:]
    if len(out) != len(data):
        with open(path, 'wb') as f:
            f.write(out)


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == 'corpus':
        corpus(sys.argv[2])
    elif len(sys.argv) >= 2 and sys.argv[1] == 'strip-time':
        for path in sys.argv[2:]:
            strip_time(path)
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main()
