/* A picture plug-in as it was built against an earlier form of the plug-in header, which
 * gave every plug-in its own static copies of the local-memory functions (a malloc block
 * with its size and a tag in front of the handle) and no mark of host memory. It does not
 * include today's header, so that it stays what such a plug-in is.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

typedef void* HLOCAL;

static HLOCAL OwnLocalAlloc(size_t bytes) {
    unsigned char* block = (unsigned char*)calloc(1, 16 + bytes);
    const uint64_t size = bytes, tag = UINT64_C(0x4C4F43414C4D454D);
    if (block == NULL) return NULL;
    memcpy(block, &size, sizeof size);
    memcpy(block + 8, &tag, sizeof tag);
    return block + 16;
}

__attribute__((visibility("default"))) int32_t GetPluginInfo(int32_t infono, char* buf,
                                                             int32_t buflen) {
    static const char* const info[] = {"00IN", "Old header plug-in", "*.old", "Old picture"};
    size_t n;
    if (infono < 0 || infono > 3 || buf == NULL || buflen <= 0) return 0;
    n = strlen(info[infono]);
    if (n > (size_t)buflen - 1) n = (size_t)buflen - 1;
    memcpy(buf, info[infono], n);
    buf[n] = '\0';
    return (int32_t)n;
}

__attribute__((visibility("default"))) int32_t IsSupported(const char* filename, const void* data) {
    (void)filename;
    return memcmp(data, "OLD", 3) == 0;
}

__attribute__((visibility("default"))) int32_t GetPictureInfo(const void* buf, int32_t len,
                                                              int32_t flag, void* info) {
    (void)buf;
    (void)len;
    (void)flag;
    (void)info;
    return 2;
}

__attribute__((visibility("default"))) int32_t GetPicture(const void* buf, int32_t len,
                                                          int32_t flag, HLOCAL* pHBInfo,
                                                          HLOCAL* pHBm, void* progress,
                                                          intptr_t context) {
    (void)buf;
    (void)len;
    (void)flag;
    (void)progress;
    (void)context;
    *pHBInfo = OwnLocalAlloc(40);
    *pHBm = OwnLocalAlloc(4);
    return 0;
}
