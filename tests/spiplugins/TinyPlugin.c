/* Test plug-in for a tiny picture format that carries a DIB almost as it is, so that each
 * test states exactly the header, colour table and rows the host receives:
 *
 *   0  "TINY"
 *   4  width (int32)            8  height (int32, negative: top-down rows)
 *  12  bit count (uint16)      14  progress steps (uint16; 0: no progress calls)
 *  16  colours-used field (uint32), written into the header as it is
 *  20  colour entries stored (uint32), T: the info block holds 40 + 4 T bytes
 *  24  bytes to cut from the info block   28  bytes to cut from the bits block
 *  32  transparency kind (uint32)        36  palette alphas stored (uint32), A
 *  40  A palette alphas (one byte each), then T colour entries (blue, green, red, 0), then
 *      the pixel rows: the bits block is the rest of the data.
 *
 * Built three times: tiny.spi ignores the two cut fields and the transparency; with
 * TINY_SHORT_BLOCKS (tinyshort.spi) it hands back blocks smaller than its header claims by
 * those amounts; with TINY_TRANSPARENCY (tinyalpha.spi) it also exports GetPictureEx, which
 * says what the kind and the alphas say (the count given is A).
 * GetPicture reports progress 0..steps of steps and stops with SPI_ABORT when asked.
 */
#include "spi/SusiePlugin.h"

#include "TestPluginInfo.h"

static const char* const kInfo[] = {"00IN", "Tiny test format", "*.tny;*.tiny", "Tiny picture"};

enum { kHeader = 40 };

static int32_t Le32(const unsigned char* p) {
    return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
                     ((uint32_t)p[3] << 24));
}

static void Put32(unsigned char* p, int32_t v) {
    uint32_t u = (uint32_t)v;
    p[0] = (unsigned char)u;
    p[1] = (unsigned char)(u >> 8);
    p[2] = (unsigned char)(u >> 16);
    p[3] = (unsigned char)(u >> 24);
}

/* The palette alphas stored, or -1 when the data cannot hold them. */
static int32_t AlphaCount(const unsigned char* p, int32_t len) {
    const int32_t count = Le32(p + 36);
    return count >= 0 && count <= len - kHeader ? count : -1;
}

int32_t GetPluginInfo(int32_t infono, char* buf, int32_t buflen) {
    return ANSWER_PLUGIN_INFO(kInfo, infono, buf, buflen);
}

int32_t IsSupported(const char* filename, const void* data) {
    (void)filename;
    return memcmp(data, "TINY", 4) == 0;
}

int32_t GetPictureInfo(const void* buf, int32_t len, int32_t flag, PictureInfo* info) {
    const unsigned char* p = (const unsigned char*)buf;
    static const char text[] = "tiny picture"; /* handed back without its NUL */
    (void)flag;
    if (len < kHeader || memcmp(p, "TINY", 4) != 0) return SPI_NOT_SUPPORT;
    info->left = 3;
    info->top = 4;
    info->width = Le32(p + 4);
    info->height = Le32(p + 8);
    info->x_density = 72;
    info->y_density = 96;
    info->colorDepth = (int16_t)(p[12] | (p[13] << 8));
    info->hInfo = LocalAlloc(LMEM_FIXED, sizeof text - 1);
    if (info->hInfo != NULL) memcpy(info->hInfo, text, sizeof text - 1);
    return SPI_ALL_RIGHT;
}

int32_t GetPicture(const void* buf, int32_t len, int32_t flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                   SPI_PROGRESS progress, intptr_t context) {
    const unsigned char* p = (const unsigned char*)buf;
    int32_t alphas, entries, infoSize, bitsSize, steps, i;
    const unsigned char* table;
    unsigned char* info;
    unsigned char* bits;
    (void)flag;
    if (len < kHeader || memcmp(p, "TINY", 4) != 0) return SPI_NOT_SUPPORT;
    steps = p[14] | (p[15] << 8);
    alphas = AlphaCount(p, len);
    entries = Le32(p + 20);
    if (alphas < 0 || entries < 0 || entries > (len - kHeader - alphas) / 4)
        return SPI_OUT_OF_ORDER;
    table = p + kHeader + alphas;
    infoSize = 40 + 4 * entries;
    bitsSize = len - kHeader - alphas - 4 * entries;
#ifdef TINY_SHORT_BLOCKS
    if (Le32(p + 24) < 0 || Le32(p + 28) < 0) return SPI_OUT_OF_ORDER;
    infoSize -= Le32(p + 24);
    bitsSize -= Le32(p + 28);
#endif
    if (infoSize < 0 || bitsSize < 0) return SPI_OUT_OF_ORDER;
    for (i = 0; i <= steps && steps > 0; ++i)
        if (progress != NULL && progress(i, steps, context) != 0) return SPI_ABORT;

    info = (unsigned char*)LocalAlloc(LPTR, (size_t)infoSize);
    bits = (unsigned char*)LocalAlloc(LMEM_FIXED, (size_t)bitsSize);
    if (info == NULL || bits == NULL) {
        LocalFree(info);
        LocalFree(bits);
        return SPI_NO_MEMORY;
    }
    {
        /* The header as far as the info block holds it, then the colour table. */
        unsigned char header[40] = {0};
        Put32(header, 40);
        memcpy(header + 4, p + 4, 8);   /* width, height */
        header[12] = 1;                 /* planes */
        memcpy(header + 14, p + 12, 2); /* bit count */
        memcpy(header + 32, p + 16, 4); /* colours used */
        const size_t size = (size_t)infoSize;
        memcpy(info, header, size < 40 ? size : 40);
        if (size > 40) memcpy(info + 40, table, size - 40);
    }
    memcpy(bits, table + 4 * entries, (size_t)bitsSize);
    *pHBInfo = info;
    *pHBm = bits;
    return SPI_ALL_RIGHT;
}

#ifdef TINY_TRANSPARENCY
int32_t GetPictureEx(const void* buf, int32_t len, int32_t flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                     SPI_PROGRESS progress, intptr_t context, SPI_TRANSPARENCY* transparency) {
    const unsigned char* p = (const unsigned char*)buf;
    const int32_t result = GetPicture(buf, len, flag, pHBInfo, pHBm, progress, context);
    int32_t count;
    if (result != SPI_ALL_RIGHT || transparency == NULL ||
        transparency->size < sizeof *transparency)
        return result;
    count = AlphaCount(p, len);
    transparency->kind = (uint32_t)Le32(p + 32);
    transparency->count = (uint32_t)count;
    memcpy(transparency->paletteAlpha, p + kHeader, (size_t)(count < 256 ? count : 256));
    return result;
}
#endif
