/* ifheif.spi: a picture plug-in ("00IN") that reads HEIF files (HEIC and AVIF) with libheif.
 *
 * The file's primary image, with libheif's geometric transformations applied (rotation,
 * mirroring and cropping), so that the picture comes out the way it is meant to be seen.
 * Colour pictures come out as 24-bit DIBs, pictures without colour (monochrome ones) as
 * 8-bit DIBs on a gray ramp; a picture with an alpha channel that is not all opaque as a 32-bit DIB
 * with straight alpha, which GetPictureEx declares. Samples of more than 8 bits are rounded to 8.
 *
 * GetPictureEx hands over the primary image's colour profile (its ICC profile, and the code
 * points of its nclx box), its Exif item (the TIFF structure after the item's offset) and
 * its XMP item.
 *
 * Progress: libheif reports the tiles of a tiled picture as it decodes them; it cannot be
 * interrupted, so a request to stop is honoured as soon as it returns.
 *
 * Untrusted data: the memory rule bounds the picture (and the planes libheif decodes it
 * into) by the bytes of its coded data before any pixel is decoded, within libheif's own
 * limits on sizes; decoding runs on the caller's thread alone. The coded data is the
 * primary picture's, its tiles' and its alpha's, each byte once: metadata, thumbnails,
 * other pictures and bytes nothing points at buy nothing, and neither do tiles that all
 * point at the same bytes.
 */
#include "plugins/common/PluginSupport.h"

#include <libheif/heif.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The brands of the file-type box that say HEIF or AVIF. */
static const char* const kBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx",
                                      "mif1", "msf1", "mif2", "avif", "avis"};

/* The memory of libheif's decode, a pixel: the coded planes, the decoder's own frames and
 * the converted interleaved picture (and a turned copy of it); twice as much for samples
 * above 8 bits. As measured, a 4:2:0 AVIF with alpha takes about 9 bytes a pixel, a 4:4:4
 * one 13. */
#define LIBHEIF_BYTES_PER_PIXEL 12

/* AV1 and HEVC code a smooth still picture in very little: a real 3840 × 2160 AVIF can
 * take 8 kB, about 20000 bytes of decode for each byte of its data. */
#define HEIF_EXPANSION 32768

/* libheif registers its decoders when first used and frees them only at heif_deinit: the
 * plug-in holds the library from its loading to its unloading, so that nothing is left
 * behind when a host unloads it. The release is an exit handler of the plug-in's own,
 * registered once libheif's static objects exist, so that it runs before they are destroyed
 * both when the plug-in is unloaded and when the process ends with it still loaded (as when
 * some plug-in calls exit()); a destructor function would run after them then, on objects
 * already gone. */
static void ReleaseLibrary(void) {
    heif_deinit();
}

__attribute__((constructor)) static void HoldLibrary(void) {
    heif_init(NULL);
    atexit(ReleaseLibrary);
}

static int IsBrand(const uint8_t* brand) {
    size_t i;
    for (i = 0; i < sizeof kBrands / sizeof kBrands[0]; ++i)
        if (memcmp(brand, kBrands[i], 4) == 0) return 1;
    return 0;
}

/* The file-type box first, with a HEIF or AVIF brand as its major brand or among its
 * compatible ones (read within the 2048 bytes a host always passes). */
static int HasSignature(const uint8_t* data, size_t available) {
    size_t size, offset;
    if (available < 16 || memcmp(data + 4, "ftyp", 4) != 0) return 0;
    size = (size_t)data[0] << 24 | (size_t)data[1] << 16 | (size_t)data[2] << 8 | data[3];
    if (size > available) size = available;
    if (IsBrand(data + 8)) return 1;
    for (offset = 16; offset + 4 <= size; offset += 4)
        if (IsBrand(data + offset)) return 1;
    return 0;
}

static int32_t ErrorCode(struct heif_error error) {
    switch (error.code) {
    case heif_error_Ok:
        return SPI_ALL_RIGHT;
    case heif_error_Memory_allocation_error:
        return SPI_NO_MEMORY;
    case heif_error_Unsupported_filetype:
    case heif_error_Unsupported_feature:
        return SPI_NOT_SUPPORT;
    default:
        return SPI_OUT_OF_ORDER;
    }
}

/* ---- The bytes that carry the picture ---- */

/* Reads big-endian numbers of 0 to 8 bytes from a part of the file; past its end, every
 * read gives 0 and `ok` turns 0. */
typedef struct Cursor {
    const uint8_t* data;
    uint64_t at, end;
    int ok;
} Cursor;

static uint64_t Take(Cursor* cursor, int bytes) {
    uint64_t value = 0;
    if (!cursor->ok || bytes < 0 || bytes > 8 || cursor->end - cursor->at < (uint64_t)bytes) {
        cursor->ok = 0;
        return 0;
    }
    while (bytes-- > 0)
        value = value << 8 | cursor->data[cursor->at++];
    return value;
}

typedef struct Box {
    uint64_t payload, end;
    char type[4];
} Box;

/* The box that starts at `at`, inside [at, end); 0 when there is none. */
static int ReadBox(const uint8_t* data, uint64_t at, uint64_t end, Box* box) {
    Cursor cursor = {data, at, end, 1};
    uint64_t size;
    if (end < at || end - at < 8) return 0;
    size = Take(&cursor, 4);
    memcpy(box->type, data + at + 4, 4);
    Take(&cursor, 4);
    if (size == 1) size = Take(&cursor, 8);
    if (size == 0) size = end - at;
    if (!cursor.ok || size < cursor.at - at || size > end - at) return 0;
    box->payload = cursor.at;
    box->end = at + size;
    return 1;
}

/* The first box of `type` among the boxes of [at, end). */
static int FindBox(const uint8_t* data, uint64_t at, uint64_t end, const char* type, Box* box) {
    while (ReadBox(data, at, end, box)) {
        if (memcmp(box->type, type, 4) == 0) return 1;
        at = box->end;
    }
    return 0;
}

/* A set of item ids: those up to `sorted` in order, without repeats, the rest added since. */
typedef struct Items {
    uint32_t* id;
    size_t count, capacity, sorted;
} Items;

static int AddItem(Items* items, uint32_t id) {
    if (items->count == items->capacity) {
        const size_t grown = items->capacity > 0 ? items->capacity * 2 : 16;
        uint32_t* bigger = (uint32_t*)realloc(items->id, grown * sizeof *bigger);
        if (bigger == NULL) return 0;
        items->id = bigger;
        items->capacity = grown;
    }
    items->id[items->count++] = id;
    return 1;
}

static int CompareIds(const void* a, const void* b) {
    const uint32_t x = *(const uint32_t*)a, y = *(const uint32_t*)b;
    return x < y ? -1 : x > y;
}

static void SortItems(Items* items) {
    size_t i, kept = 0;
    if (items->count == 0) return;
    qsort(items->id, items->count, sizeof *items->id, CompareIds);
    for (i = 0; i < items->count; ++i)
        if (kept == 0 || items->id[kept - 1] != items->id[i]) items->id[kept++] = items->id[i];
    items->count = kept;
    items->sorted = kept;
}

/* Whether `id` was among the items when they were last sorted. */
static int HasItem(const Items* items, uint32_t id) {
    return items->sorted > 0 &&
           bsearch(&id, items->id, items->sorted, sizeof id, CompareIds) != NULL;
}

/* Adds to `items` the items its members are made of (the tiles a grid or an overlay is
 * put together from, the picture a transformation is of) and those that point at a member
 * as its auxiliary (alpha or depth). `iref` is the reference box; SPI_NO_MEMORY when memory
 * runs out. */
static int32_t AddParts(const uint8_t* data, const Box* iref, Items* items) {
    const int wide = data[iref->payload] != 0; /* version 1: 32-bit ids */
    int round;
    SortItems(items);
    /* A grid's alpha is a grid of its own: its tiles are two steps away. */
    for (round = 0; round < 4; ++round) {
        const size_t before = items->count;
        uint64_t at = iref->payload + 4;
        Box reference;
        for (; ReadBox(data, at, iref->end, &reference); at = reference.end) {
            Cursor cursor = {data, reference.payload, reference.end, 1};
            const uint32_t from = (uint32_t)Take(&cursor, wide ? 4 : 2);
            const uint64_t count = Take(&cursor, 2);
            const int made = memcmp(reference.type, "dimg", 4) == 0;
            const int auxiliary = memcmp(reference.type, "auxl", 4) == 0;
            const int fromMember = HasItem(items, from);
            uint64_t i;
            if (!made && !auxiliary) continue;
            for (i = 0; i < count && cursor.ok; ++i) {
                const uint32_t to = (uint32_t)Take(&cursor, wide ? 4 : 2);
                if (!cursor.ok) break;
                if ((made && fromMember && !AddItem(items, to)) ||
                    (auxiliary && HasItem(items, to) && !AddItem(items, from)))
                    return SPI_NO_MEMORY;
            }
        }
        SortItems(items);
        if (items->count == before) break;
    }
    return SPI_ALL_RIGHT;
}

/* Adds the extents of the items of `items` that `iloc` gives; data inside the meta box
 * (construction method 1) lies in `idat`. SPI_NO_MEMORY when memory runs out. */
static int32_t AddExtents(const uint8_t* data, uint64_t fileSize, const Box* iloc, const Box* idat,
                          const Items* items, SpiRange** ranges, size_t* count) {
    Cursor cursor = {data, iloc->payload, iloc->end, 1};
    const int version = (int)Take(&cursor, 1);
    size_t capacity = 0;
    int offsetSize, lengthSize, baseSize, indexSize;
    uint64_t item, itemCount;
    Take(&cursor, 3);
    offsetSize = (int)Take(&cursor, 1);
    lengthSize = offsetSize & 15;
    offsetSize >>= 4;
    baseSize = (int)Take(&cursor, 1);
    indexSize = version == 1 || version == 2 ? baseSize & 15 : 0;
    baseSize >>= 4;
    itemCount = Take(&cursor, version < 2 ? 2 : 4);
    for (item = 0; item < itemCount && cursor.ok; ++item) {
        const uint32_t id = (uint32_t)Take(&cursor, version < 2 ? 2 : 4);
        const int method = version == 1 || version == 2 ? (int)(Take(&cursor, 2) & 15) : 0;
        uint64_t base, extents, e;
        Take(&cursor, 2); /* data reference */
        base = Take(&cursor, baseSize);
        extents = Take(&cursor, 2);
        for (e = 0; e < extents && cursor.ok; ++e) {
            uint64_t offset, length, start, end;
            Take(&cursor, indexSize);
            offset = Take(&cursor, offsetSize);
            length = Take(&cursor, lengthSize);
            if (!cursor.ok || !HasItem(items, id) || method > 1 || (method == 1 && idat == NULL))
                continue;
            /* In the file, or in the meta box's own data; a length of 0 runs to the end. */
            start = method == 0 ? 0 : idat->payload;
            end = method == 0 ? fileSize : idat->end;
            if (base > end - start || offset > end - start - base) continue;
            start += base + offset;
            if (length != 0 && length < end - start) end = start + length;
            if (*count == capacity) {
                const size_t grown = capacity > 0 ? capacity * 2 : 16;
                SpiRange* bigger = (SpiRange*)realloc(*ranges, grown * sizeof *bigger);
                if (bigger == NULL) return SPI_NO_MEMORY;
                *ranges = bigger;
                capacity = grown;
            }
            (*ranges)[*count].start = start;
            (*ranges)[*count].end = end;
            ++*count;
        }
    }
    return SPI_ALL_RIGHT;
}

/* The bytes of the file that carry the primary picture: its coded data, its tiles' and
 * its auxiliary pictures', each byte once; 0 when the boxes cannot tell. -1 when memory
 * runs out. */
static int64_t PictureDataBytes(const uint8_t* data, uint64_t size) {
    Box meta, pitm, iref, iloc, idat;
    Items items = {NULL, 0, 0, 0};
    SpiRange* ranges = NULL;
    size_t count = 0;
    int32_t result;
    int64_t bytes = 0;
    if (!FindBox(data, 0, size, "meta", &meta) || meta.end - meta.payload < 4 ||
        !FindBox(data, meta.payload + 4, meta.end, "pitm", &pitm) ||
        !FindBox(data, meta.payload + 4, meta.end, "iloc", &iloc))
        return 0;
    {
        Cursor cursor = {data, pitm.payload, pitm.end, 1};
        const int version = (int)Take(&cursor, 1);
        uint32_t primary;
        Take(&cursor, 3);
        primary = (uint32_t)Take(&cursor, version == 0 ? 2 : 4);
        if (!cursor.ok) return 0;
        if (!AddItem(&items, primary)) return -1;
    }
    result =
        FindBox(data, meta.payload + 4, meta.end, "iref", &iref) && iref.end - iref.payload >= 4
            ? AddParts(data, &iref, &items)
            : SPI_ALL_RIGHT;
    SortItems(&items);
    if (result == SPI_ALL_RIGHT)
        result = AddExtents(data, size, &iloc,
                            FindBox(data, meta.payload + 4, meta.end, "idat", &idat) ? &idat : NULL,
                            &items, &ranges, &count);
    if (result == SPI_ALL_RIGHT) bytes = SpiCoveredBytes(ranges, count);
    free(items.id);
    free(ranges);
    return result == SPI_ALL_RIGHT ? bytes : -1;
}

/* ---- The size the picture is shown at ---- */

/* Property `index` (from 1) of the boxes in `ipco`. */
static int FindProperty(const uint8_t* data, const Box* ipco, uint64_t index, Box* box) {
    uint64_t at = ipco->payload;
    for (; index > 0 && ReadBox(data, at, ipco->end, box); at = box->end)
        if (--index == 0) return 1;
    return 0;
}

/* A property fraction's value rounded as libheif rounds it; 0 when it has none. */
static int64_t RoundFraction(int32_t numerator, int32_t denominator) {
    return denominator > 0 ? ((int64_t)numerator + denominator / 2) / denominator : 0;
}

/* The size the primary picture is shown at as the file's properties have it: the size
 * property's, turned by rotations of a quarter turn and cut by crops, in the order the file
 * lists them for the picture. 0 when the boxes do not tell. */
static int ShownSize(const uint8_t* data, uint64_t size, int* width, int* height) {
    Box meta, pitm, iprp, ipco, ipma, property;
    uint16_t listed[64];
    int count = 0, i, version, flags, found = 0;
    int64_t w = 0, h = 0;
    uint32_t primary;
    uint64_t entries, entry;
    Cursor cursor;
    if (!FindBox(data, 0, size, "meta", &meta) || meta.end - meta.payload < 4 ||
        !FindBox(data, meta.payload + 4, meta.end, "pitm", &pitm) ||
        !FindBox(data, meta.payload + 4, meta.end, "iprp", &iprp) ||
        !FindBox(data, iprp.payload, iprp.end, "ipco", &ipco) ||
        !FindBox(data, iprp.payload, iprp.end, "ipma", &ipma))
        return 0;
    cursor = (Cursor){data, pitm.payload, pitm.end, 1};
    version = (int)Take(&cursor, 1);
    Take(&cursor, 3);
    primary = (uint32_t)Take(&cursor, version == 0 ? 2 : 4);
    if (!cursor.ok) return 0;
    /* The primary item's associations, in their order. */
    cursor = (Cursor){data, ipma.payload, ipma.end, 1};
    version = (int)Take(&cursor, 1);
    flags = (int)Take(&cursor, 3);
    entries = Take(&cursor, 4);
    for (entry = 0; entry < entries && cursor.ok && !found; ++entry) {
        const uint32_t item = (uint32_t)Take(&cursor, version < 1 ? 2 : 4);
        const int associations = (int)Take(&cursor, 1);
        found = item == primary;
        for (i = 0; i < associations && cursor.ok; ++i) {
            const uint64_t value = Take(&cursor, flags & 1 ? 2 : 1);
            if (found && count < 64)
                listed[count++] = (uint16_t)(value & (flags & 1 ? 0x7FFF : 0x7F));
        }
    }
    if (!cursor.ok || !found) return 0;
    for (i = 0; i < count; ++i)
        if (FindProperty(data, &ipco, listed[i], &property) &&
            memcmp(property.type, "ispe", 4) == 0) {
            cursor = (Cursor){data, property.payload, property.end, 1};
            Take(&cursor, 4);
            w = (int64_t)Take(&cursor, 4);
            h = (int64_t)Take(&cursor, 4);
            if (!cursor.ok) return 0;
        }
    for (i = 0; i < count && w > 0 && h > 0; ++i) {
        if (!FindProperty(data, &ipco, listed[i], &property)) return 0;
        cursor = (Cursor){data, property.payload, property.end, 1};
        if (memcmp(property.type, "irot", 4) == 0) {
            /* Quarter turns anticlockwise: an odd number swaps the sides. */
            if (Take(&cursor, 1) & 1) {
                const int64_t side = w;
                w = h;
                h = side;
            }
        } else if (memcmp(property.type, "clap", 4) == 0) {
            const int32_t widthN = (int32_t)Take(&cursor, 4), widthD = (int32_t)Take(&cursor, 4);
            const int32_t heightN = (int32_t)Take(&cursor, 4), heightD = (int32_t)Take(&cursor, 4);
            w = RoundFraction(widthN, widthD);
            h = RoundFraction(heightN, heightD);
        }
        if (!cursor.ok) return 0;
    }
    if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) return 0;
    *width = (int)w;
    *height = (int)h;
    return 1;
}

typedef struct Reader {
    struct heif_context* context;
    struct heif_image_handle* handle;
    /* The size shown, as libheif reports it; and as the properties give it, which differs
     * when a rotation or crop is listed before the size property. libheif 1.15 leaves those
     * out of the size it reports but applies them when it decodes; yet it writes the size
     * property of a turned picture with the turn already in, which its reading undoes. A
     * picture whose two sizes differ is decoded to learn its size. */
    int width, height;
    int listedWidth, listedHeight;
    int alpha;
    int deep;          /* more than 8 bits a sample */
    int64_t dataBytes; /* that carry the picture */
} Reader;

static void CloseReader(Reader* reader) {
    if (reader->handle != NULL) heif_image_handle_release(reader->handle);
    if (reader->context != NULL) heif_context_free(reader->context);
    reader->handle = NULL;
    reader->context = NULL;
}

/* The memory of libheif's decode, a pixel. */
static int64_t DecodeBytesPerPixel(const Reader* reader) {
    return LIBHEIF_BYTES_PER_PIXEL * (reader->deep ? 2 : 1);
}

/* The side libheif may decode up to. A tiled picture's tiles are put together into a picture
 * of the size its grid description gives, which need not be the size the file reports for
 * it: a few bytes could make libheif allocate gigabytes. libheif refuses any picture of a
 * side at or past its limit, so the limit is the square the memory rule allows this file,
 * and never below the reported sides with room for the coded frames' padding. */
static int SideLimit(const Reader* reader) {
    const int64_t allowed = reader->dataBytes * HEIF_EXPANSION + SPI_MEMORY_ALLOWANCE;
    const int64_t side = (int64_t)sqrt((double)(allowed / DecodeBytesPerPixel(reader)));
    int64_t limit = (reader->width > reader->height ? reader->width : reader->height) + 256;
    if (side > limit) limit = side;
    return limit < INT32_MAX ? (int)limit : INT32_MAX;
}

static int32_t OpenReader(const void* buf, int32_t len, int32_t flag, Reader* reader) {
    int64_t imageBytes;
    int32_t result;
    memset(reader, 0, sizeof *reader);
    if ((flag & 7) != SPI_INPUT_MEMORY) return SPI_NO_FUNCTION;
    if (buf == NULL || len < 16 || !HasSignature((const uint8_t*)buf, (size_t)len))
        return SPI_NOT_SUPPORT;
    reader->context = heif_context_alloc();
    if (reader->context == NULL) return SPI_NO_MEMORY;
    heif_context_set_max_decoding_threads(reader->context, 0);
    result = ErrorCode(
        heif_context_read_from_memory_without_copy(reader->context, buf, (size_t)len, NULL));
    if (result == SPI_ALL_RIGHT)
        result = ErrorCode(heif_context_get_primary_image_handle(reader->context, &reader->handle));
    if (result != SPI_ALL_RIGHT) {
        CloseReader(reader);
        return result;
    }
    reader->width = heif_image_handle_get_width(reader->handle);
    reader->height = heif_image_handle_get_height(reader->handle);
    if (!ShownSize((const uint8_t*)buf, (uint64_t)len, &reader->listedWidth,
                   &reader->listedHeight)) {
        reader->listedWidth = reader->width;
        reader->listedHeight = reader->height;
    }
    reader->alpha = heif_image_handle_has_alpha_channel(reader->handle);
    reader->deep = heif_image_handle_get_luma_bits_per_pixel(reader->handle) > 8;
    reader->dataBytes = PictureDataBytes((const uint8_t*)buf, (uint64_t)len);
    imageBytes = SpiDibBytes(reader->width, reader->height, 1, reader->alpha ? 32 : 24);
    /* A deep picture is handed over at its depth too, beside the DIB. */
    if (reader->deep)
        imageBytes += SpiDeepBytes(reader->width, reader->height, reader->alpha ? 4 : 3);
    result = reader->dataBytes < 0
                 ? SPI_NO_MEMORY
                 : SpiCheckPicture(reader->width, reader->height,
                                   imageBytes + (int64_t)reader->width * reader->height *
                                                    DecodeBytesPerPixel(reader),
                                   imageBytes, reader->dataBytes, HEIF_EXPANSION);
    if (result != SPI_ALL_RIGHT) {
        CloseReader(reader);
        return result;
    }
    heif_context_set_maximum_image_size_limit(reader->context, SideLimit(reader));
    return SPI_ALL_RIGHT;
}

/* libheif's progress: steps within each stage it reports (the tiles of a tiled picture),
 * spread over the first 99 parts of a hundred. */
typedef struct Progress {
    SpiProgress spi;
    int max;
    int stop;
} Progress;

static void OnStart(enum heif_progress_step step, int max, void* user) {
    (void)step;
    ((Progress*)user)->max = max;
}

static void OnProgress(enum heif_progress_step step, int done, void* user) {
    Progress* progress = (Progress*)user;
    (void)step;
    if (progress->max > 0 && !progress->stop &&
        SpiProgressStep(&progress->spi, (int32_t)((int64_t)done * 99 / progress->max)))
        progress->stop = 1;
}

static void OnEnd(enum heif_progress_step step, void* user) {
    (void)step, (void)user;
}

/* A sample of `bits` bits rounded to 8. */
static uint8_t Round(uint32_t sample, int bits) {
    const uint32_t max = (1u << bits) - 1;
    return (uint8_t)((sample * 255u + max / 2) / max);
}

static uint32_t Sample(const uint8_t* row, int deep, int index) {
    return deep ? (uint32_t)row[2 * index] | (uint32_t)row[2 * index + 1] << 8 : row[index];
}

/* The decoded picture's rows into the DIB, which has its size: blue, green, red (and
 * straight alpha); and, for a deep picture, into the deep samples when `deep` has a block:
 * red, green, blue (and straight alpha) as decoded. `deepRow` holds a row of those. */
static int32_t CopyRows(const struct heif_image* image, const Reader* reader, SpiDib* dib,
                        uint8_t* row, SpiDeep* deep, uint16_t* deepRow) {
    const int bits = heif_image_get_bits_per_pixel_range(image, heif_channel_interleaved);
    const int channels = reader->alpha ? 4 : 3;
    const int premultiplied = heif_image_is_premultiplied_alpha((struct heif_image*)image);
    const uint32_t max = (1u << bits) - 1;
    int stride = 0, x, y, c;
    const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    if (plane == NULL || bits < 8 || bits > 16 || (bits > 8) != reader->deep)
        return SPI_OUT_OF_ORDER;
    for (y = 0; y < dib->sourceHeight; ++y) {
        const uint8_t* in = plane + (size_t)y * (size_t)stride;
        for (x = 0; x < dib->sourceWidth; ++x) {
            uint8_t* out = row + (size_t)x * (size_t)channels;
            uint32_t sample[4];
            for (c = 0; c < channels; ++c)
                sample[c] = Sample(in, reader->deep, channels * x + c);
            if (premultiplied && channels == 4)
                for (c = 0; c < 3; ++c) {
                    const uint32_t a = sample[3];
                    const uint32_t value = a ? (sample[c] * max + a / 2) / a : 0;
                    sample[c] = value < max ? value : max;
                }
            /* Red, green, blue (alpha) to blue, green, red (alpha). */
            out[0] = reader->deep ? Round(sample[2], bits) : (uint8_t)sample[2];
            out[1] = reader->deep ? Round(sample[1], bits) : (uint8_t)sample[1];
            out[2] = reader->deep ? Round(sample[0], bits) : (uint8_t)sample[0];
            if (channels == 4) out[3] = reader->deep ? Round(sample[3], bits) : (uint8_t)sample[3];
            if (deepRow != NULL)
                for (c = 0; c < channels; ++c)
                    deepRow[x * channels + c] = (uint16_t)sample[c];
        }
        SpiDibPutRow(dib, y, row);
        if (deepRow != NULL) SpiDeepPutRow(deep, y, deepRow);
    }
    return SPI_ALL_RIGHT;
}

/* ---- What the file says beside the picture ---- */

/* The first metadata item of `type` (and, when given, `contentType`), malloc'd, or NULL. */
static uint8_t* MetadataItem(const struct heif_image_handle* handle, const char* type,
                             const char* contentType, size_t* size) {
    heif_item_id ids[16];
    const int count = heif_image_handle_get_list_of_metadata_block_IDs(handle, type, ids, 16);
    int i;
    *size = 0;
    for (i = 0; i < count; ++i) {
        const size_t bytes = heif_image_handle_get_metadata_size(handle, ids[i]);
        uint8_t* data;
        if (contentType != NULL &&
            strcmp(heif_image_handle_get_metadata_content_type(handle, ids[i]), contentType) != 0)
            continue;
        if (bytes == 0 || bytes > SPI_MAX_EXTRA_BYTES || (data = (uint8_t*)malloc(bytes)) == NULL)
            continue;
        if (heif_image_handle_get_metadata(handle, ids[i], data).code == heif_error_Ok) {
            *size = bytes;
            return data;
        }
        free(data);
    }
    return NULL;
}

/* The colour profile (ICC and nclx both, where the file has both) and the metadata. */
static int32_t GatherExtras(const struct heif_image_handle* handle, SpiExtras* extras) {
    struct heif_color_profile_nclx* nclx = NULL;
    const size_t iccBytes = heif_image_handle_get_raw_color_profile_size(handle);
    size_t size = 0;
    uint8_t* data;
    int32_t result = SPI_ALL_RIGHT;
    if (iccBytes > 0 && iccBytes <= SPI_MAX_EXTRA_BYTES && (data = (uint8_t*)malloc(iccBytes))) {
        if (heif_image_handle_get_raw_color_profile(handle, data).code == heif_error_Ok)
            result = SpiExtrasPut(&extras->icc, data, iccBytes);
        free(data);
    }
    if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok &&
        nclx != NULL)
        SpiExtrasSetCodePoints(extras, nclx->color_primaries, nclx->transfer_characteristics,
                               nclx->matrix_coefficients, nclx->full_range_flag);
    heif_nclx_color_profile_free(nclx);
    /* An Exif item starts with the offset of its TIFF structure, past those four bytes. */
    data = MetadataItem(handle, "Exif", NULL, &size);
    if (data != NULL && size >= 12 && result == SPI_ALL_RIGHT) {
        const uint32_t offset = SpiBe32(data);
        if (offset <= size - 12) /* room for a TIFF header after it */
            result = SpiExtrasPut(&extras->exif, data + 4 + offset, size - 4 - offset);
    }
    free(data);
    data = MetadataItem(handle, "mime", "application/rdf+xml", &size);
    if (data != NULL && result == SPI_ALL_RIGHT) result = SpiExtrasPut(&extras->xmp, data, size);
    free(data);
    return result;
}

SPI_EXPORT int32_t GetPluginInfo(int32_t infono, char* buf, int32_t buflen) {
    char description[96];
    const char* const texts[] = {"00IN",       description, "*.heic;*.heif;*.hif",
                                 "HEIF image", "*.avif",    "AVIF image"};
    snprintf(description, sizeof description, "HEIF and AVIF reader for Pelloria, over libheif %s",
             heif_get_version());
    return SpiPluginInfo(texts, sizeof texts / sizeof texts[0], infono, buf, buflen);
}

SPI_EXPORT int32_t IsSupported(const char* filename, const void* data) {
    (void)filename;
    /* The host passes at least 2048 readable bytes. */
    return data != NULL && HasSignature((const uint8_t*)data, 2048);
}

/* Whether a decoded picture has one of the sizes the file gives it: a decode of another (a
 * size property that does not say what the coded data holds) is broken data. */
static int HasGivenSize(const struct heif_image* image, const Reader* reader) {
    const int width = heif_image_get_width(image, heif_channel_interleaved);
    const int height = heif_image_get_height(image, heif_channel_interleaved);
    return (width == reader->width && height == reader->height) ||
           (width == reader->listedWidth && height == reader->listedHeight);
}

/* Decodes the picture into interleaved samples; `options` may be NULL. */
static int32_t DecodePicture(const Reader* reader, struct heif_decoding_options* options,
                             struct heif_image** image) {
    enum heif_chroma chroma;
    int32_t result;
    if (reader->deep)
        chroma =
            reader->alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE;
    else
        chroma = reader->alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
    result =
        ErrorCode(heif_decode_image(reader->handle, image, heif_colorspace_RGB, chroma, options));
    if (result == SPI_ALL_RIGHT && !HasGivenSize(*image, reader)) result = SPI_OUT_OF_ORDER;
    return result;
}

/* The decoded picture in a new DIB of its size, and in deep samples of its depth when the
 * picture is deep and the host takes them (`deep` not NULL). */
static int32_t MakeDib(const struct heif_image* image, const Reader* reader, SpiDib* dib,
                       SpiDeep* deep) {
    const int width = heif_image_get_width(image, heif_channel_interleaved);
    const int height = heif_image_get_height(image, heif_channel_interleaved);
    const int channels = reader->alpha ? 4 : 3;
    uint8_t* row;
    uint16_t* deepRow = NULL;
    int32_t result = SpiDibCreate(dib, width, height, 1, reader->alpha ? 32 : 24, 0);
    if (result != SPI_ALL_RIGHT) return result;
    if (deep != NULL && reader->deep) {
        result =
            SpiDeepCreate(deep, width, height, 1, channels,
                          heif_image_get_bits_per_pixel_range(image, heif_channel_interleaved));
        deepRow = result == SPI_ALL_RIGHT ? (uint16_t*)malloc((size_t)width * channels * 2) : NULL;
        if (result == SPI_ALL_RIGHT && deepRow == NULL) result = SPI_NO_MEMORY;
    }
    row = (uint8_t*)malloc((size_t)width * 4);
    if (result == SPI_ALL_RIGHT)
        result = row != NULL ? CopyRows(image, reader, dib, row, deep, deepRow) : SPI_NO_MEMORY;
    free(row);
    free(deepRow);
    if (result != SPI_ALL_RIGHT) {
        SpiDibFree(dib);
        if (deep != NULL) SpiDeepFree(deep);
    }
    return result;
}

SPI_EXPORT int32_t GetPictureInfo(const void* buf, int32_t len, int32_t flag, PictureInfo* info) {
    Reader reader;
    int32_t result;
    if (info == NULL) return SPI_OTHER_ERROR;
    result = OpenReader(buf, len, flag, &reader);
    if (result != SPI_ALL_RIGHT) return result;
    memset(info, 0, sizeof *info);
    info->width = reader.width;
    info->height = reader.height;
    if (reader.listedWidth != reader.width || reader.listedHeight != reader.height) {
        struct heif_image* image = NULL;
        result = DecodePicture(&reader, NULL, &image);
        if (result == SPI_ALL_RIGHT) {
            info->width = heif_image_get_width(image, heif_channel_interleaved);
            info->height = heif_image_get_height(image, heif_channel_interleaved);
        }
        if (image != NULL) heif_image_release(image);
    }
    info->colorDepth = (int16_t)(reader.alpha ? 32 : 24);
    CloseReader(&reader);
    return result;
}

static int32_t Decode(const void* buf, int32_t len, int32_t flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                      SPI_PROGRESS callback, intptr_t context, SPI_TRANSPARENCY* transparency) {
    Reader reader;
    SpiDib dib;
    Progress progress;
    struct heif_decoding_options* options;
    struct heif_image* image = NULL;
    SpiExtras extras;
    int32_t result;
    result = OpenReader(buf, len, flag, &reader);
    if (result != SPI_ALL_RIGHT) return result;
    SpiExtrasBegin(&extras, transparency);
    memset(&progress, 0, sizeof progress);
    memset(&dib, 0, sizeof dib);
    options = heif_decoding_options_alloc();
    if (options == NULL) {
        result = SPI_NO_MEMORY;
    } else if (SpiProgressBegin(&progress.spi, callback, context, 100)) {
        result = SPI_ABORT;
    } else {
        options->start_progress = OnStart;
        options->on_progress = OnProgress;
        options->end_progress = OnEnd;
        options->progress_user_data = &progress;
        result = DecodePicture(&reader, options, &image);
        if (result == SPI_ALL_RIGHT && progress.stop) result = SPI_ABORT;
        if (result == SPI_ALL_RIGHT)
            result = MakeDib(image, &reader, &dib, extras.deepWanted ? &extras.deep : NULL);
        if (result == SPI_ALL_RIGHT && extras.wanted) result = GatherExtras(reader.handle, &extras);
        if (result == SPI_ALL_RIGHT && SpiProgressStep(&progress.spi, 100)) result = SPI_ABORT;
    }
    if (image != NULL) heif_image_release(image);
    heif_decoding_options_free(options);
    CloseReader(&reader);
    /* Monochrome pictures (and colour ones without colour) become gray palettes. */
    if (result == SPI_ALL_RIGHT) {
        SpiDibSettleAlpha(&dib, 0);
        SpiDibSettleGray(&dib);
    }
    return SpiHandOver(result, &dib, &extras, pHBInfo, pHBm, transparency);
}

SPI_PICTURE_EXPORTS(Decode)
