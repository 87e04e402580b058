/* Test plug-in that hands back handles the host must refuse. It reads any data starting
 * with "ROGUE" and takes its sixth byte as the way it misbehaves:
 *   'o' one block as both the info and the bits handle
 *   'm' malloc pointers, no blocks of LocalAlloc
 *   's' addresses of static arrays
 *   'i' the info block, and a pointer into it as the bits handle
 *   'f' a bits block that it freed itself before handing it back
 *   't' a sound picture, but the information text of GetPictureInfo is a malloc pointer
 *   'g' nothing wrong: a sound picture
 * Each picture is a 1 x 1 24-bit DIB. What it took from malloc it frees on its next call
 * and when it is unloaded, so that nothing leaks whatever the host does.
 */
#include "spi/SusiePlugin.h"

#include "TestPluginInfo.h"

#include <stdlib.h>
#include <string.h>

static const char* const kInfo[] = {"00IN", "Rogue test plug-in", "*.rogue", "Rogue picture"};

enum { kInfoSize = 40, kBitsSize = 4 };

static void* mallocked[3];

static void FreeMallocked(void) {
    size_t i;
    for (i = 0; i < sizeof mallocked / sizeof mallocked[0]; ++i) {
        free(mallocked[i]);
        mallocked[i] = NULL;
    }
}

__attribute__((destructor)) static void Unloaded(void) {
    FreeMallocked();
}

static void* Mallocked(size_t slot, size_t size) {
    mallocked[slot] = calloc(1, size);
    return mallocked[slot];
}

/* A 1 x 1 24-bit header and one white pixel. */
static void FillInfo(unsigned char* info) {
    memset(info, 0, kInfoSize);
    info[0] = kInfoSize;
    info[4] = 1;  /* width */
    info[8] = 1;  /* height */
    info[12] = 1; /* planes */
    info[14] = 24;
}
static void FillBits(unsigned char* bits) {
    memset(bits, 0xFF, 3);
    bits[3] = 0;
}

static int Mode(const void* data) {
    const unsigned char* p = (const unsigned char*)data;
    return memcmp(p, "ROGUE", 5) == 0 ? p[5] : 0;
}

int32_t GetPluginInfo(int32_t infono, char* buf, int32_t buflen) {
    return ANSWER_PLUGIN_INFO(kInfo, infono, buf, buflen);
}

int32_t IsSupported(const char* filename, const void* data) {
    (void)filename;
    return Mode(data) != 0;
}

int32_t GetPictureInfo(const void* buf, int32_t len, int32_t flag, PictureInfo* info) {
    (void)len;
    (void)flag;
    FreeMallocked();
    memset(info, 0, sizeof *info);
    info->width = 1;
    info->height = 1;
    info->colorDepth = 24;
    if (Mode(buf) == 't') {
        char* text = (char*)Mallocked(2, 8);
        if (text != NULL) strcpy(text, "rogue");
        info->hInfo = text;
    }
    return SPI_ALL_RIGHT;
}

int32_t GetPicture(const void* buf, int32_t len, int32_t flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                   SPI_PROGRESS progress, intptr_t context) {
    static unsigned char staticInfo[kInfoSize], staticBits[kBitsSize];
    unsigned char* info = NULL;
    unsigned char* bits = NULL;
    (void)len;
    (void)flag;
    (void)progress;
    (void)context;
    switch (Mode(buf)) {
    case 'o':
        info = bits = (unsigned char*)LocalAlloc(LPTR, kInfoSize);
        break;
    case 'm':
        info = (unsigned char*)Mallocked(0, kInfoSize);
        bits = (unsigned char*)Mallocked(1, kBitsSize);
        break;
    case 's':
        info = staticInfo;
        bits = staticBits;
        break;
    case 'i':
        info = (unsigned char*)LocalAlloc(LPTR, kInfoSize);
        bits = info != NULL ? info + 8 : NULL;
        break;
    case 'f':
        info = (unsigned char*)LocalAlloc(LPTR, kInfoSize);
        bits = (unsigned char*)LocalAlloc(LPTR, kBitsSize);
        LocalFree(bits);
        *pHBInfo = info;
        *pHBm = bits; /* dangling: never written through */
        if (info != NULL) FillInfo(info);
        return info != NULL ? SPI_ALL_RIGHT : SPI_NO_MEMORY;
    default:
        info = (unsigned char*)LocalAlloc(LPTR, kInfoSize);
        bits = (unsigned char*)LocalAlloc(LPTR, kBitsSize);
        break;
    }
    if (info == NULL || bits == NULL) return SPI_NO_MEMORY;
    FillInfo(info);
    if (bits != info) FillBits(bits);
    *pHBInfo = info;
    *pHBm = bits;
    return SPI_ALL_RIGHT;
}
