/* A picture plug-in that reads nothing, for the about panel's list: DESCRIPTION is the text
 * of information number 1 (empty: the plug-in gives no description). */
#include "spi/SusiePlugin.h"

#include <string.h>

#ifndef DESCRIPTION
#define DESCRIPTION ""
#endif

static const char* const kInfo[] = {"00IN", DESCRIPTION, "*.about", "About test"};

int32_t GetPluginInfo(int32_t infono, char* buf, int32_t buflen) {
    size_t n;
    if (infono < 0 || infono >= (int32_t)(sizeof kInfo / sizeof kInfo[0]) || buflen <= 0) return 0;
    n = strlen(kInfo[infono]);
    if (n > (size_t)buflen - 1) n = (size_t)buflen - 1;
    memcpy(buf, kInfo[infono], n);
    buf[n] = '\0';
    return (int32_t)n;
}

int32_t IsSupported(const char* filename, const void* data) {
    (void)filename;
    (void)data;
    return 0;
}

int32_t GetPictureInfo(const void* buf, int32_t len, int32_t flag, PictureInfo* info) {
    (void)buf;
    (void)len;
    (void)flag;
    (void)info;
    return SPI_NOT_SUPPORT;
}

int32_t GetPicture(const void* buf, int32_t len, int32_t flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                   SPI_PROGRESS progress, intptr_t context) {
    (void)buf;
    (void)len;
    (void)flag;
    (void)pHBInfo;
    (void)pHBm;
    (void)progress;
    (void)context;
    return SPI_NOT_SUPPORT;
}
