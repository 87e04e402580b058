/* iftiff.spi: a picture plug-in ("00IN") that reads TIFF files with libtiff.
 *
 * The first page (directory) of the file, with every compression libtiff reads, in strips
 * or tiles, its samples interleaved or in separate planes. Gray pictures of 1, 2, 4, 8 and
 * 16 bits come out as 1-, 4- or 8-bit DIBs on a gray ramp; palette pictures as 1-, 4- or
 * 8-bit DIBs with their colour map (16-bit palettes as 24-bit); RGB and CMYK as 24-bit;
 * a picture with an alpha sample (associated or unassociated) as a 32-bit DIB with
 * straight alpha, which GetPictureEx declares, unless the alpha is all opaque. 16-bit
 * samples are rounded to 8 bits in the DIB; those of gray and RGB pages (with or without
 * alpha) are handed over as they are too, as deep samples, to a host that takes them. Other colour
 * models libtiff converts (YCbCr, CIE L*a*b*, LogLuv and the like) come through libtiff's RGBA
 * interface as 24- or 32-bit. The Orientation tag is applied, so the page comes out the way it is
 * meant to be seen.
 *
 * A CMYK page whose InterColorProfile is a CMYK profile is read through it into sRGB instead
 * of the plain ink formula. GetPictureEx hands over the InterColorProfile of a page that is
 * not CMYK, its EXIF and GPS directories as an EXIF block (a TIFF structure of the first
 * directory's descriptive tags and those directories, values copied, offsets made anew)
 * and its XMP packet (tag 700).
 *
 * Untrusted data: the page's uncompressed size must be one its compression can expand
 * the page's strips or tiles to (the memory rule: bytes the page does not point at, and
 * bytes it points at more than once, buy nothing); libtiff refuses any single allocation
 * past what the file could expand to, and its messages are kept off the terminal. While
 * the pixels are read, an error or a warning that the data ended early makes the page
 * broken: libtiff's codecs and its RGBA interface would otherwise fill what they could not
 * read with gray, black or white.
 *
 * GetFrameInfo counts the file's pages (its directories but reduced-resolution copies of
 * another page) and says they are pages, so that the host can tell the user that the PNG
 * keeps the first only; there is no GetFrame: pages are no animation.
 */
#include "plugins/common/CmykProfile.h"
#include "plugins/common/PluginSupport.h"

#include <tiffio.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* How the page's pixels become DIB pixels. */
enum Model { GRAY, PALETTE, RGB, CMYK, LIBTIFF_RGBA };

typedef struct Page {
    uint32_t width, height;
    uint16_t bits, samples, extra; /* bits per sample, samples per pixel, extra samples */
    uint16_t photometric, planar, orientation;
    int model;
    int colorSamples; /* 1, 3 or 4 */
    int alpha;        /* 0 none, 1 associated (premultiplied), 2 unassociated */
    int whiteIsZero;
    uint16_t *red, *green, *blue; /* the colour map (PALETTE), owned by libtiff */
    int map8;                     /* the colour map holds 8-bit values */
    int dibBits;
    int deepChannels;    /* of the deep samples a 16-bit gray or RGB page has; 0 for others */
    int64_t bufferBytes; /* the bands of rows read at a time, all planes */
    uint16_t compression;
    int64_t dataBytes;      /* of the file, in the page's strips or tiles */
    SpiCmykTransform* cmyk; /* CMYK through the page's profile, when it has a usable one */
} Page;

typedef struct Source {
    const uint8_t* data;
    toff_t size;
    toff_t position;
    int decoding; /* the page's pixels are being read */
    int damaged;  /* libtiff or its codecs said the pixel data is damaged or ends early */
} Source;

static tmsize_t ReadSource(thandle_t handle, void* out, tmsize_t count) {
    Source* source = (Source*)handle;
    toff_t n = count > 0 ? (toff_t)count : 0;
    if (source->position >= source->size) return 0;
    if (n > source->size - source->position) n = source->size - source->position;
    memcpy(out, source->data + source->position, (size_t)n);
    source->position += n;
    return (tmsize_t)n;
}

static tmsize_t WriteSource(thandle_t handle, void* in, tmsize_t count) {
    (void)handle, (void)in, (void)count;
    return 0;
}

static toff_t SeekSource(thandle_t handle, toff_t offset, int whence) {
    Source* source = (Source*)handle;
    toff_t base = whence == SEEK_CUR ? source->position : whence == SEEK_END ? source->size : 0;
    if (offset > UINT64_MAX - base) return (toff_t)-1;
    source->position = base + offset;
    return source->position;
}

static int CloseSource(thandle_t handle) {
    (void)handle;
    return 0;
}

static toff_t SourceSize(thandle_t handle) {
    return ((Source*)handle)->size;
}

static int NoMap(thandle_t handle, void** base, toff_t* size) {
    (void)handle, (void)base, (void)size;
    return 0;
}

static void NoUnmap(thandle_t handle, void* base, toff_t size) {
    (void)handle, (void)base, (void)size;
}

/* libtiff's errors and warnings are the plug-in's to judge, not the terminal's. While the
 * pixels are read, any error means damaged data, even where libtiff goes on (its RGBA
 * interface can, and some codecs fill what they could not read); so does a warning that the
 * data ended early, which is how libjpeg inside libtiff's JPEG codecs and the fax codecs
 * report a cut strip before they fill the rest with gray or white. Other warnings (an old-
 * style JPEG page's notice, an LZW strip without its end code) say nothing of the pixels. */
static int OnError(TIFF* tiff, void* user, const char* module, const char* format, va_list args) {
    Source* source = (Source*)user;
    (void)tiff, (void)module, (void)format, (void)args;
    if (source->decoding) source->damaged = 1;
    return 1;
}

static int OnWarning(TIFF* tiff, void* user, const char* module, const char* format, va_list args) {
    Source* source = (Source*)user;
    char message[256];
    (void)tiff, (void)module;
    if (!source->decoding) return 1;
    vsnprintf(message, sizeof message, format, args);
    /* libjpeg's "Premature end of JPEG file" and "... premature end of data segment",
     * libtiff's "Premature EOF at line ..." and "Premature EOL ...". */
    if (strstr(message, "remature") != NULL) source->damaged = 1;
    return 1;
}

static int HasSignature(const uint8_t* data) {
    return (data[0] == 'I' && data[1] == 'I' && (data[2] == 42 || data[2] == 43) && data[3] == 0) ||
           (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43));
}

static int32_t CheckInput(const void* buf, int32_t len, int32_t flag) {
    if ((flag & 7) != SPI_INPUT_MEMORY) return SPI_NO_FUNCTION;
    if (buf == NULL || len < 8 || !HasSignature((const uint8_t*)buf)) return SPI_NOT_SUPPORT;
    return SPI_ALL_RIGHT;
}

/* How far a compression can expand the page's data: stored data not at all, PackBits 128
 * bytes from 2, deflate about 1032:1, LZW (about 1400:1 for a page of one value, far less
 * for any picture) held to deflate's bound, the rest (fax codes, JPEG, LZMA, Zstandard,
 * ...) what no real picture comes near. */
static int64_t Expansion(uint16_t compression) {
    switch (compression) {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        return 64;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_LZW:
        return SPI_DEFLATE_EXPANSION;
    default:
        return SPI_PLAUSIBLE_EXPANSION;
    }
}

/* Strip or tile i of the page, cut to the file; empty when it lies past its end. */
static SpiRange Strile(TIFF* tiff, uint32_t i, toff_t fileSize) {
    const uint64_t offset = TIFFGetStrileOffset(tiff, i);
    const uint64_t length = TIFFGetStrileByteCount(tiff, i);
    SpiRange range = {0, 0};
    if (offset < fileSize) {
        range.start = offset;
        range.end = length < fileSize - offset ? offset + length : fileSize;
    }
    return range;
}

/* The bytes of the file that the page's strips or tiles hold, each byte once: what its
 * picture can be decoded from (with an old-style JPEG page's JPEG stream, which may hold
 * its tables or all of its data); -1 when memory runs out. */
static int64_t PageDataBytes(TIFF* tiff, uint16_t compression, toff_t fileSize) {
    uint32_t count = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    SpiRange* ranges;
    SpiRange stream = {0, 0};
    uint64_t sum = 0, reached = 0, offset = 0, length = 0;
    uint32_t i;
    int64_t bytes;
    /* Each strip's offset and byte count take four bytes of the file at least: a page of
     * more strips than that has no data for the others. */
    if ((uint64_t)count > fileSize / 4) count = (uint32_t)(fileSize / 4);
    /* The old-style JPEG codec's fields (only that codec knows them as such). */
    if (compression == COMPRESSION_OJPEG && TIFFGetField(tiff, TIFFTAG_JPEGIFOFFSET, &offset) &&
        TIFFGetField(tiff, TIFFTAG_JPEGIFBYTECOUNT, &length) && offset < fileSize) {
        stream.start = offset;
        stream.end = length < fileSize - offset ? offset + length : fileSize;
    }
    /* Writers put the strips one after the other: then they are simply added up. */
    for (i = 0; i < count && stream.end == 0; ++i) {
        const SpiRange range = Strile(tiff, i, fileSize);
        if (range.start < reached) break;
        sum += range.end - range.start;
        if (range.end > reached) reached = range.end;
    }
    if (i == count && stream.end == 0) return (int64_t)sum;
    ranges = (SpiRange*)malloc(((size_t)count + 1) * sizeof *ranges);
    if (ranges == NULL) return -1;
    for (i = 0; i < count; ++i)
        ranges[i] = Strile(tiff, i, fileSize);
    ranges[count] = stream;
    bytes = SpiCoveredBytes(ranges, (size_t)count + 1);
    free(ranges);
    return bytes;
}

/* Opens the data; `limit` bounds every single allocation of libtiff's. */
static TIFF* OpenTiff(Source* source, const void* buf, int32_t len, int64_t limit) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFF* tiff;
    if (options == NULL) return NULL;
    memset(source, 0, sizeof *source);
    source->data = (const uint8_t*)buf;
    source->size = (toff_t)len;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, (tmsize_t)limit);
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, source);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, source);
    /* "m": no mapping, so that libtiff never sees the host's bytes as its own to change. */
    tiff = TIFFClientOpenExt("", "rm", (thandle_t)source, ReadSource, WriteSource, SeekSource,
                             CloseSource, SourceSize, NoMap, NoUnmap, options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

/* The page is read a band of rows at a time: a strip, or a row of tiles, of every plane.
 * A strip is taken as one tile as wide as the page. */
typedef struct Bands {
    int tiled;
    uint32_t tileWidth, tileRows; /* a strip: the page's width, its rows */
    uint32_t tilesAcross;
    uint16_t planes;
    int64_t tileBytes;    /* one decoded tile or strip */
    int64_t tileRowBytes; /* one row of a tile or strip */
    uint8_t* data;        /* planes × tilesAcross tiles */
    uint32_t first;       /* the page row the band starts at */
} Bands;

static int32_t MeasureBands(TIFF* tiff, const Page* page, Bands* bands) {
    memset(bands, 0, sizeof *bands);
    bands->planes = page->planar == PLANARCONFIG_SEPARATE ? page->samples : 1;
    bands->tiled = TIFFIsTiled(tiff);
    if (bands->tiled) {
        if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &bands->tileWidth) ||
            !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &bands->tileRows))
            return SPI_OUT_OF_ORDER;
        bands->tileBytes = (int64_t)TIFFTileSize64(tiff);
        bands->tileRowBytes = (int64_t)TIFFTileRowSize64(tiff);
    } else {
        uint32_t rows = 0;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
        bands->tileWidth = page->width;
        bands->tileRows = rows == 0 || rows > page->height ? page->height : rows;
        bands->tileBytes = (int64_t)TIFFStripSize64(tiff);
        bands->tileRowBytes = (int64_t)TIFFScanlineSize64(tiff);
    }
    if (bands->tileWidth == 0 || bands->tileRows == 0 || bands->tileRowBytes <= 0 ||
        bands->tileBytes < bands->tileRowBytes)
        return SPI_OUT_OF_ORDER;
    bands->tilesAcross =
        (uint32_t)(((uint64_t)page->width + bands->tileWidth - 1) / bands->tileWidth);
    return SPI_ALL_RIGHT;
}

static int64_t BandBytes(const Bands* bands) {
    return bands->tileBytes * bands->tilesAcross * bands->planes;
}

/* Decodes the band holding page row y. */
static int32_t LoadBand(TIFF* tiff, Bands* bands, uint32_t y) {
    uint16_t plane;
    uint32_t across;
    bands->first = y - y % bands->tileRows;
    for (plane = 0; plane < bands->planes; ++plane)
        for (across = 0; across < bands->tilesAcross; ++across) {
            uint8_t* out =
                bands->data + (plane * (int64_t)bands->tilesAcross + across) * bands->tileBytes;
            const tmsize_t got =
                bands->tiled
                    ? TIFFReadEncodedTile(
                          tiff, TIFFComputeTile(tiff, across * bands->tileWidth, y, 0, plane), out,
                          (tmsize_t)bands->tileBytes)
                    : TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, y, plane), out,
                                           (tmsize_t)bands->tileBytes);
            if (got < 0) return SPI_OUT_OF_ORDER;
        }
    return SPI_ALL_RIGHT;
}

/* Sample s of pixel x in page row y (inside the loaded band), at the page's depth. */
static uint32_t GetSample(const Bands* bands, const Page* page, uint32_t x, uint32_t y, int s) {
    const int separate = bands->planes > 1;
    const uint32_t across = x / bands->tileWidth;
    const uint16_t plane = separate ? (uint16_t)s : 0;
    const uint8_t* row = bands->data +
                         (plane * (int64_t)bands->tilesAcross + across) * bands->tileBytes +
                         (int64_t)(y - bands->first) * bands->tileRowBytes;
    const uint64_t index =
        (uint64_t)(x - across * bands->tileWidth) * (separate ? 1 : page->samples) +
        (uint64_t)(separate ? 0 : s);
    switch (page->bits) {
    case 16: {
        uint16_t value;
        memcpy(&value, row + 2 * index, 2); /* libtiff hands samples over in host order */
        return value;
    }
    case 8:
        return row[index];
    default: {
        const uint64_t bit = index * page->bits;
        return (uint32_t)(row[bit / 8] >> (8 - page->bits - bit % 8)) & ((1u << page->bits) - 1);
    }
    }
}

/* A sample at 8 bits: 16-bit ones rounded, lower depths spread over 0..255. */
static uint32_t To8(uint32_t sample, int bits) {
    switch (bits) {
    case 16:
        return SpiRound16(sample);
    case 8:
        return sample;
    default:
        return sample * 255u / ((1u << bits) - 1);
    }
}

/* A colour map's values are 16 bits, but some writers put 8-bit values into it: a map
 * without any value above 255 is read as one, as libtiff's own RGBA interface does. */
static int IsEightBitMap(const Page* page) {
    const uint32_t entries = 1u << page->bits;
    uint32_t i;
    for (i = 0; i < entries; ++i)
        if (page->red[i] > 255 || page->green[i] > 255 || page->blue[i] > 255) return 0;
    return 1;
}

/* A colour map value at 8 bits. A 16-bit value is cut to its high byte, not rounded: the
 * maps writers make as v × 256 and those made as v × 257 both mean v. */
static uint8_t MapTo8(const Page* page, uint16_t value) {
    return (uint8_t)(page->map8 ? value : value >> 8);
}

static int32_t ReadPage(TIFF* tiff, Page* page) {
    uint16_t sampleFormat = SAMPLEFORMAT_UINT, inkSet = INKSET_CMYK, compression = 0;
    uint16_t* extraTypes = NULL;
    memset(page, 0, sizeof *page);
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &page->width) ||
        !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &page->height))
        return SPI_OUT_OF_ORDER;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &page->bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &page->samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &page->planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &page->orientation);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &page->extra, &extraTypes);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &page->photometric))
        page->photometric = page->samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    if (page->width == 0 || page->height == 0 || page->width > INT32_MAX ||
        page->height > INT32_MAX || page->samples == 0)
        return SPI_OUT_OF_ORDER;
    if (page->extra >= page->samples) page->extra = page->samples - 1;

    /* JPEG-compressed YCbCr: libjpeg's own conversion gives RGB. */
    if (page->photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG &&
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
        page->photometric = PHOTOMETRIC_RGB;

    switch (page->photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        page->model = GRAY;
        page->colorSamples = 1;
        page->whiteIsZero = page->photometric == PHOTOMETRIC_MINISWHITE;
        break;
    case PHOTOMETRIC_PALETTE:
        page->model = PALETTE;
        page->colorSamples = 1;
        if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &page->red, &page->green, &page->blue))
            return SPI_OUT_OF_ORDER;
        page->map8 = page->bits <= 16 && IsEightBitMap(page);
        break;
    case PHOTOMETRIC_RGB:
        page->model = RGB;
        page->colorSamples = 3;
        break;
    case PHOTOMETRIC_SEPARATED:
        TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inkSet);
        if (inkSet != INKSET_CMYK) return SPI_NOT_SUPPORT;
        page->model = CMYK;
        page->colorSamples = 4;
        break;
    default:
        page->model = LIBTIFF_RGBA;
        break;
    }
    if (page->model != LIBTIFF_RGBA) {
        if (sampleFormat != SAMPLEFORMAT_UINT) return SPI_NOT_SUPPORT;
        if (page->bits != 1 && page->bits != 2 && page->bits != 4 && page->bits != 8 &&
            page->bits != 16)
            return SPI_NOT_SUPPORT;
        if (page->samples < page->colorSamples) return SPI_OUT_OF_ORDER;
        if (page->model == PALETTE && page->bits == 16 && page->samples > 1) return SPI_NOT_SUPPORT;
        if (page->samples > page->colorSamples && extraTypes != NULL && page->extra > 0) {
            if (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA) page->alpha = 1;
            if (extraTypes[0] == EXTRASAMPLE_UNASSALPHA) page->alpha = 2;
        }
        if (page->samples > page->colorSamples && page->extra == 0 && page->model == RGB &&
            page->samples == 4)
            page->alpha = 1; /* as libtiff reads four samples that do not say what they are */
    } else {
        char message[1024];
        if (!TIFFRGBAImageOK(tiff, message)) return SPI_NOT_SUPPORT;
    }

    if (page->alpha || page->model == LIBTIFF_RGBA)
        page->dibBits = 32;
    else if (page->model == GRAY || (page->model == PALETTE && page->bits <= 8))
        page->dibBits = page->bits == 1 ? 1 : page->bits <= 4 ? 4 : 8;
    else
        page->dibBits = 24;
    if (page->bits == 16 && (page->model == GRAY || page->model == RGB))
        page->deepChannels = page->colorSamples + (page->alpha ? 1 : 0);
    if (page->model == LIBTIFF_RGBA) {
        page->bufferBytes = (int64_t)page->width * page->height * 4;
    } else {
        Bands bands;
        const int32_t result = MeasureBands(tiff, page, &bands);
        if (result != SPI_ALL_RIGHT) return result;
        page->bufferBytes = BandBytes(&bands);
    }
    page->compression = compression;
    return SPI_ALL_RIGHT;
}

/* The memory rule over the page's uncompressed size (and the bands, which hold as much). */
static int32_t CheckMemory(const Page* page) {
    const int64_t rowBytes = ((int64_t)page->width * page->samples * page->bits + 7) / 8;
    int64_t decoded = rowBytes * page->height;
    const int64_t imageBytes =
        SpiDibBytes((int32_t)page->width, (int32_t)page->height, page->orientation, page->dibBits);
    if (page->bufferBytes > decoded) decoded = page->bufferBytes;
    /* The deep samples are held beside the DIB. */
    decoded += SpiDeepBytes((int32_t)page->width, (int32_t)page->height, page->deepChannels);
    return SpiCheckPicture(page->width, page->height, decoded, imageBytes, page->dataBytes,
                           Expansion(page->compression));
}

/* Opens the data and reads the first page's form; the TIFF is NULL on failure. */
static int32_t OpenPage(const void* buf, int32_t len, int32_t flag, Source* source, TIFF** tiff,
                        Page* page) {
    int32_t result = CheckInput(buf, len, flag);
    *tiff = NULL;
    if (result != SPI_ALL_RIGHT) return result;
    *tiff =
        OpenTiff(source, buf, len, (int64_t)len * SPI_PLAUSIBLE_EXPANSION + SPI_MEMORY_ALLOWANCE);
    if (*tiff == NULL) return SPI_OUT_OF_ORDER;
    result = ReadPage(*tiff, page);
    if (result == SPI_ALL_RIGHT) {
        page->dataBytes = PageDataBytes(*tiff, page->compression, (toff_t)len);
        if (page->dataBytes < 0) result = SPI_NO_MEMORY;
    }
    if (result == SPI_ALL_RIGHT) result = CheckMemory(page);
    if (result != SPI_ALL_RIGHT) {
        TIFFClose(*tiff);
        *tiff = NULL;
    }
    return result;
}

static void SetColors(SpiDib* dib, const Page* page) {
    int i;
    for (i = 0; i < dib->colors; ++i) {
        if (page->model == PALETTE) {
            SpiDibSetColor(dib, i, MapTo8(page, page->red[i]), MapTo8(page, page->green[i]),
                           MapTo8(page, page->blue[i]));
        } else {
            uint8_t level = (uint8_t)(i * 255 / (dib->colors - 1));
            /* A white-is-zero page of 16 bits is inverted sample by sample instead. */
            if (page->whiteIsZero && page->bits <= 8) level = (uint8_t)(255 - level);
            SpiDibSetColor(dib, i, level, level, level);
        }
    }
}

/* A premultiplied colour sample made straight again, at the page's depth. */
static uint32_t Unpremultiply(uint32_t color, uint32_t alpha, uint32_t max) {
    uint32_t value;
    if (alpha == 0) return 0;
    value = (uint32_t)(((uint64_t)color * max + alpha / 2) / alpha);
    return value < max ? value : max;
}

/* Page row y (inside the loaded band) as DIB pixels: an index byte each, or blue, green,
 * red (and alpha). `inks` holds a row of CMYK pixels, 4 bytes each, for a page read through
 * its profile. `deep`, when not NULL, gets the row's deep samples: gray (white as the top)
 * or red, green, blue, then straight alpha. */
static void ConvertRow(const Bands* bands, const Page* page, uint32_t y, uint8_t* out,
                       uint8_t* inks, uint16_t* deep) {
    const uint32_t max = (1u << page->bits) - 1;
    const int pixelBytes = page->dibBits <= 8 ? 1 : page->dibBits / 8;
    uint32_t x;
    /* The common case of photos and scans, 8-bit samples of one plane in strips, without
     * alpha, goes straight from the strip; the rest sample by sample below. */
    if (page->bits == 8 && bands->planes == 1 && bands->tilesAcross == 1 && !page->alpha &&
        (page->model == RGB || page->model == GRAY || page->model == PALETTE)) {
        const uint8_t* in = bands->data + (int64_t)(y - bands->first) * bands->tileRowBytes;
        const uint32_t step = page->samples;
        for (x = 0; x < page->width; ++x, in += step) {
            if (page->model == RGB) {
                out[3 * x] = in[2];
                out[3 * x + 1] = in[1];
                out[3 * x + 2] = in[0];
            } else {
                out[x] = in[0]; /* an index into the gray ramp or the colour map */
            }
        }
        return;
    }
    for (x = 0; x < page->width; ++x) {
        uint8_t* pixel = out + (size_t)x * (size_t)pixelBytes;
        uint32_t color[4] = {0, 0, 0, 0}, alpha = max;
        int s;
        for (s = 0; s < page->colorSamples; ++s)
            color[s] = GetSample(bands, page, x, y, s);
        if (page->alpha) {
            alpha = GetSample(bands, page, x, y, page->colorSamples);
            if (page->alpha == 1 && page->model != PALETTE)
                for (s = 0; s < page->colorSamples; ++s)
                    color[s] = Unpremultiply(color[s], alpha, max);
        }
        if (deep != NULL) {
            uint16_t* d = deep + (size_t)x * (size_t)page->deepChannels;
            if (page->model == GRAY)
                d[0] = (uint16_t)(page->whiteIsZero ? max - color[0] : color[0]);
            else
                for (s = 0; s < 3; ++s)
                    d[s] = (uint16_t)color[s];
            if (page->alpha) d[page->colorSamples] = (uint16_t)alpha;
        }
        if (page->dibBits <= 8) {
            /* Indices: palette pages and gray ones of up to 8 bits as they stand. */
            pixel[0] =
                (uint8_t)(page->bits == 16 ? To8(page->whiteIsZero ? max - color[0] : color[0], 16)
                                           : color[0]);
            continue;
        }
        switch (page->model) {
        case GRAY: {
            const uint8_t level =
                (uint8_t)To8(page->whiteIsZero ? max - color[0] : color[0], page->bits);
            pixel[0] = pixel[1] = pixel[2] = level;
            break;
        }
        case PALETTE: {
            const uint32_t index = color[0];
            pixel[0] = MapTo8(page, page->blue[index]);
            pixel[1] = MapTo8(page, page->green[index]);
            pixel[2] = MapTo8(page, page->red[index]);
            break;
        }
        case RGB:
            pixel[0] = (uint8_t)To8(color[2], page->bits);
            pixel[1] = (uint8_t)To8(color[1], page->bits);
            pixel[2] = (uint8_t)To8(color[0], page->bits);
            break;
        default: { /* CMYK */
            uint8_t* cmyk = inks + 4 * (size_t)x;
            for (s = 0; s < 4; ++s)
                cmyk[s] = (uint8_t)To8(color[s], page->bits);
            if (page->cmyk == NULL) SpiCmykToBgr(cmyk, pixel, 1, 0);
            break;
        }
        }
        if (page->dibBits == 32) pixel[3] = (uint8_t)To8(alpha, page->bits);
    }
    /* Through the profile, a row at a time: the colours land where the formula's would. */
    if (page->model == CMYK && page->cmyk != NULL) {
        uint8_t* bgr = inks + 4 * (size_t)page->width;
        SpiCmykTransformRun(page->cmyk, inks, bgr, (int32_t)page->width);
        for (x = 0; x < page->width; ++x)
            memcpy(out + (size_t)x * (size_t)pixelBytes, bgr + 3 * (size_t)x, 3);
    }
}

/* The page's rows into the DIB, and into the deep samples when `deep` has a block. */
static int32_t DecodeRows(TIFF* tiff, const Page* page, SpiDib* dib, SpiDeep* deep,
                          SpiProgress* progress) {
    Bands bands;
    uint8_t* row;
    uint16_t* deepRow = NULL;
    uint32_t y;
    int32_t result = MeasureBands(tiff, page, &bands);
    if (result != SPI_ALL_RIGHT) return result;
    bands.data = (uint8_t*)malloc((size_t)BandBytes(&bands));
    /* The DIB row, then a CMYK row and its colours for a page read through its profile. */
    row = (uint8_t*)malloc((size_t)page->width * (4 + 4 + 3));
    if (deep->samples != NULL) {
        deepRow = (uint16_t*)malloc((size_t)page->width * (size_t)deep->channels * 2);
        if (deepRow == NULL) result = SPI_NO_MEMORY;
    }
    if (bands.data == NULL || row == NULL) result = SPI_NO_MEMORY;
    for (y = 0; y < page->height && result == SPI_ALL_RIGHT; ++y) {
        if (y % bands.tileRows == 0) result = LoadBand(tiff, &bands, y);
        if (result != SPI_ALL_RIGHT) break;
        ConvertRow(&bands, page, y, row, row + (size_t)page->width * 4, deepRow);
        SpiDibPutRow(dib, (int32_t)y, row);
        if (deepRow != NULL) SpiDeepPutRow(deep, (int32_t)y, deepRow);
        if (SpiProgressStep(progress, (int32_t)y + 1)) result = SPI_ABORT;
    }
    free(deepRow);
    free(row);
    free(bands.data);
    return result;
}

/* Colour models of libtiff's RGBA interface: the whole page at once, as stored (the
 * orientation is applied by the DIB), its premultiplied alpha made straight. */
static int32_t DecodeRgba(TIFF* tiff, const Page* page, SpiDib* dib) {
    TIFFRGBAImage image;
    char message[1024];
    uint32_t* raster;
    uint32_t x, y;
    int ok;
    /* Stopping at the first error: going on would leave the rest of a strip unset. */
    if (!TIFFRGBAImageBegin(&image, tiff, 1, message)) return SPI_NOT_SUPPORT;
    image.orientation = ORIENTATION_TOPLEFT;
    image.req_orientation = ORIENTATION_TOPLEFT;
    raster = (uint32_t*)malloc((size_t)page->width * page->height * 4);
    if (raster == NULL) {
        TIFFRGBAImageEnd(&image);
        return SPI_NO_MEMORY;
    }
    ok = TIFFRGBAImageGet(&image, raster, page->width, page->height);
    if (ok) {
        uint8_t* row = (uint8_t*)raster; /* each row turned into BGRA where it lies */
        for (y = 0; y < page->height; ++y) {
            uint32_t* in = raster + (size_t)y * page->width;
            uint8_t* out = row + (size_t)y * page->width * 4;
            for (x = 0; x < page->width; ++x) {
                const uint32_t p = in[x], a = TIFFGetA(p);
                const uint32_t r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p);
                const int straighten = image.alpha != 0;
                out[4 * x] = (uint8_t)(straighten ? Unpremultiply(b, a, 255) : b);
                out[4 * x + 1] = (uint8_t)(straighten ? Unpremultiply(g, a, 255) : g);
                out[4 * x + 2] = (uint8_t)(straighten ? Unpremultiply(r, a, 255) : r);
                out[4 * x + 3] = (uint8_t)a;
            }
            SpiDibPutRow(dib, (int32_t)y, out);
        }
    }
    TIFFRGBAImageEnd(&image);
    free(raster);
    return ok ? SPI_ALL_RIGHT : SPI_OUT_OF_ORDER;
}

/* ---- What the file says beside the picture ---- */

/* The first directory's tags that describe the picture, not its storage: they come into
 * the EXIF block beside the EXIF and GPS directories. */
static const uint16_t kDescriptiveTags[] = {270, 271, 272, 274, 282, 283,
                                            296, 305, 306, 315, 531, 33432};
#define EXIF_IFD_TAG 34665
#define GPS_IFD_TAG 34853
#define INTEROPERABILITY_IFD_TAG 40965

/* An EXIF block being written: a classic TIFF structure in the file's byte order. */
typedef struct ExifWriter {
    const uint8_t* file;
    size_t fileSize;
    int big;
    uint8_t* out;
    size_t size, capacity, limit;
} ExifWriter;

static uint32_t Read16(const ExifWriter* w, size_t at) {
    const uint8_t* p = w->file + at;
    return w->big ? (uint32_t)p[0] << 8 | p[1] : (uint32_t)p[1] << 8 | p[0];
}

static uint32_t Read32(const ExifWriter* w, size_t at) {
    return w->big ? Read16(w, at) << 16 | Read16(w, at + 2)
                  : Read16(w, at + 2) << 16 | Read16(w, at);
}

static void WriteNumber(const ExifWriter* w, size_t at, uint32_t v, int bytes) {
    uint8_t* p = w->out + at;
    int i;
    for (i = 0; i < bytes; ++i)
        p[i] = (uint8_t)(v >> (w->big ? 8 * (bytes - 1 - i) : 8 * i));
}

#define NO_ROOM ((size_t)-1)

/* Room for `bytes` more at the end, word-aligned; its offset, or NO_ROOM past the limit. */
static size_t Reserve(ExifWriter* w, size_t bytes) {
    const size_t at = (w->size + 1) & ~(size_t)1;
    if (bytes > w->limit || at > w->limit - bytes) return NO_ROOM;
    if (at + bytes > w->capacity) {
        size_t grown = w->capacity > 0 ? w->capacity : 1024;
        uint8_t* bigger;
        while (grown < at + bytes)
            grown *= 2;
        if ((bigger = (uint8_t*)realloc(w->out, grown)) == NULL) return NO_ROOM;
        w->out = bigger;
        w->capacity = grown;
    }
    memset(w->out + w->size, 0, at + bytes - w->size);
    w->size = at + bytes;
    return at;
}

static size_t TypeSize(uint32_t type) {
    static const uint8_t kSizes[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < 14 ? kSizes[type] : 0;
}

static int IsSubDirectory(uint32_t tag) {
    return tag == EXIF_IFD_TAG || tag == GPS_IFD_TAG || tag == INTEROPERABILITY_IFD_TAG;
}

/* Copies the directory at `from` in the file, only the tags `keep` lists (all when NULL),
 * with its values and sub-directories (to `depth` levels); its offset in the block, or 0. */
static size_t CopyDirectory(ExifWriter* w, size_t from, const uint16_t* keep, size_t keepCount,
                            int depth) {
    size_t count, kept = 0, i, table;
    if (from > w->fileSize - 2 || w->fileSize < 2) return 0;
    count = Read16(w, from);
    if (count > (w->fileSize - from - 2) / 12) return 0;
    for (i = 0; i < count; ++i) {
        const uint32_t tag = Read16(w, from + 2 + 12 * i);
        size_t k;
        int listed = keep == NULL || IsSubDirectory(tag);
        for (k = 0; k < keepCount && !listed; ++k)
            listed = keep[k] == tag;
        kept += listed;
    }
    if (kept == 0 || (table = Reserve(w, 2 + 12 * kept + 4)) == NO_ROOM) return 0;
    WriteNumber(w, table, (uint32_t)kept, 2);
    for (i = 0, kept = 0; i < count; ++i) {
        const size_t entry = from + 2 + 12 * i;
        const uint32_t tag = Read16(w, entry), type = Read16(w, entry + 2);
        const uint64_t values = Read32(w, entry + 4);
        const uint64_t bytes = values * TypeSize(type);
        size_t k, out;
        int listed = keep == NULL || IsSubDirectory(tag);
        for (k = 0; k < keepCount && !listed; ++k)
            listed = keep[k] == tag;
        if (!listed) continue;
        out = table + 2 + 12 * kept++;
        memcpy(w->out + out, w->file + entry, 12);
        if (IsSubDirectory(tag)) {
            const size_t sub = depth > 0 && values == 1 && (type == 4 || type == 13)
                                   ? CopyDirectory(w, Read32(w, entry + 8), NULL, 0, depth - 1)
                                   : 0;
            if (sub == 0) return 0;
            WriteNumber(w, out + 8, (uint32_t)sub, 4);
        } else if (bytes > 4) {
            const uint64_t at = Read32(w, entry + 8);
            size_t copy;
            if (TypeSize(type) == 0 || at > w->fileSize || bytes > w->fileSize - at) return 0;
            if ((copy = Reserve(w, (size_t)bytes)) == NO_ROOM) return 0;
            memcpy(w->out + copy, w->file + at, (size_t)bytes);
            WriteNumber(w, out + 8, (uint32_t)copy, 4);
        }
    }
    return table;
}

/* The EXIF block of a classic TIFF's first directory: its descriptive tags and its EXIF and
 * GPS directories; nothing when it has neither directory. No larger than the file. */
static int32_t BuildExif(const uint8_t* data, size_t size, SpiExtras* extras) {
    ExifWriter w;
    size_t ifd, count, i;
    int found = 0;
    int32_t result = SPI_ALL_RIGHT;
    if (size < 8 || (data[0] == 'I' ? data[2] != 42 : data[3] != 42)) return SPI_ALL_RIGHT;
    memset(&w, 0, sizeof w);
    w.file = data;
    w.fileSize = size;
    w.big = data[0] == 'M';
    w.limit = size < SPI_MAX_EXTRA_BYTES ? size : SPI_MAX_EXTRA_BYTES;
    ifd = Read32(&w, 4);
    if (ifd > size - 2) return SPI_ALL_RIGHT;
    count = Read16(&w, ifd);
    for (i = 0; i < count && ifd + 2 + 12 * (i + 1) <= size; ++i) {
        const uint32_t tag = Read16(&w, ifd + 2 + 12 * i);
        found = found || tag == EXIF_IFD_TAG || tag == GPS_IFD_TAG;
    }
    /* The header at offset 0, then the first directory: a directory is never at 0. */
    if (found && Reserve(&w, 8) == 0) {
        const size_t first = CopyDirectory(&w, ifd, kDescriptiveTags,
                                           sizeof kDescriptiveTags / sizeof kDescriptiveTags[0], 2);
        memcpy(w.out, data, 4);
        WriteNumber(&w, 4, (uint32_t)first, 4);
        if (first != 0) result = SpiExtrasPut(&extras->exif, w.out, w.size);
    }
    free(w.out);
    return result;
}

/* The page's profile (a CMYK one makes the transform instead), XMP packet and EXIF block. */
static int32_t GatherExtras(TIFF* tiff, Page* page, const uint8_t* data, size_t size,
                            SpiExtras* extras) {
    uint32_t bytes = 0;
    const uint8_t* value = NULL;
    int32_t result = SPI_ALL_RIGHT;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &bytes, &value) && value != NULL) {
        if (page->model == CMYK) {
            page->cmyk = SpiCmykTransformCreate(value, bytes, 0);
            if (page->cmyk != NULL) extras->colour |= SPI_COLOUR_SRGB; /* perceptual */
        } else if (extras->wanted) {
            result = SpiExtrasPut(&extras->icc, value, bytes);
        }
    }
    if (!extras->wanted) return result;
    if (result == SPI_ALL_RIGHT && TIFFGetField(tiff, TIFFTAG_XMLPACKET, &bytes, &value) &&
        value != NULL)
        result = SpiExtrasPut(&extras->xmp, value, bytes);
    if (result == SPI_ALL_RIGHT) result = BuildExif(data, size, extras);
    return result;
}

SPI_EXPORT int32_t GetPluginInfo(int32_t infono, char* buf, int32_t buflen) {
    /* libtiff's version text starts "LIBTIFF, Version 4.5.0" and goes on with more. */
    char description[96];
    const char* const texts[] = {"00IN", description, "*.tif;*.tiff", "TIFF image"};
    const char* version = strstr(TIFFGetVersion(), "Version ");
    int length = 0;
    version = version != NULL ? version + 8 : "";
    while (version[length] != '\0' && version[length] != '\n' && length < 20)
        ++length;
    snprintf(description, sizeof description, "TIFF reader for Pelloria, over libtiff %.*s", length,
             version);
    return SpiPluginInfo(texts, sizeof texts / sizeof texts[0], infono, buf, buflen);
}

SPI_EXPORT int32_t IsSupported(const char* filename, const void* data) {
    (void)filename;
    return data != NULL && HasSignature((const uint8_t*)data);
}

SPI_EXPORT int32_t GetPictureInfo(const void* buf, int32_t len, int32_t flag, PictureInfo* info) {
    Source source;
    TIFF* tiff;
    Page page;
    int32_t result;
    if (info == NULL) return SPI_OTHER_ERROR;
    result = OpenPage(buf, len, flag, &source, &tiff, &page);
    if (result != SPI_ALL_RIGHT) return result;
    TIFFClose(tiff);
    memset(info, 0, sizeof *info);
    info->width = (int32_t)(SpiOrientationSwapsAxes(page.orientation) ? page.height : page.width);
    info->height = (int32_t)(SpiOrientationSwapsAxes(page.orientation) ? page.width : page.height);
    info->colorDepth = (int16_t)page.dibBits;
    return SPI_ALL_RIGHT;
}

static int32_t Decode(const void* buf, int32_t len, int32_t flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                      SPI_PROGRESS callback, intptr_t context, SPI_TRANSPARENCY* transparency) {
    Source source;
    TIFF* tiff;
    Page page;
    SpiDib dib;
    SpiProgress progress;
    SpiExtras extras;
    int32_t result;
    result = OpenPage(buf, len, flag, &source, &tiff, &page);
    if (result != SPI_ALL_RIGHT) return result;
    SpiExtrasBegin(&extras, transparency);
    result =
        SpiDibCreate(&dib, (int32_t)page.width, (int32_t)page.height, page.orientation,
                     page.dibBits, page.dibBits <= 8 ? (page.bits <= 8 ? 1 << page.bits : 256) : 0);
    if (result == SPI_ALL_RIGHT && page.deepChannels != 0 && extras.deepWanted)
        result = SpiDeepCreate(&extras.deep, (int32_t)page.width, (int32_t)page.height,
                               page.orientation, page.deepChannels, 16);
    if (result == SPI_ALL_RIGHT)
        result = GatherExtras(tiff, &page, (const uint8_t*)buf, (size_t)len, &extras);
    if (result == SPI_ALL_RIGHT) {
        SetColors(&dib, &page);
        source.decoding = 1;
        if (SpiProgressBegin(&progress, callback, context, (int32_t)page.height))
            result = SPI_ABORT;
        else if (page.model == LIBTIFF_RGBA)
            result = DecodeRgba(tiff, &page, &dib);
        else
            result = DecodeRows(tiff, &page, &dib, &extras.deep, &progress);
        if (result == SPI_ALL_RIGHT && source.damaged) result = SPI_OUT_OF_ORDER;
        if (result == SPI_ALL_RIGHT && SpiProgressStep(&progress, (int32_t)page.height))
            result = SPI_ABORT;
    }
    TIFFClose(tiff);
    SpiCmykTransformFree(page.cmyk);
    if (result == SPI_ALL_RIGHT) SpiDibSettleAlpha(&dib, page.model == GRAY);
    return SpiHandOver(result, &dib, &extras, pHBInfo, pHBm, transparency);
}

SPI_PICTURE_EXPORTS(Decode)

/* ---- pages ---- */

/* No real file comes near this many pages; a chain of directories that does is counted no
 * further (libtiff itself stops at a chain that loops). */
#define MAX_COUNTED_PAGES 65535

SPI_EXPORT int32_t GetFrameInfo(const void* buf, int32_t len, int32_t flag, SPI_FRAMES* frames) {
    Source source;
    TIFF* tiff;
    Page page;
    uint32_t pages = 0;
    int32_t result;
    if (frames == NULL || frames->size < sizeof *frames) return SPI_OTHER_ERROR;
    result = OpenPage(buf, len, flag, &source, &tiff, &page);
    if (result != SPI_ALL_RIGHT) return result;
    frames->width = (int32_t)page.width;
    frames->height = (int32_t)page.height;
    do {
        uint32_t kind = 0;
        if (!TIFFGetField(tiff, TIFFTAG_SUBFILETYPE, &kind) || (kind & FILETYPE_REDUCEDIMAGE) == 0)
            ++pages;
    } while (pages < MAX_COUNTED_PAGES && TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    frames->count = pages > 0 ? pages : 1;
    frames->plays = 0;
    frames->flags = SPI_FRAMES_PAGES;
    return SPI_ALL_RIGHT;
}
