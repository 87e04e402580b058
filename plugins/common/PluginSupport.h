/* What our picture plug-ins share: the GetPluginInfo texts, the DIB they hand back (built
 * in the order a decoder delivers rows, turned the way the picture is meant to be seen),
 * progress reports that can stop a decode, and the memory rule for untrusted files.
 *
 * A plug-in decodes its file's rows in stored order and puts each one with SpiDibPutRow
 * (or straight into SpiDibDirectRow when the row lands unchanged in the DIB); the DIB is
 * bottom-up, as plain DIBs are, and its info block is written when the picture is handed
 * over, so that a 32-bit picture whose alpha turns out all opaque can still become the
 * 24-bit (or 8-bit gray) picture it really is.
 */
#ifndef PELLORIA_PLUGIN_SUPPORT_H
#define PELLORIA_PLUGIN_SUPPORT_H

#include "spi/SusiePlugin.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Texts ---- */

/* GetPluginInfo's answer for one text: copies it into buf (cut to buflen - 1 bytes) and
 * returns its length; 0 for a NULL text or no buffer. */
int32_t SpiCopyInfoText(const char* text, char* buf, int32_t buflen);

/* GetPluginInfo's answer from the plug-in's `count` texts in their order (the API version,
 * the description, then pattern and format name pairs): text `infono`, or 0 past them. */
int32_t SpiPluginInfo(const char* const* texts, int32_t count, int32_t infono, char* buf,
                      int32_t buflen);

/* ---- The memory rule ----
 * The host's rule on picture sizes (README, "Picture sizes"): a file whose picture data is
 * N bytes gets no picture memory beyond what its format can expand N bytes to, plus
 * SPI_MEMORY_ALLOWANCE; the environment variable PELLORIA_MAX_PIXELS (a whole number above
 * 0) caps the pixels of any picture. N counts only the bytes that can carry the picture
 * the plug-in delivers (its coded data, each byte once), not headers, metadata, unknown
 * chunks, padding or other pictures: bytes that decode to nothing must buy no memory. Both
 * refusals are SPI_NO_MEMORY, before anything is allocated. */
#define SPI_MEMORY_ALLOWANCE ((int64_t)64 << 20)

/* Deflate's bound (about 1032 bytes from one), which real pictures never come near in the
 * coders that set no hard limit of their own but work like it (LZW, WebP's). */
#define SPI_DEFLATE_EXPANSION 1032

/* The expansion of entropy coders that set no hard limit of their own and that real
 * pictures can drive further (single-symbol codes, fax and JBIG codes): no real picture
 * comes near it, while a forged header claiming gigapixels from a few bytes is refused. */
#define SPI_PLAUSIBLE_EXPANSION 4096

/* SPI_ALL_RIGHT when a picture of width × height pixels, whose decode needs memoryBytes,
 * may be decoded from dataBytes of picture data in a format that expands each byte to at
 * most `expansion` bytes, within PELLORIA_MAX_PIXELS, and its DIB of dibBytes within the
 * largest a host takes; SPI_NO_MEMORY otherwise. */
int32_t SpiCheckPicture(int64_t width, int64_t height, int64_t memoryBytes, int64_t dibBytes,
                        int64_t dataBytes, int64_t expansion);

/* A part of a file: its bytes from `start` up to `end`. */
typedef struct SpiRange {
    uint64_t start, end;
} SpiRange;

/* The bytes that the ranges cover together, each byte once however many ranges hold it
 * (a file can point many parts of its picture at the same bytes); sorts the ranges. */
int64_t SpiCoveredBytes(SpiRange* ranges, size_t count);

/* The pixel cap of PELLORIA_MAX_PIXELS; 0 (no cap) when unset or not a whole number above 0. */
int64_t SpiMaxPixels(void);

/* ---- Progress ----
 * About a hundred reports per picture whatever its height, always the first (0) and the
 * last (total), never going back. */
typedef struct SpiProgress {
    SPI_PROGRESS callback; /* may be NULL */
    intptr_t context;
    int32_t total;
    int32_t reported;
} SpiProgress;

/* Starts at 0 of total; nonzero when the host asks to stop. */
int SpiProgressBegin(SpiProgress* progress, SPI_PROGRESS callback, intptr_t context, int32_t total);
/* Reports `done` (clamped to 0..total) when it moved on far enough; nonzero to stop. */
int SpiProgressStep(SpiProgress* progress, int32_t done);

/* ---- Orientation ----
 * The values of the EXIF and TIFF orientation tag: where the stored picture's first row
 * and first column are meant to be seen. 1 top/left (as stored), 2 top/right, 3 bottom/
 * right, 4 bottom/left, 5 left/top, 6 right/top, 7 right/bottom, 8 left/bottom. 5 to 8
 * swap width and height. Anything else is taken as 1. */
int SpiOrientationSwapsAxes(int orientation);

/* ---- The DIB ---- */
typedef struct SpiDib {
    int32_t width, height;             /* as delivered, after the orientation */
    int32_t sourceWidth, sourceHeight; /* as stored in the file */
    int orientation;
    int bits;   /* 1, 4, 8, 24 or 32 */
    int colors; /* colour-table entries (bits <= 8) */
    int64_t rowBytes;
    uint8_t palette[256][4]; /* blue, green, red, 0 */
    HLOCAL bitsHandle;
    uint8_t* pixels; /* the bits block, locked */
    int alpha;       /* 32-bit: the fourth byte is alpha */
} SpiDib;

/* The bytes of the DIB's rows for the stored size, orientation and depth (0 for an empty
 * picture), without allocating them. */
int64_t SpiDibBytes(int32_t sourceWidth, int32_t sourceHeight, int orientation, int bits);

/* Allocates the bits block (zeroed). SPI_NO_MEMORY when it cannot or a host could not
 * take it. The colour table is
 * set with SpiDibSetColor or SpiDibGrayPalette. */
int32_t SpiDibCreate(SpiDib* dib, int32_t sourceWidth, int32_t sourceHeight, int orientation,
                     int bits, int colors);
void SpiDibSetColor(SpiDib* dib, int index, uint8_t red, uint8_t green, uint8_t blue);
/* `colors` evenly spaced grays from black to white. */
void SpiDibGrayPalette(SpiDib* dib);

/* The DIB row that stored row `sourceY` is, left to right as stored, or NULL when the
 * orientation moves its pixels elsewhere (or the DIB packs pixels below a byte). */
uint8_t* SpiDibDirectRow(const SpiDib* dib, int32_t sourceY);

/* Puts stored row `sourceY` where the orientation takes it. `row` holds sourceWidth
 * pixels: one index byte each for a palette DIB, blue-green-red (and alpha) for 24 (32)
 * bits. A row that SpiDibDirectRow gave is already in place and needs no call. */
void SpiDibPutRow(SpiDib* dib, int32_t sourceY, const uint8_t* row);

/* For a 32-bit DIB filled with alpha: when every alpha byte is 255 the picture becomes
 * 24-bit, or an 8-bit gray palette when `gray` says its colour bytes are equal. */
void SpiDibSettleAlpha(SpiDib* dib, int gray);

/* For a 24-bit DIB: when every pixel is gray (blue = green = red) the picture becomes an
 * 8-bit gray palette. For decoders that cannot tell a monochrome picture in advance. */
void SpiDibSettleGray(SpiDib* dib);

/* Writes the info block and hands both blocks over (unlocked); the DIB is then empty.
 * Says in `transparency` (when not NULL) whether the fourth byte is alpha.
 * SPI_NO_MEMORY when the info block cannot be allocated (the DIB is then freed). */
int32_t SpiDibHandOver(SpiDib* dib, HLOCAL* info, HLOCAL* bits, SPI_TRANSPARENCY* transparency);
void SpiDibFree(SpiDib* dib);

/* ---- Colour and metadata: the record's second part ----
 * What a plug-in gathers while it decodes, for the fields of SPI_PICTURE_EX that the host's
 * record has room for: the blocks (ICC profile, EXIF, XMP) as LocalAlloc copies and the
 * colour fields. Handed over with the picture, freed with a failure. */
/* ---- Deep samples: the record's third part ----
 * A picture's samples of more than 8 bits as the host takes them beside the DIB: 16-bit
 * samples of `bits` significant bits, `channels` a pixel (1 gray, 2 gray and alpha, 3 RGB,
 * 4 RGBA), rows as the picture is shown (turned by the orientation as the DIB is). A
 * plug-in fills them row by row in stored order with SpiDeepPutRow, beside the DIB. */
typedef struct SpiDeep {
    int32_t width, height;             /* as delivered, after the orientation */
    int32_t sourceWidth, sourceHeight; /* as stored in the file */
    int orientation;
    int channels;
    int bits;
    HLOCAL handle;
    uint16_t* samples; /* the block, locked */
} SpiDeep;
/* The bytes of the samples of a picture of that stored size; 0 for an empty one. */
int64_t SpiDeepBytes(int32_t sourceWidth, int32_t sourceHeight, int channels);
/* Allocates the block (zeroed). SPI_NO_MEMORY when it cannot; SPI_OUT_OF_ORDER for channels
 * or bits no host takes (bits must be 9 to 16). */
int32_t SpiDeepCreate(SpiDeep* deep, int32_t sourceWidth, int32_t sourceHeight, int orientation,
                      int channels, int bits);
/* Puts stored row `sourceY` (sourceWidth pixels, `channels` samples each, as stored) where
 * the orientation takes it. */
void SpiDeepPutRow(SpiDeep* deep, int32_t sourceY, const uint16_t* row);
/* When every alpha sample is the top of its range the alpha goes, as SpiDibSettleAlpha's does;
 * with `gray` (the DIB became a gray one), when every pixel's red, green and blue are equal
 * the picture becomes gray. SpiHandOver does this: the samples take the DIB's kind. */
void SpiDeepSettle(SpiDeep* deep, int gray);
void SpiDeepFree(SpiDeep* deep);

typedef struct SpiExtras {
    int wanted;     /* the host's record holds at least the colour fields */
    int deepWanted; /* it holds the deep samples too */
    HLOCAL icc, exif, xmp;
    uint32_t colour; /* SPI_COLOUR_* */
    uint8_t primaries, transfer, matrix, fullRange, intent;
    SpiDeep deep; /* filled by the plug-in when deepWanted and the picture has them */
} SpiExtras;

/* Empty, and wanted when `record` (GetPictureEx's, NULL for GetPicture) has room. */
void SpiExtrasBegin(SpiExtras* extras, const SPI_TRANSPARENCY* record);

/* A block holding a copy of the `size` bytes at `data` in *slot, replacing any there. Nothing
 * for no bytes or more than SPI_MAX_EXTRA_BYTES; SPI_NO_MEMORY when it cannot be had. */
int32_t SpiExtrasPut(HLOCAL* slot, const void* data, size_t size);

/* Code points said as the file states them (H.273). */
void SpiExtrasSetCodePoints(SpiExtras* extras, int primaries, int transfer, int matrix,
                            int fullRange);

/* Moves what was gathered into the record, each field as far as the record's size covers it;
 * blocks it has no room for are freed. The extras are then empty. */
void SpiExtrasHandOver(SpiExtras* extras, SPI_TRANSPARENCY* record);
void SpiExtrasFree(SpiExtras* extras);

/* The end of a decode whose result is `result`: on success the DIB and the extras handed
 * over (SpiDibHandOver, SpiExtrasHandOver), otherwise both freed; the result. */
int32_t SpiHandOver(int32_t result, SpiDib* dib, SpiExtras* extras, HLOCAL* info, HLOCAL* bits,
                    SPI_TRANSPARENCY* record);

/* The big-endian 32-bit number at p. */
static inline uint32_t SpiBe32(const uint8_t* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

/* The data colour space of an ICC profile (bytes 16 to 19 of its header, as 'CMYK'); 0 when
 * `size` cannot hold a header. */
uint32_t SpiIccColourSpace(const uint8_t* profile, size_t size);

/* ---- The picture exports ----
 * GetPicture is GetPictureEx without the transparency record, and both refuse missing
 * handle pointers and clear them before anything else. A plug-in writes its decode once,
 * as
 *     static int32_t Decode(const void* buf, int32_t len, int32_t flag, HLOCAL* pHBInfo,
 *                           HLOCAL* pHBm, SPI_PROGRESS progress, intptr_t context,
 *                           SPI_TRANSPARENCY* transparency);
 * which gets both handle pointers cleared and a transparency record that may be NULL, and
 * SPI_PICTURE_EXPORTS(Decode) after it, at file scope and without a semicolon, defines
 * both exports over it. */
#define SPI_PICTURE_EXPORTS(decode)                                                                \
    SPI_EXPORT int32_t GetPictureEx(const void* buf, int32_t len, int32_t flag, HLOCAL* pHBInfo,   \
                                    HLOCAL* pHBm, SPI_PROGRESS progress, intptr_t context,         \
                                    SPI_TRANSPARENCY* transparency) {                              \
        if (pHBInfo == NULL || pHBm == NULL) return SPI_OTHER_ERROR;                               \
        *pHBInfo = NULL;                                                                           \
        *pHBm = NULL;                                                                              \
        return decode(buf, len, flag, pHBInfo, pHBm, progress, context, transparency);             \
    }                                                                                              \
    SPI_EXPORT int32_t GetPicture(const void* buf, int32_t len, int32_t flag, HLOCAL* pHBInfo,     \
                                  HLOCAL* pHBm, SPI_PROGRESS progress, intptr_t context) {         \
        return GetPictureEx(buf, len, flag, pHBInfo, pHBm, progress, context, NULL);               \
    }

/* ---- Samples ---- */

/* A 16-bit sample reduced to 8 bits, rounded. */
static inline uint8_t SpiRound16(uint32_t sample) {
    return (uint8_t)((sample * 255u + 32767u) / 65535u);
}

/* a × b / 255, rounded. */
static inline uint8_t SpiMul255(uint32_t a, uint32_t b) {
    return (uint8_t)((a * b + 127u) / 255u);
}

/* CMYK pixels (ink amounts, 255 full ink; `inverted` when stored as 255 - ink, as Adobe
 * applications write JPEG) to blue-green-red. */
void SpiCmykToBgr(const uint8_t* cmyk, uint8_t* bgr, int32_t count, int inverted);

#ifdef __cplusplus
}
#endif

#endif /* PELLORIA_PLUGIN_SUPPORT_H */
