/* ifwebp.spi: a picture plug-in ("00IN") that reads WebP files with libwebp.
 *
 * Lossy and lossless pictures, with or without alpha; an animation gives its first frame
 * as the animation decoder of libwebp's demux library composes it on the canvas. Opaque
 * pictures come out as 24-bit DIBs; a picture whose alpha is not all opaque as a 32-bit
 * DIB whose fourth byte GetPictureEx declares alpha. A still picture is decoded straight
 * into the DIB, fed to libwebp's incremental decoder a piece at a time so that progress
 * can be reported (and the decode stopped) as its rows come out.
 *
 * Untrusted data: libwebp caps a side at 16383 pixels and checks its input; on top of
 * that the memory rule bounds the picture by the file's size, and a file that ends before
 * the picture does is broken.
 */
#include "plugins/common/PluginSupport.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <stdio.h>
#include <string.h>

/* The pieces fed to the incremental decoder: about a hundred per file, none tiny. */
#define MIN_PIECE 4096

static int HasSignature(const uint8_t* data) {
    return memcmp(data, "RIFF", 4) == 0 && memcmp(data + 8, "WEBP", 4) == 0 &&
           (memcmp(data + 12, "VP8 ", 4) == 0 || memcmp(data + 12, "VP8L", 4) == 0 ||
            memcmp(data + 12, "VP8X", 4) == 0);
}

static int32_t ErrorCode(VP8StatusCode status) {
    switch (status) {
    case VP8_STATUS_OK:
        return SPI_ALL_RIGHT;
    case VP8_STATUS_OUT_OF_MEMORY:
        return SPI_NO_MEMORY;
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return SPI_NOT_SUPPORT;
    default: /* a broken or cut file */
        /* An abort too: the plug-in never asks libwebp to stop (a stop the host asks for
         * ends the decode between pieces), but libwebp's incremental decoder reports an
         * alpha plane it cannot decode as one. */
        return SPI_OUT_OF_ORDER;
    }
}

static int32_t CheckInput(const void* buf, int32_t len, int32_t flag) {
    if ((flag & 7) != SPI_INPUT_MEMORY) return SPI_NO_FUNCTION;
    if (buf == NULL || len < 16 || !HasSignature((const uint8_t*)buf)) return SPI_NOT_SUPPORT;
    return SPI_ALL_RIGHT;
}

/* The picture's size and form, and the memory rule: the DIB, plus a whole picture of
 * 32-bit pixels that a lossless decode keeps, or the two canvases an animation keeps. */
static int32_t ReadFeatures(const void* buf, int32_t len, WebPBitstreamFeatures* features) {
    const VP8StatusCode status = WebPGetFeatures((const uint8_t*)buf, (size_t)len, features);
    const int64_t pixels = (int64_t)features->width * features->height;
    int64_t imageBytes;
    if (status != VP8_STATUS_OK) return ErrorCode(status);
    imageBytes = SpiDibBytes(features->width, features->height, 1,
                             features->has_alpha || features->has_animation ? 32 : 24);
    return SpiCheckPicture(features->width, features->height,
                           imageBytes + pixels * 4 * (features->has_animation ? 2 : 1), imageBytes,
                           len, SPI_PLAUSIBLE_EXPANSION);
}

SPI_EXPORT int32_t GetPluginInfo(int32_t infono, char* buf, int32_t buflen) {
    char description[96];
    const char* const texts[] = {"00IN", description, "*.webp", "WebP image"};
    const int version = WebPGetDecoderVersion();
    snprintf(description, sizeof description, "WebP reader for Pelloria, over libwebp %d.%d.%d",
             (version >> 16) & 0xFF, (version >> 8) & 0xFF, version & 0xFF);
    return SpiPluginInfo(texts, sizeof texts / sizeof texts[0], infono, buf, buflen);
}

SPI_EXPORT int32_t IsSupported(const char* filename, const void* data) {
    (void)filename;
    return data != NULL && HasSignature((const uint8_t*)data);
}

SPI_EXPORT int32_t GetPictureInfo(const void* buf, int32_t len, int32_t flag, PictureInfo* info) {
    WebPBitstreamFeatures features;
    int32_t result;
    if (info == NULL) return SPI_OTHER_ERROR;
    result = CheckInput(buf, len, flag);
    if (result == SPI_ALL_RIGHT) result = ReadFeatures(buf, len, &features);
    if (result != SPI_ALL_RIGHT) return result;
    memset(info, 0, sizeof *info);
    info->width = features.width;
    info->height = features.height;
    info->colorDepth = (int16_t)(features.has_alpha || features.has_animation ? 32 : 24);
    return SPI_ALL_RIGHT;
}

/* A still picture, straight into the DIB's rows (bottom-up: libwebp flips). */
static int32_t DecodeStill(const uint8_t* data, int32_t len, SpiDib* dib, SpiProgress* progress) {
    WebPDecoderConfig config;
    WebPIDecoder* decoder;
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    int32_t position = 0, result = SPI_ALL_RIGHT;
    const int32_t piece = len / 100 > MIN_PIECE ? len / 100 : MIN_PIECE;
    if (!WebPInitDecoderConfig(&config)) return SPI_OTHER_ERROR;
    config.options.flip = 1;
    config.output.colorspace = dib->bits == 32 ? MODE_BGRA : MODE_BGR;
    config.output.is_external_memory = 1;
    config.output.width = dib->width;
    config.output.height = dib->height;
    config.output.u.RGBA.rgba = dib->pixels;
    config.output.u.RGBA.stride = (int)dib->rowBytes;
    config.output.u.RGBA.size = (size_t)(dib->rowBytes * dib->height);
    decoder = WebPIDecode(NULL, 0, &config);
    if (decoder == NULL) return SPI_NO_MEMORY;
    while (status == VP8_STATUS_SUSPENDED && position < len) {
        const int32_t size = len - position < piece ? len - position : piece;
        int lastY = 0;
        status = WebPIAppend(decoder, data + position, (size_t)size);
        position += size;
        if (WebPIDecGetRGB(decoder, &lastY, NULL, NULL, NULL) != NULL &&
            SpiProgressStep(progress, lastY)) {
            result = SPI_ABORT;
            break;
        }
    }
    WebPIDelete(decoder);
    WebPFreeDecBuffer(&config.output);
    if (result != SPI_ALL_RIGHT) return result;
    /* Data used up before the picture was whole: a cut file. */
    if (status == VP8_STATUS_SUSPENDED) return SPI_OUT_OF_ORDER;
    return ErrorCode(status);
}

/* An animation's first frame, composed on the canvas by the animation decoder. */
static int32_t DecodeFirstFrame(const uint8_t* data, int32_t len, SpiDib* dib) {
    WebPAnimDecoderOptions options;
    WebPAnimDecoder* decoder;
    WebPAnimInfo info;
    WebPData webp;
    uint8_t* canvas = NULL;
    int timestamp = 0, y;
    if (!WebPAnimDecoderOptionsInit(&options)) return SPI_OTHER_ERROR;
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    webp.bytes = data;
    webp.size = (size_t)len;
    decoder = WebPAnimDecoderNew(&webp, &options);
    if (decoder == NULL) return SPI_OUT_OF_ORDER;
    if (!WebPAnimDecoderGetInfo(decoder, &info) || (int32_t)info.canvas_width != dib->width ||
        (int32_t)info.canvas_height != dib->height ||
        !WebPAnimDecoderGetNext(decoder, &canvas, &timestamp)) {
        WebPAnimDecoderDelete(decoder);
        return SPI_OUT_OF_ORDER;
    }
    for (y = 0; y < dib->height; ++y)
        SpiDibPutRow(dib, y, canvas + (size_t)y * (size_t)dib->width * 4);
    WebPAnimDecoderDelete(decoder);
    return SPI_ALL_RIGHT;
}

static int32_t Decode(const void* buf, int32_t len, int32_t flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                      SPI_PROGRESS callback, intptr_t context, SPI_TRANSPARENCY* transparency) {
    WebPBitstreamFeatures features;
    SpiDib dib;
    SpiProgress progress;
    int32_t result;
    result = CheckInput(buf, len, flag);
    if (result == SPI_ALL_RIGHT) result = ReadFeatures(buf, len, &features);
    if (result != SPI_ALL_RIGHT) return result;
    result = SpiDibCreate(&dib, features.width, features.height, 1,
                          features.has_alpha || features.has_animation ? 32 : 24, 0);
    if (result != SPI_ALL_RIGHT) return result;
    if (SpiProgressBegin(&progress, callback, context, features.height))
        result = SPI_ABORT;
    else if (features.has_animation)
        result = DecodeFirstFrame((const uint8_t*)buf, len, &dib);
    else
        result = DecodeStill((const uint8_t*)buf, len, &dib, &progress);
    if (result == SPI_ALL_RIGHT && SpiProgressStep(&progress, features.height)) result = SPI_ABORT;
    if (result != SPI_ALL_RIGHT) {
        SpiDibFree(&dib);
        return result;
    }
    SpiDibSettleAlpha(&dib, 0);
    return SpiDibHandOver(&dib, pHBInfo, pHBm, transparency);
}

SPI_PICTURE_EXPORTS(Decode)
