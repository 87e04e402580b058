/* Test plug-in that records what the host hands it and then refuses the picture: it says
 * yes to every IsSupported, answers GetPictureInfo, and fails GetPicture. The record of
 * each call (its export, the length and the first 2048 bytes at the data address, the file
 * name) is read back through the extra exports RecorderCount and RecorderCall.
 */
#include "spi/SusiePlugin.h"

#include "TestPluginInfo.h"

#include "RecorderPlugin.h"

static const char* const kInfo[] = {"00IN", "Recording test plug-in", "*.ref", "Recorded"};

enum { kMaxCalls = 32 };
static RecorderCallRecord calls[kMaxCalls];
static int32_t callCount;

static void Record(const char* function, const void* data, int32_t length, const char* name) {
    RecorderCallRecord* call;
    if (callCount >= kMaxCalls) return;
    call = &calls[callCount++];
    memset(call, 0, sizeof *call);
    strncpy(call->function, function, sizeof call->function - 1);
    call->length = length;
    /* The host promises at least 2048 readable bytes at every data address. */
    memcpy(call->head, data, sizeof call->head);
    if (name != NULL) strncpy(call->fileName, name, sizeof call->fileName - 1);
}

SPI_EXPORT int32_t RecorderCount(void) {
    return callCount;
}
SPI_EXPORT const RecorderCallRecord* RecorderCall(int32_t index) {
    return index >= 0 && index < callCount ? &calls[index] : NULL;
}
SPI_EXPORT void RecorderReset(void) {
    callCount = 0;
}

int32_t GetPluginInfo(int32_t infono, char* buf, int32_t buflen) {
    return ANSWER_PLUGIN_INFO(kInfo, infono, buf, buflen);
}

int32_t IsSupported(const char* filename, const void* data) {
    Record("IsSupported", data, -1, filename);
    return 1;
}

int32_t GetPictureInfo(const void* buf, int32_t len, int32_t flag, PictureInfo* info) {
    (void)flag;
    Record("GetPictureInfo", buf, len, NULL);
    memset(info, 0, sizeof *info);
    return SPI_ALL_RIGHT;
}

int32_t GetPicture(const void* buf, int32_t len, int32_t flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                   SPI_PROGRESS progress, intptr_t context) {
    (void)flag;
    (void)pHBInfo;
    (void)pHBm;
    (void)progress;
    (void)context;
    Record("GetPicture", buf, len, NULL);
    return SPI_NOT_SUPPORT;
}
