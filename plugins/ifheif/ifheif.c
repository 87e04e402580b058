/* ifheif.spi: a picture plug-in ("00IN") that reads HEIF files (HEIC and AVIF) with libheif.
 *
 * The file's primary image, with libheif's geometric transformations applied (rotation,
 * mirroring and cropping), so that the picture comes out the way it is meant to be seen.
 * Colour pictures come out as 24-bit DIBs, pictures without colour (monochrome ones) as
 * 8-bit DIBs on a gray ramp; a picture with an alpha channel that is not all opaque as a 32-bit DIB
 * with straight alpha, which GetPictureEx declares. Samples of more than 8 bits are rounded to 8.
 *
 * Progress: libheif reports the tiles of a tiled picture as it decodes them; it cannot be
 * interrupted, so a request to stop is honoured as soon as it returns.
 *
 * Untrusted data: the memory rule bounds the picture (and the planes libheif decodes it
 * into) by the file's size before any pixel is decoded, within libheif's own limits on
 * sizes; decoding runs on the caller's thread alone.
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

/* The decode's picture planes: the coded planes, the converted interleaved picture and a
 * turned copy of it, at up to 8 bytes a pixel (samples above 8 bits). */
#define LIBHEIF_BYTES_PER_PIXEL 24

/* libheif registers its decoders when first used and frees them only at heif_deinit: the
 * plug-in holds the library from its loading to its unloading, so that nothing is left
 * behind when a host unloads it. */
__attribute__((constructor)) static void HoldLibrary(void) {
    heif_init(NULL);
}

__attribute__((destructor)) static void ReleaseLibrary(void) {
    heif_deinit();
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

typedef struct Reader {
    struct heif_context* context;
    struct heif_image_handle* handle;
    int width, height; /* as libheif reports them: the decode has the last word */
    int alpha;
    int deep; /* more than 8 bits a sample */
} Reader;

static void CloseReader(Reader* reader) {
    if (reader->handle != NULL) heif_image_handle_release(reader->handle);
    if (reader->context != NULL) heif_context_free(reader->context);
    reader->handle = NULL;
    reader->context = NULL;
}

/* The side libheif may decode up to. A tiled picture's tiles are put together into a picture
 * of the size its grid description gives, which need not be the size the file reports for
 * it: a few bytes could make libheif allocate gigabytes. libheif refuses any picture of a
 * side at or past its limit, so the limit is the square the memory rule allows this file,
 * and never below the reported sides with room for the coded frames' padding. */
static int SideLimit(const Reader* reader, int32_t len) {
    const int64_t allowed = (int64_t)len * SPI_PLAUSIBLE_EXPANSION + SPI_MEMORY_ALLOWANCE;
    const int64_t side = (int64_t)sqrt((double)(allowed / LIBHEIF_BYTES_PER_PIXEL));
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
    reader->alpha = heif_image_handle_has_alpha_channel(reader->handle);
    reader->deep = heif_image_handle_get_luma_bits_per_pixel(reader->handle) > 8;
    imageBytes = SpiDibBytes(reader->width, reader->height, 1, reader->alpha ? 32 : 24);
    result = SpiCheckPicture(reader->width, reader->height,
                             imageBytes +
                                 (int64_t)reader->width * reader->height * LIBHEIF_BYTES_PER_PIXEL,
                             imageBytes, len, SPI_PLAUSIBLE_EXPANSION);
    if (result != SPI_ALL_RIGHT) {
        CloseReader(reader);
        return result;
    }
    heif_context_set_maximum_image_size_limit(reader->context, SideLimit(reader, len));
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
 * straight alpha). */
static int32_t CopyRows(const struct heif_image* image, const Reader* reader, SpiDib* dib,
                        uint8_t* row) {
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
        }
        SpiDibPutRow(dib, y, row);
    }
    return SPI_ALL_RIGHT;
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

SPI_EXPORT int32_t GetPictureInfo(const void* buf, int32_t len, int32_t flag, PictureInfo* info) {
    Reader reader;
    int32_t result;
    if (info == NULL) return SPI_OTHER_ERROR;
    result = OpenReader(buf, len, flag, &reader);
    if (result != SPI_ALL_RIGHT) return result;
    memset(info, 0, sizeof *info);
    info->width = reader.width;
    info->height = reader.height;
    info->colorDepth = (int16_t)(reader.alpha ? 32 : 24);
    CloseReader(&reader);
    return SPI_ALL_RIGHT;
}

/* The decoded picture in a new DIB of its own size. libheif may report a size that its
 * decode does not give: it leaves out a rotation or a crop that the file names before the
 * size property, but applies them when it decodes. */
static int32_t MakeDib(const struct heif_image* image, const Reader* reader, int32_t len,
                       SpiDib* dib) {
    const int width = heif_image_get_width(image, heif_channel_interleaved);
    const int height = heif_image_get_height(image, heif_channel_interleaved);
    const int bits = reader->alpha ? 32 : 24;
    const int64_t imageBytes = SpiDibBytes(width, height, 1, bits);
    uint8_t* row;
    int32_t result =
        SpiCheckPicture(width, height, imageBytes, imageBytes, len, SPI_PLAUSIBLE_EXPANSION);
    if (result == SPI_ALL_RIGHT) result = SpiDibCreate(dib, width, height, 1, bits, 0);
    if (result != SPI_ALL_RIGHT) return result;
    row = (uint8_t*)malloc((size_t)width * 4);
    result = row != NULL ? CopyRows(image, reader, dib, row) : SPI_NO_MEMORY;
    free(row);
    if (result != SPI_ALL_RIGHT) SpiDibFree(dib);
    return result;
}

static int32_t Decode(const void* buf, int32_t len, int32_t flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                      SPI_PROGRESS callback, intptr_t context, SPI_TRANSPARENCY* transparency) {
    Reader reader;
    SpiDib dib;
    Progress progress;
    struct heif_decoding_options* options;
    struct heif_image* image = NULL;
    enum heif_chroma chroma;
    int32_t result;
    result = OpenReader(buf, len, flag, &reader);
    if (result != SPI_ALL_RIGHT) return result;
    if (reader.deep) {
        chroma =
            reader.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE;
    } else {
        chroma = reader.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
    }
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
        result = ErrorCode(
            heif_decode_image(reader.handle, &image, heif_colorspace_RGB, chroma, options));
        if (result == SPI_ALL_RIGHT && progress.stop) result = SPI_ABORT;
        if (result == SPI_ALL_RIGHT) result = MakeDib(image, &reader, len, &dib);
        if (result == SPI_ALL_RIGHT && SpiProgressStep(&progress.spi, 100)) result = SPI_ABORT;
    }
    if (image != NULL) heif_image_release(image);
    heif_decoding_options_free(options);
    CloseReader(&reader);
    if (result != SPI_ALL_RIGHT) {
        SpiDibFree(&dib);
        return result;
    }
    /* Monochrome pictures (and colour ones without colour) become gray palettes. */
    SpiDibSettleAlpha(&dib, 0);
    SpiDibSettleGray(&dib);
    return SpiDibHandOver(&dib, pHBInfo, pHBm, transparency);
}

SPI_PICTURE_EXPORTS(Decode)
