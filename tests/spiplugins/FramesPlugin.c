/* Test plug-in that hands over frames as its data says, so that the host's tests state
 * exactly what a plug-in's frames are and how a plug-in may get them wrong. Its picture is
 * the canvas in black; every frame is a 24-bit DIB of one colour.
 *
 *   0  "FRMS"
 *   4  canvas width (uint32), 8 canvas height, 12 the canvas GetFrameInfo says it is
 *      wider by (uint32), 16 frames (uint32), 20 flags (SPI_FRAMES_*)
 *  24  per frame, 24 bytes: left, top, width, height (int32), how (uint32: 0 as stated;
 *      1 fails with SPI_OUT_OF_ORDER; 2 hands back one block as both; 3 hands an EXIF
 *      block in the record), then its red (byte) and three bytes unused.
 */
#include "spi/SusiePlugin.h"

#include "TestPluginInfo.h"

static const char* const kInfo[] = {"00IN", "Frames test format", "*.frms", "Frames picture"};

enum { kHeader = 24, kFrame = 24 };

static uint32_t Le32(const unsigned char* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* A 24-bit DIB of one colour, or NULL blocks when they cannot be had. */
static void Dib(int32_t width, int32_t height, unsigned char red, HLOCAL* info, HLOCAL* bits) {
    const size_t row = (((size_t)width * 3 + 3) / 4) * 4;
    unsigned char header[40] = {40};
    unsigned char* pixels;
    int32_t x, y;
    header[4] = (unsigned char)width, header[5] = (unsigned char)(width >> 8);
    header[8] = (unsigned char)height, header[9] = (unsigned char)(height >> 8);
    header[12] = 1, header[14] = 24;
    *info = LocalAlloc(LMEM_FIXED, sizeof header);
    *bits = LocalAlloc(LPTR, row * (size_t)height);
    if (*info == NULL || *bits == NULL) return;
    memcpy(*info, header, sizeof header);
    pixels = (unsigned char*)*bits;
    for (y = 0; y < height; ++y)
        for (x = 0; x < width; ++x)
            pixels[(size_t)y * row + (size_t)x * 3 + 2] = red;
}

int32_t GetPluginInfo(int32_t infono, char* buf, int32_t buflen) {
    return ANSWER_PLUGIN_INFO(kInfo, infono, buf, buflen);
}

int32_t IsSupported(const char* filename, const void* data) {
    (void)filename;
    return memcmp(data, "FRMS", 4) == 0;
}

int32_t GetPictureInfo(const void* buf, int32_t len, int32_t flag, PictureInfo* info) {
    const unsigned char* p = (const unsigned char*)buf;
    (void)flag;
    if (len < kHeader) return SPI_OUT_OF_ORDER;
    memset(info, 0, sizeof *info);
    info->width = (int32_t)Le32(p + 4);
    info->height = (int32_t)Le32(p + 8);
    info->colorDepth = 24;
    return SPI_ALL_RIGHT;
}

int32_t GetPicture(const void* buf, int32_t len, int32_t flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                   SPI_PROGRESS progress, intptr_t context) {
    const unsigned char* p = (const unsigned char*)buf;
    (void)flag, (void)progress, (void)context;
    if (len < kHeader) return SPI_OUT_OF_ORDER;
    Dib((int32_t)Le32(p + 4), (int32_t)Le32(p + 8), 0, pHBInfo, pHBm);
    return SPI_ALL_RIGHT;
}

int32_t GetFrameInfo(const void* buf, int32_t len, int32_t flag, SPI_FRAMES* frames) {
    const unsigned char* p = (const unsigned char*)buf;
    (void)flag;
    if (len < kHeader) return SPI_OUT_OF_ORDER;
    frames->width = (int32_t)(Le32(p + 4) + Le32(p + 12));
    frames->height = (int32_t)Le32(p + 8);
    frames->count = Le32(p + 16);
    frames->flags = Le32(p + 20);
    frames->plays = 0;
    return SPI_ALL_RIGHT;
}

int32_t GetFrame(const void* buf, int32_t len, int32_t flag, int32_t index, HLOCAL* pHBInfo,
                 HLOCAL* pHBm, SPI_PROGRESS progress, intptr_t context, SPI_TRANSPARENCY* record,
                 SPI_FRAME* frame) {
    static const unsigned char kExif[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const unsigned char* p = (const unsigned char*)buf;
    const unsigned char* f;
    uint32_t how;
    (void)flag, (void)progress, (void)context;
    *pHBInfo = NULL;
    *pHBm = NULL;
    if (index < 0 || index >= (int32_t)Le32(p + 16) ||
        (int64_t)kHeader + (int64_t)(index + 1) * kFrame > len)
        return SPI_OUT_OF_ORDER;
    f = p + kHeader + (size_t)index * kFrame;
    how = Le32(f + 16);
    if (how == 1) return SPI_OUT_OF_ORDER;
    Dib((int32_t)Le32(f + 8), (int32_t)Le32(f + 12), f[20], pHBInfo, pHBm);
    if (how == 2) {
        LocalFree(*pHBm);
        *pHBm = *pHBInfo;
    }
    if (how == 3 && SPI_RECORD_HAS(record, exif)) {
        ((SPI_PICTURE_EX*)record)->exif = LocalAlloc(LMEM_FIXED, sizeof kExif);
        if (((SPI_PICTURE_EX*)record)->exif != NULL)
            memcpy(((SPI_PICTURE_EX*)record)->exif, kExif, sizeof kExif);
    }
    frame->left = (int32_t)Le32(f);
    frame->top = (int32_t)Le32(f + 4);
    frame->delayNumerator = (uint32_t)index + 1;
    frame->delayDenominator = 10;
    frame->dispose = SPI_DISPOSE_BACKGROUND;
    frame->blend = SPI_BLEND_SOURCE;
    return SPI_ALL_RIGHT;
}
