/* Test plug-in that does, while it decodes, what no host can prevent. It reads any data
 * starting with "MEDDLE" and takes its seventh byte as what it does inside GetPicture:
 *   'x' ends the process with exit(7), as a library's default error handler does
 *   'r' writes a new version of its source beside it and renames that over the source
 *   'a' appends a byte to its source
 *   'w' waits past the file system's clock tick, rewrites its source in place with as many
 *       bytes as before, and puts the old modification time back: only the change time
 *       tells
 *   'g' nothing: a sound picture
 *   's' writes "IsSupported <name>" and "GetPicture <name>" lines to calls.log beside its
 *       source and takes a while inside GetPicture; a second call that comes in meanwhile
 *       (another thread) fails with SPI_OUT_OF_ORDER, as a plug-in that is not reentrant
 *       might. Plug-ins must be called one file at a time, in file order.
 * Every mode but 'x' then hands back a sound 1 x 1 24-bit picture. The source is the name
 * IsSupported was given.
 */
#define _GNU_SOURCE
#include "spi/SusiePlugin.h"

#include "TestPluginInfo.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static const char* const kInfo[] = {"00IN", "Meddler test plug-in", "*.meddle", "Meddled picture"};

enum { kInfoSize = 40, kBitsSize = 4 };

static char source[4096];

static int inside;

/* Appends a line to calls.log in the folder of `name`. */
static void Log(const char* what, const char* name) {
    char log[4200];
    const char* slash = strrchr(name, '/');
    FILE* file;
    if (slash == NULL)
        snprintf(log, sizeof log, "calls.log");
    else
        snprintf(log, sizeof log, "%.*s/calls.log", (int)(slash - name), name);
    file = fopen(log, "a");
    if (file == NULL) return;
    fprintf(file, "%s %s\n", what, slash == NULL ? name : slash + 1);
    fclose(file);
}

static int Mode(const void* data) {
    const unsigned char* p = (const unsigned char*)data;
    return memcmp(p, "MEDDLE", 6) == 0 ? p[6] : 0;
}

int32_t GetPluginInfo(int32_t infono, char* buf, int32_t buflen) {
    return ANSWER_PLUGIN_INFO(kInfo, infono, buf, buflen);
}

int32_t IsSupported(const char* filename, const void* data) {
    if (Mode(data) == 0) return 0;
    snprintf(source, sizeof source, "%s", filename != NULL ? filename : "");
    if (Mode(data) == 's') Log("IsSupported", source);
    return 1;
}

int32_t GetPictureInfo(const void* buf, int32_t len, int32_t flag, PictureInfo* info) {
    (void)buf;
    (void)len;
    (void)flag;
    memset(info, 0, sizeof *info);
    info->width = 1;
    info->height = 1;
    info->colorDepth = 24;
    return SPI_ALL_RIGHT;
}

static void WriteWhole(const char* name, const void* data, size_t size, int flags) {
    const int fd = open(name, flags, 0644);
    if (fd < 0) return;
    if (write(fd, data, size) != (ssize_t)size) perror(name);
    close(fd);
}

static void Meddle(int mode, const void* data, int32_t len) {
    char other[4200];
    struct stat before;
    struct timespec times[2];
    const struct timespec tick = {0, 50 * 1000 * 1000};
    switch (mode) {
    case 'x':
        exit(7);
    case 'r':
        snprintf(other, sizeof other, "%s.new", source);
        WriteWhole(other, "MEDDLEg, the new version", 24, O_WRONLY | O_CREAT | O_TRUNC);
        rename(other, source);
        break;
    case 'a':
        WriteWhole(source, "+", 1, O_WRONLY | O_APPEND);
        break;
    case 'w':
        if (stat(source, &before) != 0) return;
        nanosleep(&tick, NULL);
        memcpy(other, data, (size_t)len < sizeof other ? (size_t)len : sizeof other);
        other[6] = 'g';
        WriteWhole(source, other, (size_t)len, O_WRONLY);
        times[0] = before.st_atim;
        times[1] = before.st_mtim;
        utimensat(AT_FDCWD, source, times, 0);
        break;
    default:
        break;
    }
}

int32_t GetPicture(const void* buf, int32_t len, int32_t flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                   SPI_PROGRESS progress, intptr_t context) {
    unsigned char* info;
    unsigned char* bits;
    (void)flag;
    (void)progress;
    (void)context;
    if (Mode(buf) == 's') {
        const struct timespec pause = {0, 5 * 1000 * 1000};
        const int alone = __atomic_fetch_add(&inside, 1, __ATOMIC_SEQ_CST) == 0;
        Log("GetPicture", source);
        nanosleep(&pause, NULL);
        __atomic_fetch_sub(&inside, 1, __ATOMIC_SEQ_CST);
        if (!alone) return SPI_OUT_OF_ORDER;
    }
    Meddle(Mode(buf), buf, len);
    info = (unsigned char*)LocalAlloc(LPTR, kInfoSize);
    bits = (unsigned char*)LocalAlloc(LPTR, kBitsSize);
    if (info == NULL || bits == NULL) {
        LocalFree(info);
        LocalFree(bits);
        return SPI_NO_MEMORY;
    }
    info[0] = kInfoSize;
    info[4] = 1;  /* width */
    info[8] = 1;  /* height */
    info[12] = 1; /* planes */
    info[14] = 24;
    memset(bits, 0xFF, 3);
    *pHBInfo = info;
    *pHBm = bits;
    return SPI_ALL_RIGHT;
}
