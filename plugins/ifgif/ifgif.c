/* ifgif.spi: a picture plug-in ("00IN") that reads GIF files (GIF87a and GIF89a) with giflib.
 *
 * It delivers the first frame on the logical screen: a bottom-up DIB of 1, 4 or 8 bits per
 * pixel, whichever holds the frame's colour table (the local one, else the global one),
 * with that table as its colours. Where the frame does not cover the screen, the screen's
 * background index shows; what lies outside the screen is cut off, as the GIF format
 * says. The rows are decoded one at a time into the DIB (in the pass order of an interlaced
 * frame), so the only large block is the DIB itself.
 *
 * GetPictureEx delivers the same picture and says which entry of its colour table the
 * frame's graphic control block makes transparent.
 *
 * GetFrameInfo and GetFrame hand over an animation's frames as the file stores them: each
 * frame its own rectangle (cut to the screen, as the format says), its own colour table and
 * transparent index, its delay and disposal; the host composes them. Counting the frames
 * reads past their image data without decoding it.
 *
 * Malformed data ends in a Susie error code: SPI_NOT_SUPPORT for what is no GIF,
 * SPI_OUT_OF_ORDER for a broken or truncated one, SPI_NO_MEMORY when the picture is too
 * large to hold or larger than the frame's image data can fill (the memory rule of
 * PluginSupport.h).
 */
#include "plugins/common/PluginSupport.h"

#include <gif_lib.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define IFGIF_TEXT(x) #x
#define IFGIF_VERSION(major, minor, release)                                                       \
    IFGIF_TEXT(major) "." IFGIF_TEXT(minor) "." IFGIF_TEXT(release)

static const char* const kPluginInfo[] = {
    "00IN",
    /* The library's version as built against: giflib tells no other. */
    "GIF reader for Pelloria, over giflib " IFGIF_VERSION(GIFLIB_MAJOR, GIFLIB_MINOR,
                                                          GIFLIB_RELEASE),
    "*.gif",
    "GIF image",
};

/* LZW gives at most 4096 pixels for each 12-bit code: 8 × 4096 / 12 pixels (bytes of an
 * 8-bit DIB) per byte of the file. */
#define LZW_EXPANSION (8 * 4096 / 12)

/* The picture as delivered. */
typedef struct {
    int32_t width, height; /* the canvas: the logical screen */
    int bits;              /* 1, 4 or 8 */
    int colors;            /* entries of the colour table */
    int background;        /* the screen's background index, 0 when outside the table */
} Layout;

typedef struct {
    const GifByteType* data;
    size_t size;
    size_t position;
} MemoryReader;

static int ReadMemory(GifFileType* gif, GifByteType* out, int count) {
    MemoryReader* reader = (MemoryReader*)gif->UserData;
    size_t n = count > 0 ? (size_t)count : 0;
    if (n > reader->size - reader->position) n = reader->size - reader->position;
    memcpy(out, reader->data + reader->position, n);
    reader->position += n;
    return (int)n;
}

static int HasSignature(const void* data) {
    return memcmp(data, GIF87_STAMP, 6) == 0 || memcmp(data, GIF89_STAMP, 6) == 0;
}

static int32_t ErrorCode(int gifError) {
    switch (gifError) {
    case D_GIF_ERR_NOT_ENOUGH_MEM:
        return SPI_NO_MEMORY;
    case D_GIF_ERR_NOT_GIF_FILE:
        return SPI_NOT_SUPPORT;
    default:
        return SPI_OUT_OF_ORDER;
    }
}

static void CloseGif(GifFileType* gif) {
    int error;
    if (gif != NULL) DGifCloseFile(gif, &error);
}

/* Opens the memory image and reads up to the first frame's descriptor. `transparent`
 * receives the transparent index of the frame's graphic control block, or
 * NO_TRANSPARENT_COLOR. */
static int32_t OpenFirstFrame(const void* buf, int32_t len, int32_t flag, MemoryReader* reader,
                              GifFileType** result, int* transparent) {
    GifFileType* gif;
    int error = 0;
    *result = NULL;
    *transparent = NO_TRANSPARENT_COLOR;
    if ((flag & 7) != SPI_INPUT_MEMORY) return SPI_NO_FUNCTION;
    if (buf == NULL || len < 6 || !HasSignature(buf)) return SPI_NOT_SUPPORT;
    reader->data = (const GifByteType*)buf;
    reader->size = (size_t)len;
    reader->position = 0;
    gif = DGifOpen(reader, ReadMemory, &error);
    if (gif == NULL) return ErrorCode(error);
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) == GIF_ERROR) break;
            *result = gif;
            return SPI_ALL_RIGHT;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType* block = NULL;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) break;
            /* A control block belongs to the next picture: the frame, unless plain text
             * comes between them. */
            if (code == GRAPHICS_EXT_FUNC_CODE && block != NULL) {
                GraphicsControlBlock control;
                if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
                    *transparent = control.TransparentColor;
            } else if (code == PLAINTEXT_EXT_FUNC_CODE) {
                *transparent = NO_TRANSPARENT_COLOR;
            }
            while (block != NULL)
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) goto failed;
            continue;
        }
        /* The trailer before any frame: a GIF without a picture. */
        gif->Error = D_GIF_ERR_NO_IMAG_DSCR;
        break;
    }
failed:
    error = gif->Error;
    CloseGif(gif);
    return ErrorCode(error);
}

/* The frame's colour table: the local one, else the global one; NULL when the file has
 * neither, which is read as a grey ramp. */
static const ColorMapObject* FrameColors(const GifFileType* gif) {
    return gif->Image.ColorMap != NULL ? gif->Image.ColorMap : gif->SColorMap;
}

/* The bytes of the frame's image data, from the reader's place (just past the code size
 * that starts it) through its last sub-block, as far as the file goes: what the picture
 * is decoded from. Comments, other extensions and later frames carry none of it. */
static int64_t FrameDataBytes(const MemoryReader* reader) {
    size_t at = reader->position;
    while (at < reader->size) {
        const size_t length = reader->data[at];
        at += 1 + length;
        if (length == 0) break;
    }
    if (at > reader->size) at = reader->size;
    return (int64_t)(at - reader->position) + 1;
}

static int32_t MakeLayout(const GifFileType* gif, const MemoryReader* reader, Layout* layout) {
    const GifImageDesc* frame = &gif->Image;
    const ColorMapObject* map = FrameColors(gif);
    int64_t width = gif->SWidth, height = gif->SHeight, imageBytes;
    int32_t result;
    /* A screen of no size, which some writers leave, takes the frame's right and bottom
     * edges; any other screen is the picture, and the frame is clipped to it. */
    if (width <= 0 || height <= 0) {
        width = (int64_t)frame->Left + frame->Width;
        height = (int64_t)frame->Top + frame->Height;
    }
    if (width <= 0 || height <= 0) return SPI_OUT_OF_ORDER;
    layout->colors = map != NULL ? map->ColorCount : 256;
    if (layout->colors < 1 || layout->colors > 256) return SPI_OUT_OF_ORDER;
    layout->bits = layout->colors <= 2 ? 1 : layout->colors <= 16 ? 4 : 8;
    /* The sides are giflib's 16-bit values, or sums of two: the size fits 32 bits. */
    imageBytes = SpiDibBytes((int32_t)width, (int32_t)height, 1, layout->bits);
    result = SpiCheckPicture(width, height, imageBytes, imageBytes, FrameDataBytes(reader),
                             LZW_EXPANSION);
    if (result != SPI_ALL_RIGHT) return result;
    layout->width = (int32_t)width;
    layout->height = (int32_t)height;
    layout->background = gif->SBackGroundColor >= 0 && gif->SBackGroundColor < layout->colors
                             ? gif->SBackGroundColor
                             : 0;
    return SPI_ALL_RIGHT;
}

static void SetColors(SpiDib* dib, const ColorMapObject* map) {
    int i;
    for (i = 0; i < dib->colors; ++i) {
        if (map != NULL)
            SpiDibSetColor(dib, i, map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue);
        else
            SpiDibSetColor(dib, i, (uint8_t)i, (uint8_t)i, (uint8_t)i);
    }
}

/* Every row of the canvas in the background index, when the frame leaves some of it.
 * `row` is a canvas row of background indices. */
static void FillBackground(SpiDib* dib, const Layout* layout, const GifImageDesc* frame,
                           const uint8_t* row) {
    int32_t y;
    if (frame->Left == 0 && frame->Top == 0 && frame->Width >= layout->width &&
        frame->Height >= layout->height)
        return;
    if (layout->background == 0) return; /* the block starts zeroed */
    /* The rows are alike: the bottom one (the block's first), once packed, is copied to
     * the others. */
    SpiDibPutRow(dib, layout->height - 1, row);
    for (y = 1; y < layout->height; ++y)
        memcpy(dib->pixels + y * dib->rowBytes, dib->pixels, (size_t)dib->rowBytes);
}

static int32_t DecodeFrame(GifFileType* gif, const Layout* layout, SpiDib* dib,
                           SPI_PROGRESS callback, intptr_t context) {
    /* Rows of an interlaced frame arrive in four passes: every 8th row from row 0, every
     * 8th from row 4, every 4th from row 2, then every 2nd from row 1. */
    static const int32_t passStart[4] = {0, 4, 2, 1};
    static const int32_t passStep[4] = {8, 8, 4, 2};
    const GifImageDesc* frame = &gif->Image;
    const int passes = frame->Interlace ? 4 : 1;
    /* Columns of the frame that lie on the screen; rows below it are decoded and dropped. */
    const int32_t shown = frame->Left >= layout->width ? 0
                          : frame->Width < layout->width - frame->Left
                              ? frame->Width
                              : layout->width - frame->Left;
    SpiProgress progress;
    GifPixelType *line, *row;
    int32_t done = 0;
    int32_t result = SPI_ALL_RIGHT;
    int pass;

    /* A canvas row: the background, with the frame's pixels where it lies. */
    row = (GifPixelType*)malloc((size_t)layout->width);
    if (row == NULL) return SPI_NO_MEMORY;
    memset(row, layout->background, (size_t)layout->width);
    FillBackground(dib, layout, frame, row);
    if (SpiProgressBegin(&progress, callback, context, frame->Height))
        result = SPI_ABORT;
    else if (frame->Width <= 0 || frame->Height <= 0)
        result = SpiProgressStep(&progress, progress.total) ? SPI_ABORT : SPI_ALL_RIGHT;
    if (result != SPI_ALL_RIGHT || frame->Width <= 0 || frame->Height <= 0) {
        free(row);
        return result;
    }
    line = (GifPixelType*)malloc((size_t)frame->Width);
    if (line == NULL) {
        free(row);
        return SPI_NO_MEMORY;
    }
    for (pass = 0; pass < passes && result == SPI_ALL_RIGHT; ++pass) {
        const int32_t start = frame->Interlace ? passStart[pass] : 0;
        const int32_t step = frame->Interlace ? passStep[pass] : 1;
        int32_t y;
        for (y = start; y < frame->Height; y += step) {
            int32_t x;
            if (DGifGetLine(gif, line, frame->Width) == GIF_ERROR) {
                result = ErrorCode(gif->Error);
                break;
            }
            if ((int64_t)frame->Top + y < layout->height) {
                for (x = 0; x < shown; ++x)
                    row[frame->Left + x] = line[x] < layout->colors ? line[x] : 0;
                SpiDibPutRow(dib, frame->Top + y, row);
            }
            if (SpiProgressStep(&progress, ++done)) {
                result = SPI_ABORT;
                break;
            }
        }
    }
    free(line);
    free(row);
    return result;
}

SPI_EXPORT int32_t GetPluginInfo(int32_t infono, char* buf, int32_t buflen) {
    return SpiPluginInfo(kPluginInfo, sizeof kPluginInfo / sizeof kPluginInfo[0], infono, buf,
                         buflen);
}

SPI_EXPORT int32_t IsSupported(const char* filename, const void* data) {
    (void)filename;
    return data != NULL && HasSignature(data);
}

SPI_EXPORT int32_t GetPictureInfo(const void* buf, int32_t len, int32_t flag, PictureInfo* info) {
    MemoryReader reader;
    GifFileType* gif;
    Layout layout;
    int32_t result;
    int transparent;
    if (info == NULL) return SPI_OTHER_ERROR;
    result = OpenFirstFrame(buf, len, flag, &reader, &gif, &transparent);
    if (result != SPI_ALL_RIGHT) return result;
    result = MakeLayout(gif, &reader, &layout);
    CloseGif(gif);
    if (result != SPI_ALL_RIGHT) return result;
    memset(info, 0, sizeof *info);
    info->width = layout.width;
    info->height = layout.height;
    info->colorDepth = (int16_t)layout.bits;
    info->hInfo = NULL;
    return SPI_ALL_RIGHT;
}

/* The picture; a transparent index that names an entry of the colour table makes that
 * entry, and only it, fully transparent in GetPictureEx's record. */
static int32_t Decode(const void* buf, int32_t len, int32_t flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                      SPI_PROGRESS progress, intptr_t context, SPI_TRANSPARENCY* transparency) {
    MemoryReader reader;
    GifFileType* gif;
    Layout layout;
    SpiDib dib;
    int32_t result;
    int transparent;
    result = OpenFirstFrame(buf, len, flag, &reader, &gif, &transparent);
    if (result != SPI_ALL_RIGHT) return result;
    result = MakeLayout(gif, &reader, &layout);
    if (result == SPI_ALL_RIGHT)
        result = SpiDibCreate(&dib, layout.width, layout.height, 1, layout.bits, layout.colors);
    if (result != SPI_ALL_RIGHT) {
        CloseGif(gif);
        return result;
    }
    SetColors(&dib, FrameColors(gif));
    result = DecodeFrame(gif, &layout, &dib, progress, context);
    CloseGif(gif);
    if (result != SPI_ALL_RIGHT) {
        SpiDibFree(&dib);
        return result;
    }
    result = SpiDibHandOver(&dib, pHBInfo, pHBm, transparency);
    /* The record as the host knows it must hold the whole table; it says opaque so far. */
    if (result != SPI_ALL_RIGHT || transparency == NULL ||
        transparency->size < sizeof *transparency || transparent < 0 ||
        transparent >= layout.colors)
        return result;
    transparency->kind = SPI_TRANSPARENCY_PALETTE;
    transparency->count = (uint32_t)layout.colors;
    memset(transparency->paletteAlpha, 255, (size_t)layout.colors);
    transparency->paletteAlpha[transparent] = 0;
    return result;
}

SPI_PICTURE_EXPORTS(Decode)

/* ---- frames ---- */

/* What a walk through the file found: frames, the loop count of the NETSCAPE2.0 (or
 * ANIMEXTS1.0) block (-1 when there is none), and the graphic control block of the frame the
 * walk stopped at. */
typedef struct {
    int32_t frames;
    long loops;
    GraphicsControlBlock control;
} Walk;

/* Whether an application extension's first block names the looping extension. */
static int IsLoopBlock(const GifByteType* block) {
    return block != NULL && block[0] == 11 &&
           (memcmp(block + 1, "NETSCAPE2.0", 11) == 0 || memcmp(block + 1, "ANIMEXTS1.0", 11) == 0);
}

/* Skips the sub-blocks that start at `at`, through the empty one that ends them. */
static size_t SkipSubBlocks(const uint8_t* data, size_t size, size_t at) {
    while (at < size) {
        const size_t length = data[at];
        at += 1 + length;
        if (length == 0) break;
    }
    return at;
}

static void ClearControl(GraphicsControlBlock* control) {
    memset(control, 0, sizeof *control);
    control->TransparentColor = NO_TRANSPARENT_COLOR;
}

/* Walks the file's blocks from the end of the screen's colour table: to frame `index`, whose
 * descriptor (its ',') is at *descriptor, or, for a negative index, to the end, every frame
 * counted. The walk reads block lengths only, so that asking for each frame of a long
 * animation in turn costs a hop per block of the frames before it, never a decode. A file
 * cut short after some frames still holds those; what giflib makes of the frame itself is
 * for its decode to say. */
static int32_t WalkFrames(const uint8_t* data, size_t size, int32_t index, Walk* walk,
                          size_t* descriptor) {
    size_t at = 13;
    memset(walk, 0, sizeof *walk);
    walk->loops = -1;
    ClearControl(&walk->control);
    if (size < 13 || !HasSignature(data)) return SPI_NOT_SUPPORT;
    if (data[10] & 0x80) at += (size_t)3 << ((data[10] & 7) + 1);
    while (at < size) {
        const uint8_t kind = data[at];
        if (kind == 0x21 && at + 2 < size) {
            const uint8_t label = data[at + 1];
            const uint8_t* block = data + at + 2; /* the first sub-block */
            const size_t room = size - (at + 2);
            if (label == GRAPHICS_EXT_FUNC_CODE && room >= 5 && block[0] == 4) {
                if (DGifExtensionToGCB(4, block + 1, &walk->control) != GIF_OK)
                    ClearControl(&walk->control);
            } else if (label == PLAINTEXT_EXT_FUNC_CODE) {
                /* A control block belongs to the next picture: plain text, when it comes
                 * first. */
                walk->control.TransparentColor = NO_TRANSPARENT_COLOR;
            } else if (label == APPLICATION_EXT_FUNC_CODE && room >= 16 && IsLoopBlock(block) &&
                       block[12] >= 3 && block[13] == 1) {
                walk->loops = block[14] | (long)block[15] << 8;
            }
            at = SkipSubBlocks(data, size, at + 2);
        } else if (kind == 0x2C && at + 10 <= size) {
            const uint8_t flags = data[at + 9];
            if (walk->frames == index) {
                *descriptor = at;
                return SPI_ALL_RIGHT;
            }
            ++walk->frames;
            ClearControl(&walk->control);
            at += 10;
            if (flags & 0x80) at += (size_t)3 << ((flags & 7) + 1);
            at = SkipSubBlocks(data, size, at + 1); /* past the LZW code size */
        } else {
            break; /* the trailer, or what is no block */
        }
    }
    return index < 0 && walk->frames > 0 ? SPI_ALL_RIGHT : SPI_OUT_OF_ORDER;
}

/* giflib over the data, its screen read, then moved to the frame descriptor at `at` and the
 * descriptor read: the frame's image data comes next. */
static int32_t OpenAt(const void* buf, int32_t len, MemoryReader* reader, size_t at,
                      GifFileType** result) {
    GifRecordType type;
    int error = 0, failure;
    GifFileType* gif;
    reader->data = (const GifByteType*)buf;
    reader->size = (size_t)len;
    reader->position = 0;
    *result = NULL;
    gif = DGifOpen(reader, ReadMemory, &error);
    if (gif == NULL) return ErrorCode(error);
    reader->position = at;
    if (DGifGetRecordType(gif, &type) != GIF_ERROR && type == IMAGE_DESC_RECORD_TYPE &&
        DGifGetImageDesc(gif) != GIF_ERROR) {
        *result = gif;
        return SPI_ALL_RIGHT;
    }
    failure = gif->Error != 0 ? ErrorCode(gif->Error) : SPI_OUT_OF_ORDER;
    CloseGif(gif);
    return failure;
}

SPI_EXPORT int32_t GetFrameInfo(const void* buf, int32_t len, int32_t flag, SPI_FRAMES* frames) {
    MemoryReader reader;
    GifFileType* gif;
    Layout layout;
    Walk walk;
    size_t at = 0;
    int transparent;
    int32_t result;
    if (frames == NULL || frames->size < sizeof *frames) return SPI_OTHER_ERROR;
    /* The canvas is the picture's, as GetPicture delivers it. */
    result = OpenFirstFrame(buf, len, flag, &reader, &gif, &transparent);
    if (result != SPI_ALL_RIGHT) return result;
    result = MakeLayout(gif, &reader, &layout);
    CloseGif(gif);
    if (result != SPI_ALL_RIGHT) return result;
    result = WalkFrames((const uint8_t*)buf, (size_t)len, -1, &walk, &at);
    if (result != SPI_ALL_RIGHT) return result;
    frames->count = (uint32_t)walk.frames;
    /* No looping block: the animation plays once. A count of n repeats it n times after the
     * first, as the browsers that made the block read it; 0 is forever. */
    frames->plays = walk.loops < 0 ? 1u : walk.loops == 0 ? 0u : (uint32_t)walk.loops + 1u;
    frames->flags = 0;
    frames->width = layout.width;
    frames->height = layout.height;
    return SPI_ALL_RIGHT;
}

SPI_EXPORT int32_t GetFrame(const void* buf, int32_t len, int32_t flag, int32_t index,
                            HLOCAL* pHBInfo, HLOCAL* pHBm, SPI_PROGRESS progress,
                            intptr_t context, SPI_TRANSPARENCY* record, SPI_FRAME* frame) {
    MemoryReader reader;
    GifFileType* gif;
    Layout screen, own;
    Walk walk;
    SpiDib dib;
    int32_t result, left, top;
    int64_t width, height, imageBytes;
    size_t at = 0;
    int transparent, empty;
    if (pHBInfo == NULL || pHBm == NULL || frame == NULL || frame->size < sizeof *frame)
        return SPI_OTHER_ERROR;
    *pHBInfo = NULL;
    *pHBm = NULL;
    if (index < 0) return SPI_OUT_OF_ORDER;
    result = OpenFirstFrame(buf, len, flag, &reader, &gif, &transparent);
    if (result != SPI_ALL_RIGHT) return result;
    result = MakeLayout(gif, &reader, &screen);
    CloseGif(gif);
    if (result != SPI_ALL_RIGHT) return result;
    result = WalkFrames((const uint8_t*)buf, (size_t)len, index, &walk, &at);
    if (result != SPI_ALL_RIGHT) return result;
    /* giflib reads the screen again, then the frame from its descriptor on. */
    result = OpenAt(buf, len, &reader, at, &gif);
    if (result != SPI_ALL_RIGHT) return result;

    /* The frame's rectangle on the screen. One that lies wholly off it (or has no pixel)
     * shows nothing: it becomes a single transparent pixel that changes nothing. */
    left = gif->Image.Left;
    top = gif->Image.Top;
    width = left >= screen.width ? 0 : (int64_t)gif->Image.Width;
    height = top >= screen.height ? 0 : (int64_t)gif->Image.Height;
    if (width > screen.width - left) width = screen.width - left;
    if (height > screen.height - top) height = screen.height - top;
    empty = width <= 0 || height <= 0;
    own.colors = FrameColors(gif) != NULL ? FrameColors(gif)->ColorCount : 256;
    if (own.colors < 1 || own.colors > 256) {
        CloseGif(gif);
        return SPI_OUT_OF_ORDER;
    }
    own.bits = own.colors <= 2 ? 1 : own.colors <= 16 ? 4 : 8;
    own.width = empty ? 1 : (int32_t)width;
    own.height = empty ? 1 : (int32_t)height;
    transparent = walk.control.TransparentColor;
    if (transparent >= own.colors) transparent = NO_TRANSPARENT_COLOR;
    if (empty && transparent < 0) transparent = 0;
    own.background = empty ? transparent : 0;
    imageBytes = SpiDibBytes(own.width, own.height, 1, own.bits);
    result = SpiCheckPicture(own.width, own.height, imageBytes, imageBytes,
                             FrameDataBytes(&reader), LZW_EXPANSION);
    if (result == SPI_ALL_RIGHT)
        result = SpiDibCreate(&dib, own.width, own.height, 1, own.bits, own.colors);
    if (result != SPI_ALL_RIGHT) {
        CloseGif(gif);
        return result;
    }
    SetColors(&dib, FrameColors(gif));
    if (empty) {
        uint8_t pixel = (uint8_t)transparent;
        SpiDibPutRow(&dib, 0, &pixel);
    } else {
        /* Decoded as a picture of its own: the frame at the corner of a canvas its size. */
        gif->Image.Left = 0;
        gif->Image.Top = 0;
        result = DecodeFrame(gif, &own, &dib, progress, context);
    }
    CloseGif(gif);
    if (result != SPI_ALL_RIGHT) {
        SpiDibFree(&dib);
        return result;
    }
    result = SpiDibHandOver(&dib, pHBInfo, pHBm, record);
    if (result != SPI_ALL_RIGHT) return result;
    if (record != NULL && record->size >= sizeof *record && transparent >= 0) {
        record->kind = SPI_TRANSPARENCY_PALETTE;
        record->count = (uint32_t)own.colors;
        memset(record->paletteAlpha, 255, (size_t)own.colors);
        record->paletteAlpha[transparent] = 0;
    }
    frame->left = empty ? 0 : left;
    frame->top = empty ? 0 : top;
    frame->delayNumerator = (uint32_t)(walk.control.DelayTime > 0 ? walk.control.DelayTime : 0);
    frame->delayDenominator = 100;
    frame->dispose = empty                                           ? SPI_DISPOSE_NONE
                     : walk.control.DisposalMode == DISPOSE_BACKGROUND ? SPI_DISPOSE_BACKGROUND
                     : walk.control.DisposalMode == DISPOSE_PREVIOUS   ? SPI_DISPOSE_PREVIOUS
                                                                       : SPI_DISPOSE_NONE;
    frame->blend = SPI_BLEND_OVER;
    return SPI_ALL_RIGHT;
}
