/* A plug-in as a third party writes it: built against the installed interface header alone
 * (cc -shared -fPIC $(pkg-config --cflags pelloria-plugin)). It reads a one-pixel format:
 * the bytes "PXL1", then the pixel's blue, green and red.
 */
#include <SusiePlugin.h>

static const char* const kInfo[] = {"00IN", "One-pixel test format, built outside the sources",
                                    "*.pxl", "One-pixel picture"};

SPI_EXPORT int32_t GetPluginInfo(int32_t infono, char* buf, int32_t buflen) {
    size_t length;
    if (infono < 0 || infono >= (int32_t)(sizeof kInfo / sizeof kInfo[0]) || buflen <= 0) return 0;
    length = strlen(kInfo[infono]);
    if (length >= (size_t)buflen) length = (size_t)buflen - 1;
    memcpy(buf, kInfo[infono], length);
    buf[length] = '\0';
    return (int32_t)length;
}

SPI_EXPORT int32_t IsSupported(const char* filename, const void* data) {
    (void)filename;
    return memcmp(data, "PXL1", 4) == 0;
}

SPI_EXPORT int32_t GetPictureInfo(const void* buf, int32_t len, int32_t flag, PictureInfo* info) {
    (void)flag;
    if (len < 7 || memcmp(buf, "PXL1", 4) != 0) return SPI_NOT_SUPPORT;
    memset(info, 0, sizeof *info);
    info->width = 1;
    info->height = 1;
    info->colorDepth = 24;
    return SPI_ALL_RIGHT;
}

SPI_EXPORT int32_t GetPicture(const void* buf, int32_t len, int32_t flag, HLOCAL* pHBInfo,
                              HLOCAL* pHBm, SPI_PROGRESS progress, intptr_t context) {
    const unsigned char* p = (const unsigned char*)buf;
    unsigned char* header;
    unsigned char* bits;
    (void)flag;
    if (len < 7 || memcmp(p, "PXL1", 4) != 0) return SPI_NOT_SUPPORT;
    if (progress != NULL && progress(0, 1, context) != 0) return SPI_ABORT;
    header = (unsigned char*)LocalAlloc(LPTR, 40);
    bits = (unsigned char*)LocalAlloc(LPTR, 4);
    if (header == NULL || bits == NULL) {
        LocalFree(header);
        LocalFree(bits);
        return SPI_NO_MEMORY;
    }
    header[0] = 40;  /* biSize */
    header[4] = 1;   /* biWidth */
    header[8] = 1;   /* biHeight */
    header[12] = 1;  /* biPlanes */
    header[14] = 24; /* biBitCount */
    memcpy(bits, p + 4, 3);
    *pHBInfo = header;
    *pHBm = bits;
    if (progress != NULL) progress(1, 1, context);
    return SPI_ALL_RIGHT;
}
