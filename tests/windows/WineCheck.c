/* The Linux side of the Windows end-to-end test (tools/test-windows.sh), built with the host's
 * compiler and libpng:
 *
 *   wine-check fixtures DIR   writes the source pictures: BMP files of several forms; pictures
 *                             in the stdcall test plug-in's format with BMPs of the same
 *                             pixels: t.plt (RGB) with t-same.bmp, t-alpha.plt (RGBA) with
 *                             t-alpha.bmp (a V5 BMP whose bit fields hold the alpha); and
 *                             empty.plt, a picture of that format 0 pixels wide
 *   wine-check noise DIR NAME W H
 *                             writes DIR/NAME, a 24-bit BMP of W × H pixels of noise, which
 *                             compresses slowly: a save of it lasts long enough to interrupt
 *   wine-check compare A B    decodes both PNG files with libpng (every CRC checked, every
 *                             warning a failure) and compares them byte for byte with their
 *                             tIME chunks left out: tIME holds the time of the save, the one
 *                             chunk two runs of the same conversion write differently
 *
 * Exit status 0 when all is well, 1 otherwise, with the reason on standard error. */
#include <png.h>

#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int Fail(const char* what, const char* name) {
    fprintf(stderr, "wine-check: %s: %s\n", name, what);
    return 1;
}

/* ---- fixtures ---- */

static void Put16(unsigned char* p, unsigned v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

static void Put32(unsigned char* p, uint32_t v) {
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}

/* A bottom-up BMP of `bits` per pixel; `pixel(x, y)` gives the index or 0xRRGGBB of the pixel
 * at (x, y) from the top. */
static int WriteBmp(const char* dir, const char* name, int width, int height, int bits,
                    uint32_t (*pixel)(int x, int y)) {
    char path[4096];
    const int colours = bits <= 8 ? 1 << bits : 0;
    const int stride = (width * bits + 31) / 32 * 4;
    const uint32_t offset = 14 + 40 + 4 * (uint32_t)colours;
    const uint32_t size = offset + (uint32_t)(stride * height);
    unsigned char* file = calloc(1, size);
    FILE* out;
    int x, y, i;
    if (file == NULL) return 1;
    file[0] = 'B';
    file[1] = 'M';
    Put32(file + 2, size);
    Put32(file + 10, offset);
    Put32(file + 14, 40);
    Put32(file + 18, (uint32_t)width);
    Put32(file + 22, (uint32_t)height);
    Put16(file + 26, 1);
    Put16(file + 28, (unsigned)bits);
    Put32(file + 34, (uint32_t)(stride * height));
    Put32(file + 46, (uint32_t)colours);
    for (i = 0; i < colours; ++i) { /* a palette that is no gray ramp */
        unsigned char* entry = file + 54 + 4 * i;
        entry[0] = (unsigned char)(i * 37);
        entry[1] = (unsigned char)(255 - i * 11);
        entry[2] = (unsigned char)(i * 5 + 3);
    }
    for (y = 0; y < height; ++y) {
        unsigned char* row = file + offset + (size_t)(height - 1 - y) * (size_t)stride;
        for (x = 0; x < width; ++x) {
            const uint32_t v = pixel(x, y);
            if (bits == 24) {
                row[3 * x] = (unsigned char)v;
                row[3 * x + 1] = (unsigned char)(v >> 8);
                row[3 * x + 2] = (unsigned char)(v >> 16);
            } else {
                const int per = 8 / bits;
                const int shift = 8 - bits * (x % per + 1);
                row[x / per] |= (unsigned char)((v & ((1u << bits) - 1)) << shift);
            }
        }
    }
    snprintf(path, sizeof path, "%s/%s", dir, name);
    out = fopen(path, "wb");
    if (out == NULL || fwrite(file, 1, size, out) != size || fclose(out) != 0) {
        free(file);
        return Fail("cannot be written", path);
    }
    free(file);
    return 0;
}

static uint32_t Photo(int x, int y) {
    return ((uint32_t)(x * 29 % 256) << 16) | ((uint32_t)(y * 53 % 256) << 8) |
           (uint32_t)((x ^ y) * 17 % 256);
}
static uint32_t Index8(int x, int y) {
    return (uint32_t)((x * 7 + y * 13) % 256);
}
static uint32_t Index4(int x, int y) {
    return (uint32_t)((x + 3 * y) % 16);
}
static uint32_t Index1(int x, int y) {
    return (uint32_t)((x / 2 + y) % 2);
}

/* The test plug-in's format: the signature, the size, then RGB triples, rows top-down. */
static int WriteTestPicture(const char* dir, int width, int height) {
    char path[4096];
    FILE* out;
    int x, y;
    snprintf(path, sizeof path, "%s/t.plt", dir);
    out = fopen(path, "wb");
    if (out == NULL) return Fail("cannot be written", path);
    fprintf(out, "PELLORIA-TEST %d %d\n", width, height);
    for (y = 0; y < height; ++y)
        for (x = 0; x < width; ++x) {
            const uint32_t v = Photo(x, y);
            fputc((int)(v >> 16) & 0xFF, out);
            fputc((int)(v >> 8) & 0xFF, out);
            fputc((int)v & 0xFF, out);
        }
    if (fclose(out) != 0) return Fail("cannot be written", path);
    return WriteBmp(dir, "t-same.bmp", width, height, 24, Photo);
}

/* Alphas of every kind, 0 and 255 among them. */
static unsigned Alpha(int x, int y) {
    static const unsigned values[] = {0, 1, 127, 128, 254, 255, 64};
    return values[(x + 3 * y) % 7];
}

/* The plug-in's format with alpha, and a V5 BMP of the same pixels whose bit fields carry the
 * alpha: read on Linux without a plug-in, it is the PNG to compare with. */
static int WriteAlphaPicture(const char* dir, int width, int height) {
    char path[4096];
    const uint32_t size = 14 + 124 + 4u * (uint32_t)(width * height);
    unsigned char* file = calloc(1, size);
    FILE* out;
    int x, y;
    snprintf(path, sizeof path, "%s/t-alpha.plt", dir);
    out = fopen(path, "wb");
    if (out == NULL || file == NULL) return Fail("cannot be written", path);
    fprintf(out, "PELLORIA-TEST %d %d rgba\n", width, height);
    for (y = 0; y < height; ++y)
        for (x = 0; x < width; ++x) {
            const uint32_t v = Photo(x, y);
            fputc((int)(v >> 16) & 0xFF, out);
            fputc((int)(v >> 8) & 0xFF, out);
            fputc((int)v & 0xFF, out);
            fputc((int)Alpha(x, y), out);
        }
    if (fclose(out) != 0) return Fail("cannot be written", path);
    file[0] = 'B';
    file[1] = 'M';
    Put32(file + 2, size);
    Put32(file + 10, 14 + 124);
    Put32(file + 14, 124);
    Put32(file + 18, (uint32_t)width);
    Put32(file + 22, (uint32_t)height);
    Put16(file + 26, 1);
    Put16(file + 28, 32);
    Put32(file + 30, 3); /* bit fields */
    Put32(file + 34, 4u * (uint32_t)(width * height));
    Put32(file + 54, 0x00FF0000);
    Put32(file + 58, 0x0000FF00);
    Put32(file + 62, 0x000000FF);
    Put32(file + 66, 0xFF000000);
    for (y = 0; y < height; ++y)
        for (x = 0; x < width; ++x) {
            unsigned char* p = file + 14 + 124 + 4 * ((size_t)(height - 1 - y) * width + x);
            Put32(p, Photo(x, y) | (uint32_t)Alpha(x, y) << 24);
        }
    snprintf(path, sizeof path, "%s/t-alpha.bmp", dir);
    out = fopen(path, "wb");
    if (out == NULL || fwrite(file, 1, size, out) != size || fclose(out) != 0) {
        free(file);
        return Fail("cannot be written", path);
    }
    free(file);
    snprintf(path, sizeof path, "%s/empty.plt", dir);
    out = fopen(path, "wb");
    if (out == NULL || fputs("PELLORIA-TEST 0 5\n", out) < 0 || fclose(out) != 0)
        return Fail("cannot be written", path);
    return 0;
}

static int Fixtures(const char* dir) {
    return WriteBmp(dir, "photo.bmp", 61, 47, 24, Photo) |
           WriteBmp(dir, "palette8.bmp", 33, 20, 8, Index8) |
           WriteBmp(dir, "palette4.bmp", 17, 9, 4, Index4) |
           WriteBmp(dir, "mono.bmp", 70, 11, 1, Index1) | WriteTestPicture(dir, 23, 19) |
           WriteAlphaPicture(dir, 29, 13);
}

static uint32_t noiseState = 2463534242u;
static uint32_t Noise(int x, int y) {
    (void)x;
    (void)y;
    noiseState ^= noiseState << 13;
    noiseState ^= noiseState >> 17;
    noiseState ^= noiseState << 5;
    return noiseState & 0xFFFFFF;
}

/* ---- compare ---- */

typedef struct {
    unsigned char* data;
    size_t size;
} Bytes;

static int ReadFile(const char* name, Bytes* out) {
    FILE* in = fopen(name, "rb");
    long size;
    if (in == NULL) return Fail("cannot be opened", name);
    fseek(in, 0, SEEK_END);
    size = ftell(in);
    fseek(in, 0, SEEK_SET);
    out->data = malloc(size > 0 ? (size_t)size : 1);
    out->size = size > 0 ? (size_t)size : 0;
    if (out->data == NULL || fread(out->data, 1, out->size, in) != out->size) {
        fclose(in);
        return Fail("cannot be read", name);
    }
    fclose(in);
    return 0;
}

static void OnLibpngError(png_structp png, png_const_charp message) {
    fprintf(stderr, "wine-check: libpng: %s\n", message);
    png_longjmp(png, 1);
}

/* Decodes the whole file; any warning is an error. */
static int Decode(const char* name) {
    FILE* in = fopen(name, "rb");
    png_structp png;
    png_infop info;
    png_bytep row = NULL;
    int passes, pass;
    png_uint_32 y, height;
    if (in == NULL) return Fail("cannot be opened", name);
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, OnLibpngError, OnLibpngError);
    info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, NULL);
        free(row);
        fclose(in);
        return Fail("libpng refuses it", name);
    }
    png_init_io(png, in);
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    height = png_get_image_height(png, info);
    row = malloc(png_get_rowbytes(png, info));
    for (pass = 0; pass < passes; ++pass)
        for (y = 0; y < height; ++y)
            png_read_row(png, row, NULL);
    png_read_end(png, NULL);
    png_destroy_read_struct(&png, &info, NULL);
    free(row);
    fclose(in);
    return 0;
}

/* The file without its tIME chunks; 1 when it is no sequence of whole chunks. */
static int WithoutTime(const Bytes* file, Bytes* out, const char* name) {
    size_t at = 8;
    out->data = malloc(file->size > 0 ? file->size : 1);
    out->size = 0;
    if (out->data == NULL || file->size < 8) return Fail("not a PNG file", name);
    memcpy(out->data, file->data, 8);
    out->size = 8;
    while (at < file->size) {
        uint32_t length;
        size_t whole;
        if (file->size - at < 12) return Fail("ends inside a chunk", name);
        length = (uint32_t)file->data[at] << 24 | (uint32_t)file->data[at + 1] << 16 |
                 (uint32_t)file->data[at + 2] << 8 | file->data[at + 3];
        if (length > file->size - at - 12) return Fail("a chunk runs past the end", name);
        whole = 12 + (size_t)length;
        if (memcmp(file->data + at + 4, "tIME", 4) != 0) {
            memcpy(out->data + out->size, file->data + at, whole);
            out->size += whole;
        }
        at += whole;
    }
    return 0;
}

static int Compare(const char* a, const char* b) {
    Bytes fileA = {0}, fileB = {0}, partA = {0}, partB = {0};
    int failed = Decode(a) | Decode(b) || ReadFile(a, &fileA) || ReadFile(b, &fileB) ||
                 WithoutTime(&fileA, &partA, a) || WithoutTime(&fileB, &partB, b);
    if (!failed && (partA.size != partB.size || memcmp(partA.data, partB.data, partA.size) != 0)) {
        fprintf(stderr, "wine-check: %s and %s differ (tIME left out)\n", a, b);
        failed = 1;
    }
    free(fileA.data);
    free(fileB.data);
    free(partA.data);
    free(partB.data);
    return failed;
}

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "fixtures") == 0) return Fixtures(argv[2]);
    if (argc == 4 && strcmp(argv[1], "compare") == 0) return Compare(argv[2], argv[3]);
    if (argc == 6 && strcmp(argv[1], "noise") == 0)
        return WriteBmp(argv[2], argv[3], atoi(argv[4]), atoi(argv[5]), 24, Noise);
    fprintf(stderr, "usage: wine-check fixtures DIR | wine-check noise DIR NAME W H | "
                    "wine-check compare A.png B.png\n");
    return 2;
}
