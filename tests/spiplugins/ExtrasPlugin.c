/* Test plug-in that hands back the extension record's second part as its data says, so
 * that the host's tests state exactly the blocks and colour fields it receives, and how a
 * plug-in may get them wrong. The picture is always a 2x1 24-bit DIB.
 *
 *   0  "XTRA"
 *   4  how (uint32): 0 as stated; 1 the EXIF block is the DIB's bits block; 2 the XMP
 *      block is the EXIF block; 3 the ICC profile is no block of the host; 4 the record's
 *      second part is left alone (a plug-in that knows only the first)
 *   8  colour (uint32), 12 the four code points, 16 the rendering intent (byte)
 *  20  ICC bytes (uint32), 24 EXIF bytes, 28 XMP bytes; then those bytes in that order.
 */
#include "spi/SusiePlugin.h"

#include "TestPluginInfo.h"

static const char* const kInfo[] = {"00IN", "Extras test format", "*.xtra", "Extras picture"};

enum { kHeader = 32 };

static uint32_t Le32(const unsigned char* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static HLOCAL Block(const void* data, size_t size) {
    HLOCAL block;
    if (size == 0) return NULL;
    block = LocalAlloc(LMEM_FIXED, size);
    if (block != NULL) memcpy(block, data, size);
    return block;
}

int32_t GetPluginInfo(int32_t infono, char* buf, int32_t buflen) {
    return ANSWER_PLUGIN_INFO(kInfo, infono, buf, buflen);
}

int32_t IsSupported(const char* filename, const void* data) {
    (void)filename;
    return memcmp(data, "XTRA", 4) == 0;
}

int32_t GetPictureInfo(const void* buf, int32_t len, int32_t flag, PictureInfo* info) {
    (void)buf, (void)len, (void)flag;
    memset(info, 0, sizeof *info);
    info->width = 2;
    info->height = 1;
    info->colorDepth = 24;
    return SPI_ALL_RIGHT;
}

int32_t GetPicture(const void* buf, int32_t len, int32_t flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                   SPI_PROGRESS progress, intptr_t context) {
    static const unsigned char kPixels[8] = {0, 0, 255, 0, 255, 0, 0, 0}; /* red, green */
    unsigned char header[40] = {40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24};
    (void)buf, (void)len, (void)flag, (void)progress, (void)context;
    *pHBInfo = Block(header, sizeof header);
    *pHBm = Block(kPixels, sizeof kPixels);
    return SPI_ALL_RIGHT;
}

int32_t GetPictureEx(const void* buf, int32_t len, int32_t flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                     SPI_PROGRESS progress, intptr_t context, SPI_TRANSPARENCY* transparency) {
    static unsigned char notABlock[16];
    const unsigned char* p = (const unsigned char*)buf;
    SPI_PICTURE_EX* record = (SPI_PICTURE_EX*)transparency;
    uint32_t how, icc, exif, xmp;
    const int32_t result = GetPicture(buf, len, flag, pHBInfo, pHBm, progress, context);
    if (result != SPI_ALL_RIGHT || len < kHeader || !SPI_RECORD_HAS(transparency, xmp))
        return result;
    how = Le32(p + 4);
    icc = Le32(p + 20);
    exif = Le32(p + 24);
    xmp = Le32(p + 28);
    if (how == 4 || (uint64_t)icc + exif + xmp > (uint64_t)len - kHeader) return result;
    record->colour = Le32(p + 8);
    record->colourPrimaries = p[12];
    record->transferCharacteristics = p[13];
    record->matrixCoefficients = p[14];
    record->videoFullRange = p[15];
    record->renderingIntent = p[16];
    record->iccProfile = how == 3 ? (HLOCAL)notABlock : Block(p + kHeader, icc);
    record->exif = how == 1 ? *pHBm : Block(p + kHeader + icc, exif);
    record->xmp = how == 2 ? record->exif : Block(p + kHeader + icc + exif, xmp);
    return result;
}
