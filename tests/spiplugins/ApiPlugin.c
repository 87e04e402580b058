/* Test plug-ins for the binding: one source, built once per behaviour with
 *   API_VERSION     the text of entry 0 (none: entry 0 is not answered)
 *   WITH_PICTURE    IsSupported, GetPictureInfo and GetPicture
 *   WITH_ARCHIVE    IsSupported, GetArchiveInfo, GetFileInfo and, unless NO_GETFILE, GetFile
 *   NO_PLUGININFO   no GetPluginInfo at all
 *   UNPAIRED_TEXTS  entries 2 to 4 answered, entry 5 not
 *   TWO_ENTRIES     two pattern entries with several patterns each
 *   ENDLESS_TEXTS   every entry number from 2 on answered, without end
 * Nothing here decodes: the exports only need to exist.
 */
#include "spi/SusiePlugin.h"

#include "TestPluginInfo.h"

#if defined(UNPAIRED_TEXTS)
#define PATTERNS "*.one", "One", "*.two"
#elif defined(TWO_ENTRIES)
#define PATTERNS "*.jpg;*.jpeg", "Joint", "*.tgz;*.tar.gz;", "Packed"
#else
#define PATTERNS "*.api", "API test"
#endif

#ifndef NO_PLUGININFO
static const char* const kInfo[] = {
#ifdef API_VERSION
    API_VERSION,
#else
    "",
#endif
    "API test plug-in", PATTERNS};

int32_t GetPluginInfo(int32_t infono, char* buf, int32_t buflen) {
#ifdef ENDLESS_TEXTS
    if (infono >= 2 && buf != NULL && buflen >= 4) {
        memcpy(buf, infono % 2 == 0 ? "*.e" : "End", 4);
        return 3;
    }
#endif
    return ANSWER_PLUGIN_INFO(kInfo, infono, buf, buflen);
}
#endif

#if defined(WITH_PICTURE) || defined(WITH_ARCHIVE)
int32_t IsSupported(const char* filename, const void* data) {
    (void)filename;
    (void)data;
    return 0;
}
#endif

#ifdef WITH_PICTURE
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
#endif

#ifdef WITH_ARCHIVE
SPI_EXPORT int32_t GetArchiveInfo(void) {
    return SPI_NO_FUNCTION;
}
SPI_EXPORT int32_t GetFileInfo(void) {
    return SPI_NO_FUNCTION;
}
#ifndef NO_GETFILE
SPI_EXPORT int32_t GetFile(void) {
    return SPI_NO_FUNCTION;
}
#endif
#endif
