#!/usr/bin/python3
"""How close a converted picture comes to its source as a colour-managed viewer shows both.

    tools/colour-psnr.py BEFORE AFTER

BEFORE and AFTER are build folders (pelloria and its plug-ins beside it). Each colour
fixture of tests/data/colour that carries a colour profile (a P3 and a 1998 wide-gamut
JPEG, a CMYK JPEG with its CMYK profile, a P3 HEIC told by code points) is converted by
both builds, by
ImageMagick (`convert SOURCE OUT.png`; $CONVERT names another command) and by vips
(`vips copy SOURCE OUT.png`). The source is read through its own profile into sRGB; every
PNG is read the way a viewer reads it (through its iCCP if it has an RGB one, else as sRGB)
and compared with that. Prints the PSNR in dB of each against the source in sRGB (∞: the
very same samples).

Installs what it needs first: Debian's python3-pil (lcms2 through ImageCms; hence Debian's
own /usr/bin/python3), imagemagick, libvips-tools and libheif-examples.
"""
import io
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
subprocess.run([os.path.join(HERE, 'install-packages.sh'), 'python3-pil', 'imagemagick',
                'libvips-tools', 'libheif-examples'], check=True)
from PIL import Image, ImageCms  # noqa: E402  (installed just above)

FIXTURES = os.path.join(HERE, '..', 'tests', 'data', 'colour')

# what it is, the source, the profile its samples mean (fixtures)
CASES = [
    ('Display P3 JPEG', 'p3.jpg', 'p3.icc'),
    ('1998 wide-gamut JPEG', 'rgb1998.jpg', 'rgb1998.icc'),
    ('CMYK JPEG with its profile', 'cmyk.jpg', 'cmyk.icc'),
    ('Display P3 HEIC (code points)', 'p3-nclx.heic', 'p3.icc'),
]


def chunks(data):
    at = 8
    while at + 8 <= len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        yield kind.decode('latin-1'), data[at + 8:at + 8 + length]
        at += 12 + length


def read_png(path):
    """(width, height, samples as floats on 0..255, 3 per pixel, the iCCP profile or None).
    Non-interlaced gray or RGB, with or without alpha, 8 or 16 bits: what the converters
    here write."""
    data = open(path, 'rb').read()
    idat, profile = b'', None
    for kind, body in chunks(data):
        if kind == 'IHDR':
            width, height, depth, ctype, _, _, interlace = struct.unpack('>IIBBBBB', body)
        elif kind == 'IDAT':
            idat += body
        elif kind == 'iCCP':
            name_end = body.index(b'\0')
            profile = zlib.decompress(body[name_end + 2:])
    if interlace or depth not in (8, 16) or ctype not in (0, 2, 4, 6):
        sys.exit(f'{path}: a PNG this measure does not read (type {ctype}, {depth} bits)')
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[ctype]
    bpp = channels * depth // 8
    stride = width * bpp
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = previous[i]
            c = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        previous = line
    samples = []
    for line in rows:
        for x in range(width):
            pixel = []
            for ch in range(channels):
                at = (x * channels + ch) * depth // 8
                v = line[at] if depth == 8 else (line[at] << 8 | line[at + 1]) / 257.0
                pixel.append(float(v))
            colour = pixel[:1] * 3 if channels <= 2 else pixel[:3]
            samples.extend(colour)
    if profile is not None and (profile[16:20] != b'RGB ' or depth != 8 or channels != 3):
        profile = None  # a viewer ignores a profile that does not fit the picture
    return width, height, samples, profile


def to_srgb(image, profile):
    srgb = ImageCms.createProfile('sRGB')
    source = ImageCms.ImageCmsProfile(io.BytesIO(profile))
    return ImageCms.profileToProfile(image, source, srgb, ImageCms.Intent.PERCEPTUAL,
                                     outputMode='RGB')


def viewed(path):
    """The PNG's samples as a viewer shows them in sRGB."""
    width, height, samples, profile = read_png(path)
    if profile is None:
        return samples
    image = Image.frombytes('RGB', (width, height), bytes(int(v) for v in samples))
    return [float(v) for v in to_srgb(image, profile).tobytes()]


def reference(source, profile, work):
    """The source read through its own profile into sRGB."""
    if source.endswith('.heic'):
        decoded = os.path.join(work, 'reference.png')
        subprocess.run(['heif-convert', source, decoded], check=True, capture_output=True)
        image = Image.open(decoded).convert('RGB')
    else:
        image = Image.open(source)
        image.load()
    return [float(v) for v in to_srgb(image, open(profile, 'rb').read()).tobytes()]


def psnr(a, b):
    if len(a) != len(b):
        return 'size differs'
    mse = sum((x - y) ** 2 for x, y in zip(a, b)) / len(a)
    return '∞' if mse == 0 else f'{10 * math.log10(255.0 ** 2 / mse):.1f}'


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    builds = [os.path.abspath(b) for b in sys.argv[1:]]
    convert = os.environ.get('CONVERT', 'convert')
    work = tempfile.mkdtemp()
    quiet = {k: v for k, v in os.environ.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY')}
    quiet['XDG_CONFIG_HOME'] = os.path.join(work, 'config')
    print(f'{"picture":32} {"before":>8} {"after":>8} {"IM":>8} {"vips":>8}   (PSNR, dB)')
    try:
        for title, name, profile in CASES:
            source = os.path.join(FIXTURES, name)
            expected = reference(source, os.path.join(FIXTURES, profile), work)
            results = []
            for side, build in zip(('before', 'after'), builds):
                folder = os.path.join(work, side)
                os.makedirs(folder, exist_ok=True)
                shutil.copy(source, folder)
                subprocess.run([os.path.join(build, 'pelloria'), name], cwd=folder, env=quiet,
                               check=True, capture_output=True)
                results.append(os.path.join(folder, os.path.splitext(name)[0] + '.png'))
            im = os.path.join(work, 'im-' + name + '.png')
            subprocess.run([convert, source, im], check=True, capture_output=True)
            vips = os.path.join(work, 'vips-' + name + '.png')
            subprocess.run(['vips', 'copy', source, vips], check=True, capture_output=True)
            figures = [psnr(viewed(png), expected) for png in results + [im, vips]]
            print(f'{title:32} ' + ' '.join(f'{f:>8}' for f in figures))
    finally:
        shutil.rmtree(work)


if __name__ == '__main__':
    main()
