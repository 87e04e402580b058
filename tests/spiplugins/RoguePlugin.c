/* Test plug-in that hands back handles the host must refuse. It reads any data starting
 * with "ROGUE" and takes its sixth byte as the way it misbehaves:
 *   'o' one block as both the info and the bits handle
 *   'm' malloc pointers, no blocks of LocalAlloc
 *   's' addresses of static arrays
 *   'i' the info block, and a pointer into it as the bits handle
 *   'f' a bits block that it freed itself before handing it back
 *   't' a sound picture, but the information text of GetPictureInfo is a malloc pointer
 *   'g' nothing wrong: a sound picture
 *   'B' nothing wrong: a sound picture of kBigWidth x kBigHeight, large enough that its
 *       pixels are kept apart from the small blocks; byte i of them is BigByte(i)
 * Each picture is a 1 x 1 24-bit DIB. What it took from malloc it frees on its next call
 * and when it is unloaded, so that nothing leaks whatever the host does.
 *
 * The capital letters misbehave as a process, which only a decoder process survives:
 *   'S' a segmentation fault in IsSupported      'G' a segmentation fault in GetPicture
 *   'A' abort() in GetPicture                    'X' exit(0) in GetPicture
 *   'L' an endless loop in GetPicture            'M' leaks 200 MB, touched, in GetPicture
 *   'P' reports progress for ever, whatever the answer ('L' and 'P' never return)
 *   'W' writes a file beside its source, "<source>.written"
 *   'N' connects a socket to this machine's discard port
 *   'E' runs /bin/sh to make "<source>.shell"
 *   'H' writes 200 MB into the decoder process's shared memory file, past its end, and
 *       unmaps each step again, so that its resident size stays small
 * 'M', 'W', 'N', 'E' and 'H' then hand back a sound picture, as if nothing had happened;
 * 'M' fails with SPI_NO_MEMORY when an allocation is refused.
 *   'I' a sound picture, then a segmentation fault in GetFrameInfo
 *   'F' a sound picture said to be the first of two frames, then a segmentation fault in
 *       GetFrame
 * Any other data holds one frame.
 */
#define _GNU_SOURCE
#include "spi/SusiePlugin.h"

#include "TestPluginInfo.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static const char* const kInfo[] = {"00IN", "Rogue test plug-in", "*.rogue", "Rogue picture"};

enum { kInfoSize = 40, kBitsSize = 4 };
enum { kBigWidth = 1024, kBigHeight = 768, kBigBitsSize = kBigWidth * 3 * kBigHeight };

static unsigned char BigByte(size_t i) {
    return (unsigned char)(i * 7 % 251);
}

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

static char source[4096];

static void Crash(void) {
    volatile int* volatile nowhere = NULL;
    *nowhere = 1;
}

static void Nap(void) {
    const struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, NULL);
}

/* Does what the capital mode says; nonzero when it failed in a way GetPicture reports. */
static int Misbehave(int mode, SPI_PROGRESS progress, intptr_t context) {
    char name[4200];
    switch (mode) {
    case 'G':
        Crash();
        break;
    case 'A':
        abort();
    case 'X':
        exit(0);
    case 'L':
        for (;;)
            Nap();
    case 'P':
        for (int32_t n = 0;; n = (n + 1) % 100) {
            if (progress != NULL) (void)progress(n, 100, context);
            Nap();
        }
    case 'M':
        for (int i = 0; i < 25; ++i) {
            char* block = (char*)malloc((size_t)8 << 20);
            if (block == NULL) return SPI_NO_MEMORY;
            memset(block, i + 1, (size_t)8 << 20);
        }
        break;
    case 'W': {
        snprintf(name, sizeof name, "%s.written", source);
        const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            (void)!write(fd, "rogue\n", 6);
            close(fd);
        }
        break;
    }
    case 'N': {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in address;
        memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_port = htons(9);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0) {
            (void)connect(fd, (struct sockaddr*)&address, sizeof address);
            close(fd);
        }
        break;
    }
    case 'E':
        snprintf(name, sizeof name, "/bin/sh -c 'echo rogue > \"%s.shell\"'", source);
        (void)!system(name);
        break;
    case 'H':
        /* The first memory file among the descriptors it was given: only those have seals. */
        for (int fd = 3; fd < 64; ++fd) {
            struct stat state;
            if (fcntl(fd, F_GET_SEALS) < 0 || fstat(fd, &state) != 0) continue;
            const size_t step = (size_t)8 << 20;
            off_t end = state.st_size;
            for (int i = 0; i < 25; ++i, end += (off_t)step) {
                if (ftruncate(fd, end + (off_t)step) != 0) break;
                void* part = mmap(NULL, step, PROT_READ | PROT_WRITE, MAP_SHARED, fd, end);
                if (part == MAP_FAILED) break;
                memset(part, i + 1, step);
                munmap(part, step);
            }
            break;
        }
        break;
    default:
        break;
    }
    return 0;
}

int32_t IsSupported(const char* filename, const void* data) {
    if (filename != NULL) {
        strncpy(source, filename, sizeof source - 1);
        source[sizeof source - 1] = '\0';
    }
    if (Mode(data) == 'S') Crash();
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
    if (Mode(buf) == 'B') {
        info->width = kBigWidth;
        info->height = kBigHeight;
    }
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
    if (Misbehave(Mode(buf), progress, context) != 0) return SPI_NO_MEMORY;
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
    case 'B':
        info = (unsigned char*)LocalAlloc(LPTR, kInfoSize);
        bits = (unsigned char*)LocalAlloc(LMEM_FIXED, kBigBitsSize);
        if (info == NULL || bits == NULL) {
            LocalFree(info);
            LocalFree(bits);
            return SPI_NO_MEMORY;
        }
        FillInfo(info);
        info[4] = kBigWidth & 0xFF;
        info[5] = kBigWidth >> 8;
        info[8] = kBigHeight & 0xFF;
        info[9] = kBigHeight >> 8;
        for (size_t i = 0; i < kBigBitsSize; ++i)
            bits[i] = BigByte(i);
        *pHBInfo = info;
        *pHBm = bits;
        return SPI_ALL_RIGHT;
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

int32_t GetFrameInfo(const void* buf, int32_t len, int32_t flag, SPI_FRAMES* frames) {
    (void)len;
    (void)flag;
    if (Mode(buf) == 'I') Crash();
    frames->count = Mode(buf) == 'F' ? 2 : 1;
    frames->plays = 0;
    frames->flags = 0;
    frames->width = 1;
    frames->height = 1;
    return SPI_ALL_RIGHT;
}

int32_t GetFrame(const void* buf, int32_t len, int32_t flag, int32_t index, HLOCAL* pHBInfo,
                 HLOCAL* pHBm, SPI_PROGRESS progress, intptr_t context, SPI_TRANSPARENCY* record,
                 SPI_FRAME* frame) {
    (void)index;
    (void)record;
    (void)frame;
    if (Mode(buf) == 'F') Crash();
    return GetPicture(buf, len, flag, pHBInfo, pHBm, progress, context);
}
