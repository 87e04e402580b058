/* The pieces our picture plug-ins share; see PluginSupport.h. */
#include "plugins/common/PluginSupport.h"

#include <stdlib.h>
#include <string.h>

/* The largest DIB a host takes: a BMP file's sizes are 32-bit, file header, info header
 * and a full colour table included. */
#define MAX_DIB_BYTES ((int64_t)INT32_MAX - 14 - 40 - 4 * 256)
#define DIB_HEADER 40

/* Copies at most buflen - 1 bytes and always terminates, so a long text is cut short. Returns the
   count copied without the terminator, or 0 for a NULL text or buffer or a buflen of 0 or below.
   Example: "abcdef" into buflen 4 gives "abc" and 3. */
int32_t SpiCopyInfoText(const char* text, char* buf, int32_t buflen) {
    size_t length;
    if (text == NULL || buf == NULL || buflen <= 0) return 0;
    length = strlen(text);
    if (length > (size_t)buflen - 1) length = (size_t)buflen - 1;
    memcpy(buf, text, length);
    buf[length] = '\0';
    return (int32_t)length;
}

int32_t SpiPluginInfo(const char* const* texts, int32_t count, int32_t infono, char* buf,
                      int32_t buflen) {
    /* An infono outside 0..count-1 writes nothing and returns 0. */
    return infono >= 0 && infono < count ? SpiCopyInfoText(texts[infono], buf, buflen) : 0;
}

int64_t SpiMaxPixels(void) {
    /* A whole number above 0 in decimal digits only, read as the host reads it. */
    const char* text = getenv("PELLORIA_MAX_PIXELS");
    int64_t value = 0;
    /* An unset or empty variable, any non-digit, or a value past INT64_MAX gives 0, which
       SpiCheckPicture takes as no limit. */
    if (text == NULL || *text == '\0') return 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return 0;
        /* Checks, before multiplying, that value * 10 + digit still fits in INT64_MAX. */
        if (value > (INT64_MAX - (*text - '0')) / 10) return 0;
        value = value * 10 + (*text - '0');
    }
    return value;
}

/* A width or height of zero or below is SPI_OUT_OF_ORDER. The memory claim against the data, the
   pixel limit and the DIB size each give SPI_NO_MEMORY, tested in that order. */
int32_t SpiCheckPicture(int64_t width, int64_t height, int64_t memoryBytes, int64_t dibBytes,
                        int64_t dataBytes, int64_t expansion) {
    const int64_t maxPixels = SpiMaxPixels();
    if (width <= 0 || height <= 0) return SPI_OUT_OF_ORDER;
    if (dataBytes < 0) dataBytes = 0;
    /* dataBytes is below 2^31 (a part of the file) and expansion far below 2^32: no
     * overflow. */
    if (memoryBytes > dataBytes * expansion + SPI_MEMORY_ALLOWANCE) return SPI_NO_MEMORY;
    /* Tests width * height > maxPixels without multiplying. Example: with a limit of 1000 and
       width 30, 1000 / 30 = 33, so height 33 (990 pixels) passes and height 34 (1020 pixels)
       fails. */
    if (maxPixels > 0 && (width > maxPixels || height > maxPixels / width)) return SPI_NO_MEMORY;
    if (dibBytes > MAX_DIB_BYTES) return SPI_NO_MEMORY;
    return SPI_ALL_RIGHT;
}

/* Orders ranges by start alone; ties keep whatever order qsort leaves them in. */
static int CompareRanges(const void* a, const void* b) {
    const SpiRange* x = (const SpiRange*)a;
    const SpiRange* y = (const SpiRange*)b;
    return x->start < y->start ? -1 : x->start > y->start ? 1 : 0;
}

/* Counts the bytes lying in at least one range, with overlaps counted once, and sorts the caller's
   array in place to do so. Example: [0,10), [5,20) and [30,40) give 10 + 10 + 10 = 30. */
int64_t SpiCoveredBytes(SpiRange* ranges, size_t count) {
    uint64_t covered = 0, reached = 0;
    size_t i;
    if (count == 0) return 0;
    qsort(ranges, count, sizeof *ranges, CompareRanges);
    for (i = 0; i < count; ++i) {
        /* Only what lies past the ranges before it counts. */
        const uint64_t start = ranges[i].start > reached ? ranges[i].start : reached;
        /* A range lying wholly inside what came before has end <= start and adds nothing, so
           reached never goes down. */
        if (ranges[i].end > start) {
            covered += ranges[i].end - start;
            reached = ranges[i].end;
        }
    }
    return covered > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)covered;
}

int SpiProgressBegin(SpiProgress* progress, SPI_PROGRESS callback, intptr_t context,
                     int32_t total) {
    progress->callback = callback;
    progress->context = context;
    /* A total below 1 becomes 1, so SpiProgressStep never divides by zero. */
    progress->total = total > 0 ? total : 1;
    progress->reported = 0;
    /* Reports 0 at once; returns nonzero only when the callback answers nonzero, and 0 when there
       is no callback. */
    return callback != NULL && callback(0, progress->total, context) != 0;
}

int SpiProgressStep(SpiProgress* progress, int32_t done) {
    const int64_t total = progress->total;
    /* A done past total is held to total. A done at or below the last one reported is dropped. */
    if (done > progress->total) done = progress->total;
    if (done <= progress->reported) return 0;
    /* Reported when the hundredth changes, and always at the end. */
    if (done != progress->total && (int64_t)done * 100 / total == progress->reported * 100 / total)
        return 0;
    progress->reported = done;
    return progress->callback != NULL &&
           progress->callback(done, progress->total, progress->context) != 0;
}

int SpiOrientationSwapsAxes(int orientation) {
    /* Orientations 5 to 8 turn the picture a quarter, so the shown width is the stored height. */
    return orientation >= 5 && orientation <= 8;
}

static int ValidOrientation(int orientation) {
    /* Anything outside 1..8 is read as 1, the picture as stored. */
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

int64_t SpiDibBytes(int32_t sourceWidth, int32_t sourceHeight, int orientation, int bits) {
    const int swap = SpiOrientationSwapsAxes(orientation);
    const int64_t width = swap ? sourceHeight : sourceWidth;
    const int64_t height = swap ? sourceWidth : sourceHeight;
    /* Rows are padded to a multiple of 4 bytes. Example: width 3 at 24 bits gives (72 + 31) / 32 *
       4 = 12 bytes. */
    const int64_t rowBytes = ((width * bits + 31) / 32) * 4;
    if (width <= 0 || height <= 0) return 0;
    /* Returns INT64_MAX when rowBytes * height would overflow, which the callers then reject as
       too large. */
    return rowBytes > INT64_MAX / height ? INT64_MAX : rowBytes * height;
}

int32_t SpiDibCreate(SpiDib* dib, int32_t sourceWidth, int32_t sourceHeight, int orientation,
                     int bits, int colors) {
    int64_t imageBytes;
    /* Zeroing first means SpiDibFree on a failed create finds NULL handles and does nothing. */
    memset(dib, 0, sizeof *dib);
    orientation = ValidOrientation(orientation);
    imageBytes = SpiDibBytes(sourceWidth, sourceHeight, orientation, bits);
    if (imageBytes <= 0) return SPI_OUT_OF_ORDER;
    if (imageBytes > MAX_DIB_BYTES) return SPI_NO_MEMORY;
    dib->sourceWidth = sourceWidth;
    dib->sourceHeight = sourceHeight;
    dib->orientation = orientation;
    dib->width = SpiOrientationSwapsAxes(orientation) ? sourceHeight : sourceWidth;
    dib->height = SpiOrientationSwapsAxes(orientation) ? sourceWidth : sourceHeight;
    dib->bits = bits;
    dib->colors = bits <= 8 ? colors : 0;
    /* Dividing by the shown height recovers the padded row length exactly. */
    dib->rowBytes = imageBytes / dib->height;
    dib->alpha = bits == 32;
    /* LPTR gives fixed, zeroed memory, so row padding and pixels never written stay 0. */
    dib->bitsHandle = LocalAlloc(LPTR, (size_t)imageBytes);
    dib->pixels = dib->bitsHandle != NULL ? (uint8_t*)LocalLock(dib->bitsHandle) : NULL;
    if (dib->pixels == NULL) {
        SpiDibFree(dib);
        return SPI_NO_MEMORY;
    }
    return SPI_ALL_RIGHT;
}

void SpiDibSetColor(SpiDib* dib, int index, uint8_t red, uint8_t green, uint8_t blue) {
    /* Entries are stored blue, green, red, then 0, the order of a DIB colour table; an index
       outside 0..255 is ignored. */
    if (index < 0 || index >= 256) return;
    dib->palette[index][0] = blue;
    dib->palette[index][1] = green;
    dib->palette[index][2] = red;
    dib->palette[index][3] = 0;
}

void SpiDibGrayPalette(SpiDib* dib) {
    int i;
    for (i = 0; i < dib->colors; ++i) {
        /* Spreads the levels evenly over 0..255: 16 colours give 0, 17, 34 up to 255, 2 give black
           and white, and 1 gives black. */
        const uint8_t level = (uint8_t)(dib->colors > 1 ? i * 255 / (dib->colors - 1) : 0);
        SpiDibSetColor(dib, i, level, level, level);
    }
}

/* The address of the delivered picture's row y, counted from the top (the DIB is
 * bottom-up). */
static uint8_t* ShownRow(const SpiDib* dib, int64_t y) {
    /* Example: shown row 0 is the last row in memory. */
    return dib->pixels + (dib->height - 1 - y) * dib->rowBytes;
}

/* Gives a decoder the memory to write a source row straight into, only when no pixel in the row
   moves: 8 bits or more and orientation 1 or 4. Otherwise it returns NULL and the row goes through
   SpiDibPutRow, which skips the copy when handed this same address. */
uint8_t* SpiDibDirectRow(const SpiDib* dib, int32_t sourceY) {
    if (dib->bits < 8 || sourceY < 0 || sourceY >= dib->sourceHeight) return NULL;
    if (dib->orientation == 1) return ShownRow(dib, sourceY);
    if (dib->orientation == 4) return ShownRow(dib, dib->height - 1 - sourceY);
    return NULL;
}

static void PutIndex(uint8_t* row, int bits, int64_t x, unsigned index) {
    if (bits == 8) {
        row[x] = (uint8_t)index;
    } else if (bits == 4) {
        /* At 4 bits an even x takes the high nibble; at 1 bit x 0 is the top bit. Example: 1-bit x
           10 lands in byte 1, bit 5. Masking keeps the other pixels in the byte. */
        const int shift = (x & 1) ? 0 : 4;
        row[x >> 1] = (uint8_t)((row[x >> 1] & ~(0xF << shift)) | ((index & 0xF) << shift));
    } else {
        const int shift = 7 - (int)(x & 7);
        row[x >> 3] = (uint8_t)((row[x >> 3] & ~(1 << shift)) | ((index & 1) << shift));
    }
}

void SpiDibPutRow(SpiDib* dib, int32_t sourceY, const uint8_t* row) {
    const int64_t w = dib->sourceWidth, h = dib->sourceHeight, y = sourceY;
    /* Below 8 bits the source row holds one byte per index; otherwise bits / 8 bytes per pixel. */
    const int pixelBytes = dib->bits >= 8 ? dib->bits / 8 : 1;
    int64_t x;
    if (sourceY < 0 || sourceY >= dib->sourceHeight) return;
    if (!SpiOrientationSwapsAxes(dib->orientation)) {
        /* The stored row is a row of the picture, read forwards or backwards. */
        const int64_t shownY = dib->orientation <= 2 ? y : h - 1 - y;
        const int backwards = dib->orientation == 2 || dib->orientation == 3;
        uint8_t* out = ShownRow(dib, shownY);
        if (dib->bits < 8) {
            for (x = 0; x < w; ++x)
                PutIndex(out, dib->bits, backwards ? w - 1 - x : x, row[x]);
        } else if (!backwards) {
            if (out != row) memcpy(out, row, (size_t)(w * pixelBytes));
        } else {
            for (x = 0; x < w; ++x)
                memcpy(out + (w - 1 - x) * pixelBytes, row + x * pixelBytes, (size_t)pixelBytes);
        }
        return;
    }
    /* The stored row is a column of the picture: 5 and 8 put it on the left, 6 and 7 on
     * the right; 5 and 6 run it downwards, 7 and 8 upwards. */
    {
        /* Example: orientation 6 with a source height of 100 puts source row 0 in shown column 99,
           with its pixel x on shown row x. */
        const int64_t shownX = dib->orientation == 5 || dib->orientation == 8 ? y : h - 1 - y;
        const int upwards = dib->orientation == 7 || dib->orientation == 8;
        for (x = 0; x < w; ++x) {
            uint8_t* out = ShownRow(dib, upwards ? w - 1 - x : x);
            if (dib->bits < 8)
                PutIndex(out, dib->bits, shownX, row[x]);
            else
                memcpy(out + shownX * pixelBytes, row + x * pixelBytes, (size_t)pixelBytes);
        }
    }
}

/* Only a 32-bit DIB whose alpha bytes are all 255 is narrowed; a single other value leaves it
   untouched. With gray set, only each pixel's first (blue) byte is kept. */
void SpiDibSettleAlpha(SpiDib* dib, int gray) {
    const int newBits = gray ? 8 : 24;
    const int newPixelBytes = newBits / 8;
    int64_t newRowBytes, i, y, x;
    if (dib->bits != 32 || !dib->alpha) return;
    for (y = 0; y < dib->height; ++y) {
        const uint8_t* row = dib->pixels + y * dib->rowBytes;
        for (x = 0; x < dib->width; ++x)
            if (row[4 * x + 3] != 255) return;
    }
    /* Every row moves towards the block's start: each byte is read before it is written. */
    newRowBytes = ((int64_t)dib->width * newBits + 31) / 32 * 4;
    for (y = 0; y < dib->height; ++y) {
        const uint8_t* in = dib->pixels + y * dib->rowBytes;
        uint8_t* out = dib->pixels + y * newRowBytes;
        for (i = 0; i < dib->width; ++i) {
            if (gray) {
                out[i] = in[4 * i];
            } else {
                out[3 * i] = in[4 * i];
                out[3 * i + 1] = in[4 * i + 1];
                out[3 * i + 2] = in[4 * i + 2];
            }
        }
        /* The new padding is zeroed, since it held old pixel bytes. */
        memset(out + dib->width * newPixelBytes, 0,
               (size_t)(newRowBytes - dib->width * newPixelBytes));
    }
    dib->bits = newBits;
    dib->rowBytes = newRowBytes;
    dib->alpha = 0;
    dib->colors = gray ? 256 : 0;
    if (gray) SpiDibGrayPalette(dib);
}

/* A 24-bit DIB whose every pixel has three equal bytes becomes 8 bits with a 256-step gray
   palette; any coloured pixel leaves it as it is. */
void SpiDibSettleGray(SpiDib* dib) {
    const int64_t newRowBytes = ((int64_t)dib->width * 8 + 31) / 32 * 4;
    int64_t x, y;
    if (dib->bits != 24) return;
    for (y = 0; y < dib->height; ++y) {
        const uint8_t* row = dib->pixels + y * dib->rowBytes;
        for (x = 0; x < dib->width; ++x)
            if (row[3 * x] != row[3 * x + 1] || row[3 * x] != row[3 * x + 2]) return;
    }
    /* Every row moves towards the block's start, as in SpiDibSettleAlpha. */
    for (y = 0; y < dib->height; ++y) {
        const uint8_t* in = dib->pixels + y * dib->rowBytes;
        uint8_t* out = dib->pixels + y * newRowBytes;
        for (x = 0; x < dib->width; ++x)
            out[x] = in[3 * x];
        memset(out + dib->width, 0, (size_t)(newRowBytes - dib->width));
    }
    dib->bits = 8;
    dib->rowBytes = newRowBytes;
    dib->colors = 256;
    SpiDibGrayPalette(dib);
}

/* Writes little-endian, as the DIB header's fields are stored. */
static void PutLe32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

/* Builds the 40-byte info header and its palette in a new block; fields it does not write, such as
   compression and resolution, stay 0 from LPTR. On success both handles pass to the caller. If the
   header block cannot be had, the DIB is freed as well. */
int32_t SpiDibHandOver(SpiDib* dib, HLOCAL* info, HLOCAL* bits, SPI_TRANSPARENCY* transparency) {
    const int64_t imageBytes = dib->rowBytes * dib->height;
    HLOCAL infoHandle = LocalAlloc(LPTR, DIB_HEADER + 4 * (size_t)dib->colors);
    uint8_t* header = infoHandle != NULL ? (uint8_t*)LocalLock(infoHandle) : NULL;
    if (header == NULL) {
        LocalFree(infoHandle);
        SpiDibFree(dib);
        return SPI_NO_MEMORY;
    }
    PutLe32(header, DIB_HEADER);
    PutLe32(header + 4, (uint32_t)dib->width);
    PutLe32(header + 8, (uint32_t)dib->height); /* positive: bottom-up rows */
    /* Planes is a 16-bit field at offset 12 and the bit count another at 14; their high bytes stay
       0. */
    header[12] = 1;                             /* planes */
    header[14] = (uint8_t)dib->bits;
    PutLe32(header + 20, (uint32_t)imageBytes);
    PutLe32(header + 32, (uint32_t)dib->colors);
    if (dib->colors > 0) memcpy(header + DIB_HEADER, dib->palette, 4 * (size_t)dib->colors);
    LocalUnlock(infoHandle);
    LocalUnlock(dib->bitsHandle);
    /* The host's record may be older (shorter) than ours: nothing is written past it. */
    if (transparency != NULL && transparency->size >= offsetof(SPI_TRANSPARENCY, kind) + 4)
        transparency->kind = dib->alpha ? SPI_TRANSPARENCY_ALPHA : SPI_TRANSPARENCY_NONE;
    *info = infoHandle;
    *bits = dib->bitsHandle;
    /* Clearing these means a later SpiDibFree leaves the handed-over block alone. */
    dib->bitsHandle = NULL;
    dib->pixels = NULL;
    return SPI_ALL_RIGHT;
}

void SpiDibFree(SpiDib* dib) {
    if (dib->bitsHandle != NULL) {
        /* Unlocks only a block that was locked. A second call finds NULL and does nothing. */
        if (dib->pixels != NULL) LocalUnlock(dib->bitsHandle);
        LocalFree(dib->bitsHandle);
    }
    dib->bitsHandle = NULL;
    dib->pixels = NULL;
}

/* Each colour is the light its opposite ink lets through, scaled by the black's light with
   SpiMul255: blue from yellow, green from magenta and red from cyan. Example: with no ink at all,
   each channel gets 255 * 255 scaled, the full light. */
void SpiCmykToBgr(const uint8_t* cmyk, uint8_t* bgr, int32_t count, int inverted) {
    int32_t i;
    for (i = 0; i < count; ++i) {
        const uint8_t* in = cmyk + 4 * i;
        /* The light each ink lets through: 255 - ink, which is what an inverted file holds. */
        const uint32_t c = inverted ? in[0] : 255u - in[0];
        const uint32_t m = inverted ? in[1] : 255u - in[1];
        const uint32_t y = inverted ? in[2] : 255u - in[2];
        const uint32_t k = inverted ? in[3] : 255u - in[3];
        bgr[3 * i] = SpiMul255(y, k);
        bgr[3 * i + 1] = SpiMul255(m, k);
        bgr[3 * i + 2] = SpiMul255(c, k);
    }
}

int64_t SpiDeepBytes(int32_t sourceWidth, int32_t sourceHeight, int channels) {
    if (sourceWidth <= 0 || sourceHeight <= 0 || channels <= 0) return 0;
    /* Two bytes per sample; overflow gives INT64_MAX, which SpiDeepCreate then rejects. */
    if ((int64_t)sourceWidth * channels * 2 > INT64_MAX / sourceHeight) return INT64_MAX;
    return (int64_t)sourceWidth * sourceHeight * channels * 2;
}

int32_t SpiDeepCreate(SpiDeep* deep, int32_t sourceWidth, int32_t sourceHeight, int orientation,
                      int channels, int bits) {
    const int64_t bytes = SpiDeepBytes(sourceWidth, sourceHeight, channels);
    memset(deep, 0, sizeof *deep);
    /* Accepts 1 to 4 channels at 9 to 16 bits. The struct is zeroed first, so a failed create
       leaves nothing to free. */
    if (bytes <= 0 || channels > 4 || bits < 9 || bits > 16) return SPI_OUT_OF_ORDER;
    /* Twice the largest DIB: the most a host takes. */
    if (bytes > 2 * (int64_t)MAX_DIB_BYTES || (uint64_t)bytes > SIZE_MAX) return SPI_NO_MEMORY;
    orientation = ValidOrientation(orientation);
    deep->sourceWidth = sourceWidth;
    deep->sourceHeight = sourceHeight;
    deep->orientation = orientation;
    deep->width = SpiOrientationSwapsAxes(orientation) ? sourceHeight : sourceWidth;
    deep->height = SpiOrientationSwapsAxes(orientation) ? sourceWidth : sourceHeight;
    deep->channels = channels;
    deep->bits = bits;
    /* Zeroed memory, as for the DIB. */
    deep->handle = LocalAlloc(LPTR, (size_t)bytes);
    deep->samples = deep->handle != NULL ? (uint16_t*)LocalLock(deep->handle) : NULL;
    if (deep->samples == NULL) {
        SpiDeepFree(deep);
        return SPI_NO_MEMORY;
    }
    return SPI_ALL_RIGHT;
}

/* The samples of shown pixel (x, y): rows top-down, unlike the DIB's. */
static uint16_t* DeepPixel(const SpiDeep* deep, int64_t x, int64_t y) {
    return deep->samples + (y * deep->width + x) * deep->channels;
}

/* The row holds each source pixel's channel samples side by side; orientations are laid out as in
   SpiDibPutRow. */
void SpiDeepPutRow(SpiDeep* deep, int32_t sourceY, const uint16_t* row) {
    const int64_t w = deep->sourceWidth, h = deep->sourceHeight, y = sourceY;
    const size_t pixelBytes = (size_t)deep->channels * 2;
    const int o = deep->orientation;
    int64_t x;
    if (deep->samples == NULL || sourceY < 0 || sourceY >= deep->sourceHeight) return;
    if (!SpiOrientationSwapsAxes(o)) {
        /* The stored row is a row of the picture, read forwards or backwards. */
        const int64_t shownY = o <= 2 ? y : h - 1 - y;
        /* Orientations 1 and 4 keep the left-to-right order, so the row copies whole. */
        if (o == 1 || o == 4) {
            memcpy(DeepPixel(deep, 0, shownY), row, (size_t)w * pixelBytes);
            return;
        }
        for (x = 0; x < w; ++x)
            memcpy(DeepPixel(deep, w - 1 - x, shownY), row + x * deep->channels, pixelBytes);
        return;
    }
    /* The stored row is a column of the picture: 5 and 8 put it on the left, 6 and 7 on
     * the right; 5 and 6 run it downwards, 7 and 8 upwards. */
    {
        const int64_t shownX = o == 5 || o == 8 ? y : h - 1 - y;
        const int upwards = o == 7 || o == 8;
        for (x = 0; x < w; ++x)
            memcpy(DeepPixel(deep, shownX, upwards ? w - 1 - x : x), row + x * deep->channels,
                   pixelBytes);
    }
}

/* Drops an alpha channel that is at its full value everywhere, and folds three equal colour
   samples into one when grayDib is set. The scan stops once both have been disproved; when neither
   holds, nothing changes. */
void SpiDeepSettle(SpiDeep* deep, int grayDib) {
    const int64_t pixels = (int64_t)deep->width * deep->height;
    /* Example: 12 bits give a full value of 4095. */
    const uint16_t top = (uint16_t)((1u << deep->bits) - 1);
    const int alpha = deep->channels == 2 || deep->channels == 4;
    int opaque = alpha, gray = grayDib && deep->channels >= 3;
    int64_t i;
    int c, from = deep->channels, to;
    if (deep->samples == NULL) return;
    for (i = 0; i < pixels && (opaque || gray); ++i) {
        const uint16_t* p = deep->samples + i * from;
        if (alpha && p[from - 1] != top) opaque = 0;
        if (from >= 3 && (p[0] != p[1] || p[0] != p[2])) gray = 0;
    }
    if (!opaque && !gray) return;
    /* Example: gray opaque RGBA ends with 1 channel, gray RGBA with real alpha with 2, and
       coloured opaque RGBA with 3. */
    to = (gray ? 1 : from >= 3 ? 3 : 1) + (alpha && !opaque ? 1 : 0);
    /* In place: each pixel moves to an address at or before its own. */
    for (i = 0; i < pixels; ++i) {
        const uint16_t* p = deep->samples + i * from;
        uint16_t* q = deep->samples + i * to;
        /* The samples go to kept first because, for pixel 0, q and p are the same address. */
        uint16_t kept[4];
        int n = 0;
        kept[n++] = p[0];
        if (!gray && from >= 3) {
            kept[n++] = p[1];
            kept[n++] = p[2];
        }
        if (alpha && !opaque) kept[n++] = p[from - 1];
        for (c = 0; c < n; ++c)
            q[c] = kept[c];
    }
    /* The block keeps its old size; SpiExtrasHandOver sees the difference and copies. */
    deep->channels = to;
}

/* A new block holding the samples as they are now, unlocked; NULL when it cannot be had. */
static HLOCAL CopyDeep(const SpiDeep* deep) {
    /* Sized for the channels held now, which after settling may be fewer than the block has room
       for. */
    const size_t bytes = (size_t)SpiDeepBytes(deep->width, deep->height, deep->channels);
    HLOCAL block = LocalAlloc(LMEM_FIXED, bytes);
    void* address = block != NULL ? LocalLock(block) : NULL;
    if (address == NULL) {
        LocalFree(block);
        return NULL;
    }
    memcpy(address, deep->samples, bytes);
    LocalUnlock(block);
    return block;
}

void SpiDeepFree(SpiDeep* deep) {
    if (deep->handle != NULL) {
        LocalUnlock(deep->handle);
        LocalFree(deep->handle);
    }
    /* Zeroing means a repeated call does nothing. */
    memset(deep, 0, sizeof *deep);
}

void SpiExtrasBegin(SpiExtras* extras, const SPI_TRANSPARENCY* record) {
    memset(extras, 0, sizeof *extras);
    /* The flags record whether the host's record has the colour and deepSamples fields, as
       SPI_RECORD_HAS judges. */
    extras->wanted = SPI_RECORD_HAS(record, colour);
    extras->deepWanted = SPI_RECORD_HAS(record, deepSamples);
}

int32_t SpiExtrasPut(HLOCAL* slot, const void* data, size_t size) {
    HLOCAL block;
    void* address;
    /* Empty data, or data over SPI_MAX_EXTRA_BYTES, is dropped and success is still returned. */
    if (size == 0 || size > SPI_MAX_EXTRA_BYTES) return SPI_ALL_RIGHT;
    block = LocalAlloc(LMEM_FIXED, size);
    address = block != NULL ? LocalLock(block) : NULL;
    if (address == NULL) {
        LocalFree(block);
        return SPI_NO_MEMORY;
    }
    memcpy(address, data, size);
    LocalUnlock(block);
    /* The slot's old block is freed only after the copy succeeds, so a failure leaves the slot as
       it was. */
    LocalFree(*slot);
    *slot = block;
    return SPI_ALL_RIGHT;
}

void SpiExtrasSetCodePoints(SpiExtras* extras, int primaries, int transfer, int matrix,
                            int fullRange) {
    extras->colour |= SPI_COLOUR_CODE_POINTS;
    extras->primaries = (uint8_t)primaries;
    extras->transfer = (uint8_t)transfer;
    extras->matrix = (uint8_t)matrix;
    /* Stored as 0 or 1; the other values are cut to a byte. */
    extras->fullRange = (uint8_t)(fullRange != 0);
}

/* Moves one block into its record field, when the record has it; frees it otherwise. */
static void HandBlock(HLOCAL* block, HLOCAL* field) {
    /* Either way the block is cleared, so the extras no longer own it. */
    if (field != NULL)
        *field = *block;
    else
        LocalFree(*block);
    *block = NULL;
}

void SpiExtrasHandOver(SpiExtras* extras, SPI_TRANSPARENCY* record) {
    SPI_PICTURE_EX* ex = (SPI_PICTURE_EX*)record;
    /* Each item lands only in fields the host's record has; the colour fields go together, tested
       through renderingIntent. */
    if (SPI_RECORD_HAS(record, renderingIntent)) {
        ex->colour = extras->colour;
        ex->colourPrimaries = extras->primaries;
        ex->transferCharacteristics = extras->transfer;
        ex->matrixCoefficients = extras->matrix;
        ex->videoFullRange = extras->fullRange;
        ex->renderingIntent = extras->intent;
    }
    HandBlock(&extras->icc, SPI_RECORD_HAS(record, iccProfile) ? &ex->iccProfile : NULL);
    HandBlock(&extras->exif, SPI_RECORD_HAS(record, exif) ? &ex->exif : NULL);
    HandBlock(&extras->xmp, SPI_RECORD_HAS(record, xmp) ? &ex->xmp : NULL);
    if (extras->deep.handle != NULL && SPI_RECORD_HAS(record, deepSamples)) {
        SpiDeep* deep = &extras->deep;
        /* The block holds exactly the samples kept: a settled picture moves into a smaller
         * one. One that cannot be had leaves the host the DIB alone. */
        if ((size_t)SpiDeepBytes(deep->width, deep->height, deep->channels) ==
            LocalSize(deep->handle)) {
            /* Unlocked first, since the host receives a plain handle. */
            LocalUnlock(deep->handle);
            ex->deepSamples = deep->handle;
            deep->handle = NULL;
        } else {
            ex->deepSamples = CopyDeep(deep);
        }
        /* Channels and bits are set only when a block was delivered. */
        if (ex->deepSamples != NULL) {
            ex->deepChannels = (uint32_t)deep->channels;
            ex->deepBits = (uint32_t)deep->bits;
        }
    }
    /* Frees the deep block if it was copied or not wanted, then empties the extras. */
    SpiDeepFree(&extras->deep);
    memset(extras, 0, sizeof *extras);
}

void SpiExtrasFree(SpiExtras* extras) {
    LocalFree(extras->icc);
    LocalFree(extras->exif);
    LocalFree(extras->xmp);
    SpiDeepFree(&extras->deep);
    memset(extras, 0, sizeof *extras);
}

uint32_t SpiIccColourSpace(const uint8_t* profile, size_t size) {
    /* An ICC header is 128 bytes, and bytes 16 to 19 hold the data colour space signature,
       big-endian; a shorter profile gives 0. */
    return profile != NULL && size >= 128 ? SpiBe32(profile + 16) : 0;
}

int32_t SpiHandOver(int32_t result, SpiDib* dib, SpiExtras* extras, HLOCAL* info, HLOCAL* bits,
                    SPI_TRANSPARENCY* record) {
    /* Settled before the DIB hand-over, and folded to gray only when the DIB is 8 bits or less. */
    if (result == SPI_ALL_RIGHT) {
        SpiDeepSettle(&extras->deep, dib->bits <= 8);
        result = SpiDibHandOver(dib, info, bits, record);
    } else
        SpiDibFree(dib);
    /* The extras are handed over only when the DIB was; otherwise both are freed, so the caller
       ends up owning nothing here either way. */
    if (result == SPI_ALL_RIGHT)
        SpiExtrasHandOver(extras, record);
    else
        SpiExtrasFree(extras);
    return result;
}
