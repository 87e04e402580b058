/* A picture plug-in as third parties write them for Windows: stdcall exports named by a .def
 * file, blocks from the system's LocalAlloc, the host's progress callback called (stdcall) for
 * every row. It reads a small format of its own, "P6"-like but with its own signature:
 *
 *     "PELLORIA-TEST" <width> <height> "\n" then width × height RGB triples, rows top-down
 *     "PELLORIA-TEST" <width> <height> " rgba\n" then RGBA quadruples
 *
 * and hands back a bottom-up 24-bit DIB, or a 32-bit one whose fourth byte is the alpha,
 * without GetPictureEx to say so, as many third-party plug-ins do. Like some of those, it
 * hands back a picture of width or height 0 as it is. A calling-convention mismatch on either side
 * unbalances the stack at the first call, so a picture that comes through intact proves both
 * directions. Its description names the build's STDCALL_PLUGIN_NAME and ends in テスト
 * written in Shift_JIS (code page 932), as a Japanese plug-in's would be.
 *
 * Data starting with "PELLORIA-CRASH" it takes too, and crashes on in GetPicture (an access
 * violation), as a faulty third-party plug-in does on a file of its own format. */
/* As third parties write them: the system header first, then ours. */
#include <windows.h>

#include "spi/SusiePlugin.h"

#include <stdio.h>

#ifndef STDCALL_PLUGIN_NAME
#define STDCALL_PLUGIN_NAME "stdcall test plug-in"
#endif

static const char kSignature[] = "PELLORIA-TEST";
static const char kCrash[] = "PELLORIA-CRASH";

static int32_t CopyText(const char* text, char* buf, int32_t buflen) {
    int32_t n = (int32_t)strlen(text);
    if (buf == NULL || buflen <= 0) return 0;
    if (n >= buflen) n = buflen - 1;
    memcpy(buf, text, (size_t)n);
    buf[n] = '\0';
    return n;
}

int32_t SPI_CALL GetPluginInfo(int32_t infono, char* buf, int32_t buflen) {
    switch (infono) {
    case 0:
        return CopyText("00IN", buf, buflen);
    case 1:
        return CopyText(STDCALL_PLUGIN_NAME " \x83\x65\x83\x58\x83\x67", buf, buflen);
    case 2:
        return CopyText("*.plt", buf, buflen);
    case 3:
        return CopyText("Pelloria test picture", buf, buflen);
    default:
        return 0;
    }
}

/* The header's size, the picture's and its bytes a pixel (3, or 4 with alpha); 0 when the
 * data is not ours or is cut. */
static int32_t ReadHeader(const char* data, int32_t len, int32_t* width, int32_t* height,
                          int32_t* bytes) {
    char header[64];
    int used = 0;
    int32_t n = len < (int32_t)sizeof header - 1 ? len : (int32_t)sizeof header - 1;
    if (n < 0) return 0;
    memcpy(header, data, (size_t)n);
    header[n] = '\0';
    if (strncmp(header, kSignature, sizeof kSignature - 1) != 0) return 0;
    if (sscanf(header + sizeof kSignature - 1, " %d %d%n", (int*)width, (int*)height, &used) != 2)
        return 0;
    used += (int)sizeof kSignature - 1;
    *bytes = 3;
    if (strncmp(header + used, " rgba", 5) == 0) {
        *bytes = 4;
        used += 5;
    }
    if (used >= n || header[used] != '\n') return 0;
    if (*width < 0 || *height < 0 || *width > 4096 || *height > 4096) return 0;
    if ((int64_t)len - (used + 1) < (int64_t)*width * *height * *bytes) return 0;
    return used + 1;
}

int32_t SPI_CALL IsSupported(const char* filename, const void* data) {
    (void)filename;
    return memcmp(data, kSignature, sizeof kSignature - 1) == 0 ||
           memcmp(data, kCrash, sizeof kCrash - 1) == 0;
}

int32_t SPI_CALL GetPictureInfo(const void* buf, int32_t len, int32_t flag, PictureInfo* info) {
    int32_t width = 0, height = 0, bytes = 0;
    if ((flag & 7) != SPI_INPUT_MEMORY) return SPI_NO_FUNCTION;
    if (ReadHeader((const char*)buf, len, &width, &height, &bytes) == 0) return SPI_NOT_SUPPORT;
    memset(info, 0, sizeof *info);
    info->width = width;
    info->height = height;
    info->colorDepth = (int16_t)(8 * bytes);
    return SPI_ALL_RIGHT;
}

int32_t SPI_CALL GetPicture(const void* buf, int32_t len, int32_t flag, HLOCAL* pHBInfo,
                            HLOCAL* pHBm, SPI_PROGRESS progress, intptr_t context) {
    int32_t width = 0, height = 0, bytes = 0, y;
    const unsigned char* pixels;
    BITMAPINFOHEADER* header;
    unsigned char* bits;
    int32_t stride;
    int32_t start = ReadHeader((const char*)buf, len, &width, &height, &bytes);
    if (memcmp(buf, kCrash, sizeof kCrash - 1) == 0) {
        volatile int* volatile nowhere = NULL;
        *nowhere = 1;
    }
    if ((flag & 7) != SPI_INPUT_MEMORY) return SPI_NO_FUNCTION;
    if (start == 0) return SPI_NOT_SUPPORT;
    pixels = (const unsigned char*)buf + start;
    stride = (width * bytes + 3) & ~3;
    *pHBInfo = LocalAlloc(LMEM_ZEROINIT, sizeof(BITMAPINFOHEADER));
    /* At least a byte, so that an empty picture comes back as one and not as no memory. */
    *pHBm = LocalAlloc(LMEM_ZEROINIT, (SPI_SIZE_T)stride * (SPI_SIZE_T)height + 1);
    if (*pHBInfo == NULL || *pHBm == NULL) {
        if (*pHBInfo != NULL) LocalFree(*pHBInfo);
        if (*pHBm != NULL) LocalFree(*pHBm);
        return SPI_NO_MEMORY;
    }
    header = (BITMAPINFOHEADER*)LocalLock(*pHBInfo);
    header->biSize = sizeof *header;
    header->biWidth = width;
    header->biHeight = height;
    header->biPlanes = 1;
    header->biBitCount = (WORD)(8 * bytes);
    header->biCompression = BI_RGB;
    LocalUnlock(*pHBInfo);
    bits = (unsigned char*)LocalLock(*pHBm);
    for (y = 0; y < height; ++y) {
        const unsigned char* from = pixels + (size_t)y * (size_t)width * (size_t)bytes;
        unsigned char* to = bits + (size_t)(height - 1 - y) * (size_t)stride;
        int32_t x;
        for (x = 0; x < width; ++x) {
            to[bytes * x] = from[bytes * x + 2];
            to[bytes * x + 1] = from[bytes * x + 1];
            to[bytes * x + 2] = from[bytes * x];
            if (bytes == 4) to[4 * x + 3] = from[4 * x + 3];
        }
        if (progress != NULL && progress(y + 1, height, context) != 0) {
            LocalUnlock(*pHBm);
            LocalFree(*pHBInfo);
            LocalFree(*pHBm);
            *pHBInfo = *pHBm = NULL;
            return SPI_ABORT;
        }
    }
    LocalUnlock(*pHBm);
    return SPI_ALL_RIGHT;
}
