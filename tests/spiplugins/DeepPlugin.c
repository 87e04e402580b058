/* Test plug-in that hands back deep samples (the extension record's third part) as its data
 * says, so that the host's tests state exactly what it receives, and how a plug-in may get
 * it wrong. The DIB is 24-bit: each sample's top 8 bits, gray spread to all three.
 *
 *   0  "DEEP"
 *   4  how (uint32): 0 as stated; 1 the block one sample short; 2 the block is the DIB's
 *      bits block; 3 the third part left alone (a plug-in that knows only the first two);
 *      4 the fields set, but no block
 *   8  channels (uint32), 12 bits (uint32), 16 width (uint32), 20 height (uint32)
 *  24  the samples: width × height × channels, little-endian uint16, rows top-down.
 */
#include "spi/SusiePlugin.h"

#include "TestPluginInfo.h"

static const char* const kInfo[] = {"00IN", "Deep test format", "*.deep", "Deep picture"};

enum { kHeader = 24 };

static uint32_t Le32(const unsigned char* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

typedef struct Deep {
    uint32_t how, channels, bits, width, height;
    const unsigned char* samples;
} Deep;

static int ReadDeep(const void* buf, int32_t len, Deep* deep) {
    const unsigned char* p = (const unsigned char*)buf;
    if (len < kHeader || memcmp(p, "DEEP", 4) != 0) return 0;
    deep->how = Le32(p + 4);
    deep->channels = Le32(p + 8);
    deep->bits = Le32(p + 12);
    deep->width = Le32(p + 16);
    deep->height = Le32(p + 20);
    deep->samples = p + kHeader;
    return deep->channels >= 1 && deep->channels <= 4 && deep->bits >= 8 && deep->bits <= 16 &&
           deep->width >= 1 && deep->width <= 64 && deep->height >= 1 && deep->height <= 64 &&
           (int64_t)len - kHeader >= (int64_t)deep->width * deep->height * deep->channels * 2;
}

static unsigned Sample(const Deep* deep, uint32_t i) {
    return (unsigned)deep->samples[2 * i] | (unsigned)deep->samples[2 * i + 1] << 8;
}

int32_t GetPluginInfo(int32_t infono, char* buf, int32_t buflen) {
    return ANSWER_PLUGIN_INFO(kInfo, infono, buf, buflen);
}

int32_t IsSupported(const char* filename, const void* data) {
    (void)filename;
    return memcmp(data, "DEEP", 4) == 0;
}

int32_t GetPictureInfo(const void* buf, int32_t len, int32_t flag, PictureInfo* info) {
    Deep deep;
    (void)flag;
    if (!ReadDeep(buf, len, &deep)) return SPI_NOT_SUPPORT;
    memset(info, 0, sizeof *info);
    info->width = (int32_t)deep.width;
    info->height = (int32_t)deep.height;
    info->colorDepth = 24;
    return SPI_ALL_RIGHT;
}

int32_t GetPicture(const void* buf, int32_t len, int32_t flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                   SPI_PROGRESS progress, intptr_t context) {
    unsigned char header[40] = {40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 24};
    Deep deep;
    uint32_t rowBytes, x, y;
    unsigned char* bits;
    (void)flag, (void)progress, (void)context;
    if (!ReadDeep(buf, len, &deep)) return SPI_NOT_SUPPORT;
    header[4] = (unsigned char)deep.width;
    header[8] = (unsigned char)deep.height;
    rowBytes = (deep.width * 3 + 3) / 4 * 4;
    *pHBInfo = LocalAlloc(LMEM_FIXED, sizeof header);
    *pHBm = LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, rowBytes * deep.height);
    if (*pHBInfo == NULL || *pHBm == NULL) return SPI_NO_MEMORY;
    memcpy(*pHBInfo, header, sizeof header);
    bits = (unsigned char*)*pHBm;
    /* Bottom-up, blue, green, red. */
    for (y = 0; y < deep.height; ++y)
        for (x = 0; x < deep.width; ++x) {
            unsigned char* out = bits + (deep.height - 1 - y) * rowBytes + 3 * x;
            const uint32_t first = (y * deep.width + x) * deep.channels;
            const int colour = deep.channels >= 3;
            out[2] = (unsigned char)(Sample(&deep, first) >> (deep.bits - 8));
            out[1] = (unsigned char)(Sample(&deep, first + (colour ? 1 : 0)) >> (deep.bits - 8));
            out[0] = (unsigned char)(Sample(&deep, first + (colour ? 2 : 0)) >> (deep.bits - 8));
        }
    return SPI_ALL_RIGHT;
}

int32_t GetPictureEx(const void* buf, int32_t len, int32_t flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                     SPI_PROGRESS progress, intptr_t context, SPI_TRANSPARENCY* transparency) {
    SPI_PICTURE_EX* record = (SPI_PICTURE_EX*)transparency;
    Deep deep;
    size_t bytes;
    const int32_t result = GetPicture(buf, len, flag, pHBInfo, pHBm, progress, context);
    if (result != SPI_ALL_RIGHT || !ReadDeep(buf, len, &deep) || deep.how == 3 ||
        !SPI_RECORD_HAS(transparency, deepSamples))
        return result;
    record->deepChannels = deep.channels;
    record->deepBits = deep.bits;
    if (deep.how == 4) return result;
    if (deep.how == 2) {
        record->deepSamples = *pHBm;
        return result;
    }
    bytes = (size_t)deep.width * deep.height * deep.channels * 2 - (deep.how == 1 ? 2 : 0);
    record->deepSamples = LocalAlloc(LMEM_FIXED, bytes);
    if (record->deepSamples != NULL) memcpy(record->deepSamples, deep.samples, bytes);
    return result;
}
