/* ifgif.spi: a picture plug-in ("00IN") that reads GIF files (GIF87a and GIF89a) with giflib.
 *
 * It delivers the first frame on the logical screen: a bottom-up DIB of 1, 4 or 8 bits per
 * pixel, whichever holds the frame's colour table (the local one, else the global one),
 * with that table as its colours. Where the frame does not cover the screen, the screen's
 * background index shows; what lies outside the screen is cut off, as the GIF format
 * says. The rows are decoded one at a time straight into the DIB (in the pass order of an
 * interlaced frame), so the only large block is the DIB itself.
 *
 * GetPictureEx delivers the same picture and says which entry of its colour table the
 * frame's graphic control block makes transparent.
 *
 * Malformed data ends in a Susie error code: SPI_NOT_SUPPORT for what is no GIF,
 * SPI_OUT_OF_ORDER for a broken or truncated one, SPI_NO_MEMORY when the picture is too
 * large to hold or larger than the file can fill (the host's rule on picture sizes: see
 * PictureFitsFile).
 */
#include "spi/SusiePlugin.h"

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

/* The largest DIB the host takes: its sizes are 32-bit, header and colour table included. */
#define MAX_DIB_BYTES ((int64_t)INT32_MAX - 14 - 40 - 4 * 256)

/* Memory any picture may take however small its file, as in the host. */
#define PICTURE_ALLOWANCE ((int64_t)64 << 20)

/* The picture as delivered. */
typedef struct {
    int32_t width, height; /* the canvas: the logical screen */
    int bits;              /* 1, 4 or 8 */
    int colors;            /* entries of the colour table */
    int64_t rowBytes;
    int64_t imageBytes;
    int background; /* the screen's background index, 0 when outside the table */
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

/* PELLORIA_MAX_PIXELS, the user's cap on the pixels of a picture: 0 (no cap) when it is
 * unset or not a whole number above 0. Read as the host reads it. */
static int64_t MaxPixels(void) {
    const char* text = getenv("PELLORIA_MAX_PIXELS");
    int64_t value = 0;
    if (text == NULL || *text == '\0') return 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return 0;
        if (value > (INT64_MAX - (*text - '0')) / 10) return 0;
        value = value * 10 + (*text - '0');
    }
    return value;
}

/* The host's rule on picture sizes: a picture may take at most what its file can expand to
 * plus 64 MiB. LZW gives at most 4096 pixels for each 12-bit code, that is 8 × 4096 / 12
 * pixels (bytes of an 8-bit DIB) per byte of the file. */
static int PictureFitsFile(int64_t width, int64_t height, int64_t imageBytes, int32_t fileBytes) {
    const int64_t cap = MaxPixels();
    if (cap > 0 && width > cap / height) return 0;
    return imageBytes <= (int64_t)fileBytes * 8 * 4096 / 12 + PICTURE_ALLOWANCE;
}

static int32_t MakeLayout(const GifFileType* gif, int32_t fileBytes, Layout* layout) {
    const GifImageDesc* frame = &gif->Image;
    const ColorMapObject* map = FrameColors(gif);
    int64_t width = gif->SWidth, height = gif->SHeight;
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
    layout->rowBytes = ((width * layout->bits + 31) / 32) * 4;
    layout->imageBytes = layout->rowBytes * height;
    if (layout->imageBytes > MAX_DIB_BYTES ||
        !PictureFitsFile(width, height, layout->imageBytes, fileBytes))
        return SPI_NO_MEMORY;
    layout->width = (int32_t)width;
    layout->height = (int32_t)height;
    layout->background = gif->SBackGroundColor >= 0 && gif->SBackGroundColor < layout->colors
                             ? gif->SBackGroundColor
                             : 0;
    return SPI_ALL_RIGHT;
}

static void PutLe32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

/* The BITMAPINFOHEADER and the colour table (blue, green, red, 0). */
static HLOCAL MakeInfoBlock(const GifFileType* gif, const Layout* layout) {
    const ColorMapObject* map = FrameColors(gif);
    uint8_t* info = (uint8_t*)LocalAlloc(LPTR, 40 + 4 * (size_t)layout->colors);
    int i;
    if (info == NULL) return NULL;
    PutLe32(info, 40);
    PutLe32(info + 4, (uint32_t)layout->width);
    PutLe32(info + 8, (uint32_t)layout->height); /* positive: bottom-up rows */
    info[12] = 1;                                /* planes */
    info[14] = (uint8_t)layout->bits;
    PutLe32(info + 20, (uint32_t)layout->imageBytes);
    PutLe32(info + 32, (uint32_t)layout->colors);
    for (i = 0; i < layout->colors; ++i) {
        uint8_t* quad = info + 40 + 4 * i;
        if (map != NULL) {
            quad[0] = map->Colors[i].Blue;
            quad[1] = map->Colors[i].Green;
            quad[2] = map->Colors[i].Red;
        } else {
            quad[0] = quad[1] = quad[2] = (uint8_t)i;
        }
    }
    return info;
}

static void PutPixel(uint8_t* row, int bits, int32_t x, unsigned index) {
    if (bits == 8) {
        row[x] = (uint8_t)index;
    } else if (bits == 4) {
        const int shift = (x & 1) ? 0 : 4;
        row[x >> 1] = (uint8_t)((row[x >> 1] & ~(0xF << shift)) | (index << shift));
    } else {
        const int shift = 7 - (x & 7);
        row[x >> 3] = (uint8_t)((row[x >> 3] & ~(1 << shift)) | (index << shift));
    }
}

/* Every row of the canvas in the background index, when the frame leaves some of it. */
static void FillBackground(uint8_t* bits, const Layout* layout, const GifImageDesc* frame) {
    int32_t x, y;
    if (frame->Left == 0 && frame->Top == 0 && frame->Width >= layout->width &&
        frame->Height >= layout->height)
        return;
    if (layout->background == 0) return; /* the block starts zeroed */
    for (x = 0; x < layout->width; ++x)
        PutPixel(bits, layout->bits, x, (unsigned)layout->background);
    for (y = 1; y < layout->height; ++y)
        memcpy(bits + y * layout->rowBytes, bits, (size_t)layout->rowBytes);
}

/* Reports rows done; nonzero when the host asks to stop. */
static int Report(SPI_PROGRESS progress, int32_t done, int32_t total, intptr_t context) {
    return progress != NULL && progress(done, total, context) != 0;
}

static int32_t DecodeFrame(GifFileType* gif, const Layout* layout, uint8_t* bits,
                           SPI_PROGRESS progress, intptr_t context) {
    /* Rows of an interlaced frame arrive in four passes: every 8th row from row 0, every
     * 8th from row 4, every 4th from row 2, then every 2nd from row 1. */
    static const int32_t passStart[4] = {0, 4, 2, 1};
    static const int32_t passStep[4] = {8, 8, 4, 2};
    const GifImageDesc* frame = &gif->Image;
    const int passes = frame->Interlace ? 4 : 1;
    const int32_t total = frame->Height > 0 ? frame->Height : 1;
    /* Columns of the frame that lie on the screen; rows below it are decoded and dropped. */
    const int32_t shown = frame->Left >= layout->width ? 0
                          : frame->Width < layout->width - frame->Left
                              ? frame->Width
                              : layout->width - frame->Left;
    GifPixelType* line;
    int32_t done = 0, reported = 0;
    int pass;

    if (Report(progress, 0, total, context)) return SPI_ABORT;
    if (frame->Width <= 0 || frame->Height <= 0)
        return Report(progress, total, total, context) ? SPI_ABORT : SPI_ALL_RIGHT;
    line = (GifPixelType*)malloc((size_t)frame->Width);
    if (line == NULL) return SPI_NO_MEMORY;
    for (pass = 0; pass < passes; ++pass) {
        const int32_t start = frame->Interlace ? passStart[pass] : 0;
        const int32_t step = frame->Interlace ? passStep[pass] : 1;
        int32_t y;
        for (y = start; y < frame->Height; y += step) {
            int32_t x;
            if (DGifGetLine(gif, line, frame->Width) == GIF_ERROR) {
                free(line);
                return ErrorCode(gif->Error);
            }
            if ((int64_t)frame->Top + y < layout->height) {
                /* Bottom-up: the frame's row y is the DIB's row height - 1 - (top + y). */
                uint8_t* row =
                    bits + (int64_t)(layout->height - 1 - (frame->Top + y)) * layout->rowBytes;
                for (x = 0; x < shown; ++x) {
                    const unsigned index = line[x] < layout->colors ? line[x] : 0;
                    PutPixel(row, layout->bits, frame->Left + x, index);
                }
            }
            ++done;
            /* About a hundred reports per frame, whatever its height. */
            if ((int64_t)done * 100 / total != (int64_t)reported * 100 / total || done == total) {
                reported = done;
                if (Report(progress, done, total, context)) {
                    free(line);
                    return SPI_ABORT;
                }
            }
        }
    }
    free(line);
    return SPI_ALL_RIGHT;
}

SPI_EXPORT int32_t GetPluginInfo(int32_t infono, char* buf, int32_t buflen) {
    size_t length;
    if (infono < 0 || infono >= (int32_t)(sizeof kPluginInfo / sizeof kPluginInfo[0]) ||
        buf == NULL || buflen <= 0)
        return 0;
    length = strlen(kPluginInfo[infono]);
    if (length > (size_t)buflen - 1) length = (size_t)buflen - 1;
    memcpy(buf, kPluginInfo[infono], length);
    buf[length] = '\0';
    return (int32_t)length;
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
    result = MakeLayout(gif, len, &layout);
    CloseGif(gif);
    if (result != SPI_ALL_RIGHT) return result;
    memset(info, 0, sizeof *info);
    info->width = layout.width;
    info->height = layout.height;
    info->colorDepth = (int16_t)layout.bits;
    info->hInfo = NULL;
    return SPI_ALL_RIGHT;
}

/* GetPicture, telling also the transparent index of the frame's graphic control block (or
 * NO_TRANSPARENT_COLOR) and the entries of the colour table delivered. */
static int32_t ReadPicture(const void* buf, int32_t len, int32_t flag, HLOCAL* pHBInfo,
                           HLOCAL* pHBm, SPI_PROGRESS progress, intptr_t context, int* transparent,
                           int* colors) {
    MemoryReader reader;
    GifFileType* gif;
    Layout layout;
    HLOCAL info, bits;
    int32_t result;
    if (pHBInfo == NULL || pHBm == NULL) return SPI_OTHER_ERROR;
    *pHBInfo = NULL;
    *pHBm = NULL;
    result = OpenFirstFrame(buf, len, flag, &reader, &gif, transparent);
    if (result != SPI_ALL_RIGHT) return result;
    result = MakeLayout(gif, len, &layout);
    if (result != SPI_ALL_RIGHT) {
        CloseGif(gif);
        return result;
    }
    info = MakeInfoBlock(gif, &layout);
    bits = info != NULL ? LocalAlloc(LPTR, (size_t)layout.imageBytes) : NULL;
    if (bits == NULL) {
        LocalFree(info);
        CloseGif(gif);
        return SPI_NO_MEMORY;
    }
    FillBackground((uint8_t*)bits, &layout, &gif->Image);
    result = DecodeFrame(gif, &layout, (uint8_t*)bits, progress, context);
    CloseGif(gif);
    if (result != SPI_ALL_RIGHT) {
        LocalFree(bits);
        LocalFree(info);
        return result;
    }
    *pHBInfo = info;
    *pHBm = bits;
    *colors = layout.colors;
    return SPI_ALL_RIGHT;
}

SPI_EXPORT int32_t GetPicture(const void* buf, int32_t len, int32_t flag, HLOCAL* pHBInfo,
                              HLOCAL* pHBm, SPI_PROGRESS progress, intptr_t context) {
    int transparent, colors;
    return ReadPicture(buf, len, flag, pHBInfo, pHBm, progress, context, &transparent, &colors);
}

/* The same picture; a transparent index that names an entry of the colour table makes that
 * entry, and only it, fully transparent. */
SPI_EXPORT int32_t GetPictureEx(const void* buf, int32_t len, int32_t flag, HLOCAL* pHBInfo,
                                HLOCAL* pHBm, SPI_PROGRESS progress, intptr_t context,
                                SPI_TRANSPARENCY* transparency) {
    int transparent = NO_TRANSPARENT_COLOR, colors = 0;
    const int32_t result =
        ReadPicture(buf, len, flag, pHBInfo, pHBm, progress, context, &transparent, &colors);
    /* The record as the host knows it must hold the whole table; it came zeroed (opaque). */
    if (result != SPI_ALL_RIGHT || transparency == NULL ||
        transparency->size < sizeof *transparency || transparent < 0 || transparent >= colors)
        return result;
    transparency->kind = SPI_TRANSPARENCY_PALETTE;
    transparency->count = (uint32_t)colors;
    memset(transparency->paletteAlpha, 255, (size_t)colors);
    transparency->paletteAlpha[transparent] = 0;
    return result;
}
