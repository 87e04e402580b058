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
        # Fields wider than a byte: deep samples beside the rows.
        '32bit-fields-10-10-10-2': bmp(4, 3, 32, rows(4, 3, 32, lambda x, y: (x * 29 + y * 13) & 255),
                                       compression=3, header=124,
                                       masks=(0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000)),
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


def gif_lzw(indices, min_code_size):
    """LZW data that giflib reads: literal codes only, with a clear code before the code
    width would grow, packed least significant bit first into sub-blocks."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    width = min_code_size + 1
    room = max(1, (1 << width) - end - 2)  # literals between two clear codes
    codes = []
    for i, px in enumerate(indices):
        if i % room == 0:
            codes.append(clear)
        codes.append(px)
    codes.append(end)
    acc = bits = 0
    packed = bytearray()
    for code in codes:
        acc |= code << bits
        bits += width
        while bits >= 8:
            packed.append(acc & 255)
            acc >>= 8
            bits -= 8
    if bits:
        packed.append(acc & 255)
    blocks = b''.join(bytes([len(packed[i:i + 255])]) + packed[i:i + 255]
                      for i in range(0, len(packed), 255))
    return bytes([min_code_size]) + blocks + b'\0'


def gif_table(count, seed):
    return b''.join(bytes([(i * 37 + seed) & 255, (i * 101 + seed) & 255, (255 - i * 13) & 255])
                    for i in range(count))


def gif(screen, frames, global_colors=0, background=0, extensions=b''):
    """frames: (left, top, width, height, local_colors, interlace, pixel(x, y)[, what comes
    before the frame, such as its graphic control block])."""
    def table_bits(count):
        return max(1, (count - 1).bit_length())
    flags = 0x80 | 0x70 | (table_bits(global_colors) - 1) if global_colors else 0
    out = b'GIF89a' + struct.pack('<HHBBB', screen[0], screen[1], flags, background, 0)
    if global_colors:
        out += gif_table(1 << table_bits(global_colors), 1)
    out += extensions
    for left, top, width, height, local_colors, interlace, pixel, *before in frames:
        out += b''.join(before)
        count = local_colors or global_colors or 256
        flags = (0x80 | (table_bits(local_colors) - 1) if local_colors else 0) | \
            (0x40 if interlace else 0)
        out += b',' + struct.pack('<HHHHB', left, top, width, height, flags)
        if local_colors:
            out += gif_table(1 << table_bits(local_colors), 2)
        order = list(range(height))
        if interlace:
            order = [y for start, step in ((0, 8), (4, 8), (2, 4), (1, 2))
                     for y in range(start, height, step)]
        indices = [pixel(x, y) % count for y in order for x in range(width)]
        out += gif_lzw(indices, max(2, table_bits(count)))
    return out + b';'


def gif_seeds():
    wave = lambda x, y: x * 3 + y * 5 + x * y
    control = b'!\xf9\x04\x05\x0a\x00\x03\x00'
    comment = b'!\xfe\x05hello\x00'
    loop = b'!\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00'
    return {
        '2colours': gif((13, 7), [(0, 0, 13, 7, 0, False, wave)], global_colors=2),
        '16colours': gif((9, 9), [(0, 0, 9, 9, 0, False, wave)], global_colors=16),
        '256colours': gif((40, 30), [(0, 0, 40, 30, 0, False, wave)], global_colors=256),
        'interlaced': gif((17, 23), [(0, 0, 17, 23, 0, True, wave)], global_colors=64),
        'local-only': gif((11, 5), [(0, 0, 11, 5, 16, False, wave)]),
        '1x1': gif((1, 1), [(0, 0, 1, 1, 0, False, lambda x, y: 1)], global_colors=2),
        'smaller-frame': gif((20, 15), [(4, 5, 7, 6, 8, True, wave)], global_colors=4,
                             background=3),
        'frame-past-screen': gif((10, 4), [(6, 2, 8, 5, 0, False, wave)], global_colors=32),
        'extensions-two-frames': gif((8, 8), [(0, 0, 8, 8, 0, False, wave),
                                              (2, 2, 4, 4, 4, False, lambda x, y: x)],
                                     global_colors=8, extensions=control + comment + loop),
        'no-colour-table': gif((6, 6), [(0, 0, 6, 6, 0, False, wave)]),
        'no-frame': gif((6, 6), [], global_colors=2),
        'animation-every-disposal': gif(
            (12, 9),
            [(0, 0, 12, 9, 0, False, wave, gif_control(1, 10, 3)),
             (2, 1, 5, 4, 16, False, wave, gif_control(2, 20, 3)),
             (6, 4, 9, 9, 0, True, wave, gif_control(3, 5, None)),
             (20, 20, 3, 3, 0, False, wave, gif_control(0, 0, 1)),
             (0, 0, 0, 0, 0, False, wave)],
            global_colors=8, extensions=loop),
    }


def gif_control(disposal, delay, transparent):
    """A graphic control block: disposal method, delay in hundredths, transparent index."""
    flags = disposal << 2 | (1 if transparent is not None else 0)
    return b'!\xf9\x04' + struct.pack('<BHB', flags, delay, transparent or 0) + b'\x00'


# ---- The format plug-ins: pictures drawn here, encoded by Debian's command-line encoders
# (libjpeg-turbo-progs, webp, libheif-examples, libtiff-tools) ----

def picture(width, height, channels, seed=0):
    """Rows of 8-bit samples with detail everywhere; a fourth channel is an alpha ramp."""
    out = bytearray()
    for y in range(height):
        for x in range(width):
            for c in range(channels):
                if c == 3:
                    out.append(x * 255 // max(1, width - 1))
                else:
                    out.append((x * (9 + 4 * c) + y * (5 + 3 * c) + (x * y) % 17 + seed) & 255)
    return bytes(out)


def pnm(width, height, channels, seed=0):
    kind = {1: b'P5', 3: b'P6'}[channels]
    return b'%s %d %d 255\n' % (kind, width, height) + picture(width, height, channels, seed)


def png(width, height, channels, seed=0, depth=8):
    """A PNG of picture(); at depth 16 each sample is spread over both bytes."""
    import zlib
    color_type = {1: 0, 3: 2, 4: 6}[channels]
    raw = picture(width, height, channels, seed)
    if depth == 16:
        raw = b''.join(bytes([v, (v * 37) & 255]) for v in raw)
    stride = width * channels * depth // 8
    rows = b''.join(b'\0' + raw[y * stride:(y + 1) * stride] for y in range(height))

    def chunk(kind, body):
        return (struct.pack('>I', len(body)) + kind + body +
                struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF))
    return (b'\x89PNG\r\n\x1a\n' +
            chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, depth, color_type, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))


def tiff(width, height, bits, samples, photometric, data, extra=None, colormap=None,
         orientation=None, inkset=None, compression=1):
    """A little-endian TIFF of one strip, uncompressed unless said otherwise. An old-style
    JPEG strip (compression 6) is a whole JPEG file, which the page's JPEG interchange
    format entries point at too."""
    entries = []
    tail = bytearray()
    base = 8

    def put(tag, kind, values):
        size = {3: 2, 4: 4}[kind]
        fmt = {3: 'H', 4: 'I'}[kind]
        packed = struct.pack('<%d%s' % (len(values), fmt), *values)
        entries.append((tag, kind, len(values), packed))
    put(256, 4, [width])
    put(257, 4, [height])
    put(258, 3, [bits] * samples)
    put(259, 3, [compression])
    put(262, 3, [photometric])
    put(273, 4, [0])  # the strip's offset, set below
    if orientation:
        put(274, 3, [orientation])
    put(277, 3, [samples])
    put(278, 4, [height])
    put(279, 4, [len(data)])
    put(284, 3, [1])
    if colormap:
        put(320, 3, colormap)
    if inkset:
        put(332, 3, [inkset])
    if extra is not None:
        put(338, 3, [extra])
    if compression == 6:
        put(513, 4, [0])  # the JPEG file's offset: the strip's, set below
        put(514, 4, [len(data)])
    directory_size = 2 + 12 * len(entries) + 4
    offset = base + directory_size
    values = bytearray()
    fields = []
    for tag, kind, count, packed in entries:
        if len(packed) <= 4:
            fields.append((tag, kind, count, packed.ljust(4, b'\0')))
        else:
            fields.append((tag, kind, count, struct.pack('<I', offset + len(values))))
            values += packed
    strip = offset + len(values)
    out = bytearray(b'II*\0' + struct.pack('<I', base) + struct.pack('<H', len(fields)))
    for tag, kind, count, value in fields:
        if tag in (273, 513):
            value = struct.pack('<I', strip)
        out += struct.pack('<HHI', tag, kind, count) + value
    out += b'\0\0\0\0' + values + data
    return bytes(out)


def encode(tool_args, inputs):
    """Runs an encoder on input files in a scratch folder; the output's bytes."""
    import subprocess
    import tempfile
    with tempfile.TemporaryDirectory() as scratch:
        paths = []
        for name, data in inputs:
            path = os.path.join(scratch, name)
            with open(path, 'wb') as f:
                f.write(data)
            paths.append(path)
        output = os.path.join(scratch, 'out')
        args = [a.format(*paths, out=output) for a in tool_args]
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(output, 'rb') as f:
            return f.read()


def with_exif_orientation(jpeg, orientation):
    """The JPEG with an EXIF block after its start marker that holds only the orientation."""
    tiff_block = (b'MM\0*' + struct.pack('>I', 8) + struct.pack('>H', 1) +
                  struct.pack('>HHIHH', 0x0112, 3, 1, orientation, 0) + b'\0\0\0\0')
    body = b'Exif\0\0' + tiff_block
    return jpeg[:2] + b'\xff\xe1' + struct.pack('>H', len(body) + 2) + body + jpeg[2:]


def jpeg_seeds():
    color, gray = ('in.ppm', pnm(40, 24, 3)), ('in.pgm', pnm(33, 17, 1))
    cjpeg = ['cjpeg', '-outfile', '{out}']
    seeds = {
        'baseline': encode(cjpeg + ['{0}'], [color]),
        'progressive': encode(cjpeg + ['-progressive', '{0}'], [color]),
        'gray': encode(cjpeg + ['-grayscale', '{0}'], [gray]),
        'arithmetic': encode(cjpeg + ['-arithmetic', '{0}'], [color]),
        'arithmetic-progressive': encode(cjpeg + ['-arithmetic', '-progressive', '{0}'], [color]),
        '444-restart': encode(cjpeg + ['-sample', '1x1', '-restart', '1', '{0}'], [color]),
        'rgb': encode(cjpeg + ['-rgb', '{0}'], [color]),
    }
    for orientation in (3, 6, 8):
        seeds['exif-%d' % orientation] = with_exif_orientation(seeds['baseline'], orientation)
    return seeds


def webp_seeds():
    opaque, alpha = ('in.png', png(40, 24, 3)), ('in.png', png(31, 17, 4))
    frames = [('a.png', png(24, 16, 4)), ('b.png', png(24, 16, 3, 99))]
    return {
        'lossy': encode(['cwebp', '-quiet', '-q', '70', '{0}', '-o', '{out}'], [opaque]),
        'lossy-alpha': encode(['cwebp', '-quiet', '-q', '70', '{0}', '-o', '{out}'], [alpha]),
        'lossless': encode(['cwebp', '-quiet', '-lossless', '{0}', '-o', '{out}'], [opaque]),
        'lossless-alpha': encode(['cwebp', '-quiet', '-lossless', '{0}', '-o', '{out}'], [alpha]),
        'animation': encode(['img2webp', '-lossless', '{0}', '{1}', '-o', '{out}'], frames),
        # A first frame on part of its canvas (the second frame's), at an offset.
        'animation-offset': encode(['webpmux', '-frame', '{0}', '+100+6+4', '-frame', '{1}',
                                    '+100', '-o', '{out}'],
                                   [('a.webp', encode(['cwebp', '-quiet', '{0}', '-o', '{out}'],
                                                      [('a.png', png(20, 12, 4))])),
                                    ('b.webp', encode(['cwebp', '-quiet', '-lossless', '{0}',
                                                       '-o', '{out}'],
                                                      [('b.png', png(32, 24, 3, 7))]))]),
    }


def heif_seeds():
    opaque, alpha = ('in.png', png(32, 24, 3)), ('in.png', png(21, 13, 4))
    gray = ('in.png', png(16, 16, 1))
    return {
        'heic': encode(['heif-enc', '-q', '40', '{0}', '-o', '{out}'], [opaque]),
        'heic-alpha': encode(['heif-enc', '-q', '40', '{0}', '-o', '{out}'], [alpha]),
        'heic-gray': encode(['heif-enc', '-q', '40', '{0}', '-o', '{out}'], [gray]),
        'avif': encode(['heif-enc', '-A', '-q', '40', '{0}', '-o', '{out}'], [opaque]),
        'avif-alpha': encode(['heif-enc', '-A', '-q', '40', '{0}', '-o', '{out}'], [alpha]),
        # 10 and 12 bits: deep samples beside the DIB.
        'heic-10bit': encode(['heif-enc', '-b', '10', '-q', '40', '{0}', '-o', '{out}'],
                             [('in.png', png(20, 14, 3, 5, depth=16))]),
        'avif-12bit-alpha': encode(['heif-enc', '-A', '-b', '12', '-q', '40', '{0}', '-o',
                                    '{out}'], [('in.png', png(17, 11, 4, 9, depth=16))]),
    }


def tiff_seeds():
    w, h = 20, 12
    rgb = tiff(w, h, 8, 3, 2, picture(w, h, 3))
    bilevel = tiff(w, h, 1, 1, 0, bytes((x * 37) & 255 for x in range(((w + 7) // 8) * h)))
    palette = tiff(w, h, 4, 1, 3, bytes((x * 29) & 255 for x in range(((w + 1) // 2) * h)),
                   colormap=[(i * 4099) & 0xFFFF for i in range(3 * 16)])
    seeds = {
        'rgb': rgb,
        'gray16': tiff(w, h, 16, 1, 1, picture(w, h, 2)),
        'rgba16-turned': tiff(w, h, 16, 4, 2, picture(w, h, 8), extra=2, orientation=5),
        'bilevel': bilevel,
        'palette4': palette,
        'rgba-unassociated': tiff(w, h, 8, 4, 2, picture(w, h, 4), extra=2),
        'rgba-associated-turned': tiff(w, h, 8, 4, 2, picture(w, h, 4), extra=1,
                                       orientation=6),
        'cmyk': tiff(w, h, 8, 4, 5, picture(w, h, 4), inkset=1),
        'gray-alpha': tiff(w, h, 8, 2, 1, picture(w, h, 2), extra=2, orientation=8),
        # libtiff's RGBA interface: YCbCr units of 2 x 2 (four Y, Cb, Cr), CIE L*a*b*, and
        # old-style JPEG.
        'ycbcr': tiff(w, h, 8, 3, 6, picture(w // 2 * 6, h // 2, 1)),
        'lab': tiff(w, h, 8, 3, 8, picture(w, h, 3)),
        'old-jpeg': tiff(w, h, 8, 3, 6, encode(['cjpeg', '-outfile', '{out}', '{0}'],
                                               [('in.ppm', pnm(w, h, 3))]), compression=6),
    }
    tiffcp = ['tiffcp', '{0}', '{out}']
    for name, args, source in (('lzw-tiles', ['-c', 'lzw', '-t', '-w', '16', '-l', '16'], rgb),
                               ('deflate-separate', ['-c', 'zip', '-p', 'separate'], rgb),
                               ('packbits', ['-c', 'packbits'], palette),
                               ('jpeg', ['-c', 'jpeg', '-r', '16'], rgb),
                               ('g4', ['-c', 'g4'], bilevel),
                               ('g3', ['-c', 'g3'], bilevel)):
        seeds[name] = encode(tiffcp[:1] + args + tiffcp[1:], [('in.tif', source)])
    return seeds


def main():
    target, folder = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    if target == 'fuzz_bmp':
        seeds = bmp_seeds()
    elif target == 'fuzz_png':
        seeds = png_seeds()
    elif target == 'fuzz_gif':
        seeds = gif_seeds()
    elif target == 'fuzz_jpeg':
        seeds = jpeg_seeds()
    elif target == 'fuzz_webp':
        seeds = webp_seeds()
    elif target == 'fuzz_heif':
        seeds = heif_seeds()
    elif target == 'fuzz_tiff':
        seeds = tiff_seeds()
    else:
        sys.exit('no seeds known for ' + target)
    # The colour and metadata fixtures: profiles, code points, EXIF and XMP to start from.
    colour = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'data',
                          'colour')
    kinds = {'fuzz_bmp': '.bmp', 'fuzz_jpeg': '.jpg', 'fuzz_webp': '.webp', 'fuzz_heif': '.heic',
             'fuzz_tiff': '.tif'}
    for name in sorted(os.listdir(colour)):
        if name.endswith(kinds.get(target, '-')):
            with open(os.path.join(colour, name), 'rb') as f:
                seeds['colour-' + name] = f.read()
    for name, data in seeds.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
