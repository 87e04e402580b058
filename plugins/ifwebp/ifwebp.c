/* ifwebp.spi: a picture plug-in ("00IN") that reads WebP files with libwebp.
 *
 * Lossy and lossless pictures, with or without alpha; an animation gives its first frame
 * on its canvas, as libwebp's animation decoder composes it: the first frame starts from
 * a canvas of transparent black, whatever its blending says. Opaque pictures come out as
 * 24-bit DIBs; a picture whose alpha is not all opaque as a 32-bit DIB whose fourth byte
 * GetPictureEx declares alpha. A still picture is decoded straight into the DIB, fed to
 * libwebp's incremental decoder a piece at a time so that progress can be reported (and
 * the decode stopped) as its rows come out; an animation's first frame is decoded straight
 * into its place on the canvas, the DIB.
 *
 * GetPictureEx hands over the file's ICCP (ICC profile), EXIF and XMP chunks.
 *
 * GetFrameInfo and GetFrame hand over an animation's frames as the file stores them, each
 * decoded on its own (its rectangle, its alpha), with its blending and disposal, its
 * duration and the loop count; the host composes them.
 *
 * Untrusted data: libwebp caps a side at 16383 pixels and checks its input; on top of
 * that the memory rule bounds the picture by the bytes of the frame it comes from (its
 * alpha and picture chunks, not metadata, unknown chunks or later frames), and a file
 * that ends before the picture does is broken.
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

/* The frame the picture comes from: the still picture, or an animation's first frame, and
 * where it lies on the canvas. */
typedef struct Frame {
    int x, y, width, height;
    const uint8_t* data; /* its alpha and picture chunks, as far as the file goes */
    size_t size;
    int lossless;
    int alpha;
} Frame;

/* Finds frame `number` (1 the first). A still picture may be cut short (its decode says
 * so); an animation must be whole, as libwebp's animation decoder wants it. `iterator`, when
 * given, receives what the demuxer says of the frame (its fragment released). */
static int32_t FindFrameNumber(const uint8_t* data, int32_t len, int animation, int number,
                               Frame* frame, WebPIterator* found) {
    WebPData webp;
    WebPDemuxState state;
    WebPDemuxer* demux;
    WebPIterator iterator;
    int32_t result = SPI_ALL_RIGHT;
    memset(frame, 0, sizeof *frame);
    webp.bytes = data;
    webp.size = (size_t)len;
    demux = WebPDemuxPartial(&webp, &state);
    if (demux == NULL || (animation && state != WEBP_DEMUX_DONE)) {
        WebPDemuxDelete(demux);
        return SPI_OUT_OF_ORDER;
    }
    if (WebPDemuxGetFrame(demux, number, &iterator)) {
        WebPBitstreamFeatures features;
        frame->x = iterator.x_offset;
        frame->y = iterator.y_offset;
        frame->width = iterator.width;
        frame->height = iterator.height;
        frame->data = iterator.fragment.bytes;
        frame->size = iterator.fragment.size;
        if ((size_t)(data + len - frame->data) < frame->size)
            frame->size = (size_t)(data + len - frame->data);
        frame->alpha = iterator.has_alpha;
        frame->lossless = WebPGetFeatures(frame->data, frame->size, &features) == VP8_STATUS_OK &&
                          features.format == 2;
        if (found != NULL) *found = iterator;
        WebPDemuxReleaseIterator(&iterator);
    } else if (animation) {
        result = SPI_OUT_OF_ORDER;
    }
    WebPDemuxDelete(demux);
    return result;
}

static int32_t FindFrame(const uint8_t* data, int32_t len, int animation, Frame* frame) {
    return FindFrameNumber(data, len, animation, 1, frame, NULL);
}

/* The picture's size and form, its frame, and the memory rule: the DIB, plus the frame's
 * own picture of 32-bit pixels that a lossless decode keeps, or its alpha plane. */
static int32_t ReadFeatures(const void* buf, int32_t len, WebPBitstreamFeatures* features,
                            Frame* frame) {
    const VP8StatusCode status = WebPGetFeatures((const uint8_t*)buf, (size_t)len, features);
    int64_t imageBytes, frameBytes;
    int32_t result;
    if (status != VP8_STATUS_OK) return ErrorCode(status);
    result = FindFrame((const uint8_t*)buf, len, features->has_animation, frame);
    if (result != SPI_ALL_RIGHT) return result;
    imageBytes = SpiDibBytes(features->width, features->height, 1,
                             features->has_alpha || features->has_animation ? 32 : 24);
    frameBytes = (int64_t)frame->width * frame->height * (frame->lossless ? 4 : frame->alpha);
    return SpiCheckPicture(features->width, features->height, imageBytes + frameBytes, imageBytes,
                           (int64_t)frame->size, SPI_DEFLATE_EXPANSION);
}

/* The ICCP, EXIF and XMP chunks of the file, as far as it goes. An EXIF chunk is a TIFF
 * structure; some writers put a JPEG's "Exif\0\0" in front, which is left out. */
static int32_t GatherExtras(const uint8_t* data, int32_t len, SpiExtras* extras) {
    static const char* const kChunks[3] = {"ICCP", "EXIF", "XMP "};
    HLOCAL* const slots[3] = {&extras->icc, &extras->exif, &extras->xmp};
    WebPData webp;
    WebPDemuxState state;
    WebPDemuxer* demux;
    int32_t result = SPI_ALL_RIGHT;
    int i;
    webp.bytes = data;
    webp.size = (size_t)len;
    demux = WebPDemuxPartial(&webp, &state);
    if (demux == NULL) return SPI_ALL_RIGHT;
    for (i = 0; i < 3 && result == SPI_ALL_RIGHT; ++i) {
        WebPChunkIterator chunk;
        if (!WebPDemuxGetChunk(demux, kChunks[i], 1, &chunk)) continue;
        {
            const uint8_t* bytes = chunk.chunk.bytes;
            size_t size = chunk.chunk.size;
            if (i == 1 && size >= 6 && memcmp(bytes, "Exif\0\0", 6) == 0) {
                bytes += 6;
                size -= 6;
            }
            result = SpiExtrasPut(slots[i], bytes, size);
        }
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    WebPDemuxDelete(demux);
    return result;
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
    Frame frame;
    int32_t result;
    if (info == NULL) return SPI_OTHER_ERROR;
    result = CheckInput(buf, len, flag);
    if (result == SPI_ALL_RIGHT) result = ReadFeatures(buf, len, &features, &frame);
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

/* An animation's frame into its place on the DIB, which is zeroed (transparent black) where
 * the frame does not cover it: for the picture, the first frame on its canvas (where an
 * animation starts, so nothing lies under it to blend with or to dispose of); for GetFrame,
 * a frame on a DIB of its own size. */
static int32_t DecodeFirstFrame(const Frame* frame, SpiDib* dib) {
    WebPDecoderConfig config;
    VP8StatusCode status;
    if (frame->data == NULL || frame->width <= 0 || frame->height <= 0 || frame->x < 0 ||
        frame->y < 0 || frame->width > dib->width - frame->x ||
        frame->height > dib->height - frame->y)
        return SPI_OUT_OF_ORDER;
    if (!WebPInitDecoderConfig(&config)) return SPI_OTHER_ERROR;
    /* Bottom-up rows: the frame's last row lands on the lowest DIB row it covers. */
    config.options.flip = 1;
    config.output.colorspace = MODE_BGRA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = dib->pixels +
                                (int64_t)(dib->height - frame->y - frame->height) * dib->rowBytes +
                                (int64_t)frame->x * 4;
    config.output.u.RGBA.stride = (int)dib->rowBytes;
    config.output.u.RGBA.size =
        (size_t)(dib->rowBytes * (frame->height - 1) + (int64_t)frame->width * 4);
    status = WebPDecode(frame->data, frame->size, &config);
    WebPFreeDecBuffer(&config.output);
    return ErrorCode(status);
}

static int32_t Decode(const void* buf, int32_t len, int32_t flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                      SPI_PROGRESS callback, intptr_t context, SPI_TRANSPARENCY* transparency) {
    WebPBitstreamFeatures features;
    Frame frame;
    SpiDib dib;
    SpiProgress progress;
    SpiExtras extras;
    int32_t result;
    result = CheckInput(buf, len, flag);
    if (result == SPI_ALL_RIGHT) result = ReadFeatures(buf, len, &features, &frame);
    if (result != SPI_ALL_RIGHT) return result;
    SpiExtrasBegin(&extras, transparency);
    result = SpiDibCreate(&dib, features.width, features.height, 1,
                          features.has_alpha || features.has_animation ? 32 : 24, 0);
    if (result != SPI_ALL_RIGHT) return result;
    if (SpiProgressBegin(&progress, callback, context, features.height))
        result = SPI_ABORT;
    else if (features.has_animation)
        result = DecodeFirstFrame(&frame, &dib);
    else
        result = DecodeStill((const uint8_t*)buf, len, &dib, &progress);
    if (result == SPI_ALL_RIGHT && SpiProgressStep(&progress, features.height)) result = SPI_ABORT;
    if (result == SPI_ALL_RIGHT && extras.wanted)
        result = GatherExtras((const uint8_t*)buf, len, &extras);
    if (result == SPI_ALL_RIGHT) SpiDibSettleAlpha(&dib, 0);
    return SpiHandOver(result, &dib, &extras, pHBInfo, pHBm, transparency);
}

SPI_PICTURE_EXPORTS(Decode)

/* ---- frames ---- */

SPI_EXPORT int32_t GetFrameInfo(const void* buf, int32_t len, int32_t flag, SPI_FRAMES* frames) {
    WebPData webp;
    WebPDemuxer* demux;
    int32_t result;
    if (frames == NULL || frames->size < sizeof *frames) return SPI_OTHER_ERROR;
    result = CheckInput(buf, len, flag);
    if (result != SPI_ALL_RIGHT) return result;
    webp.bytes = (const uint8_t*)buf;
    webp.size = (size_t)len;
    demux = WebPDemux(&webp);
    if (demux == NULL) return SPI_OUT_OF_ORDER;
    frames->count = (WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG) != 0
                        ? WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT)
                        : 1u;
    /* The file's count is of plays, 0 forever, as the host's. */
    frames->plays = WebPDemuxGetI(demux, WEBP_FF_LOOP_COUNT);
    frames->flags = 0;
    frames->width = (int32_t)WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
    frames->height = (int32_t)WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    WebPDemuxDelete(demux);
    return frames->count >= 1 ? SPI_ALL_RIGHT : SPI_OUT_OF_ORDER;
}

SPI_EXPORT int32_t GetFrame(const void* buf, int32_t len, int32_t flag, int32_t index,
                            HLOCAL* pHBInfo, HLOCAL* pHBm, SPI_PROGRESS callback,
                            intptr_t context, SPI_TRANSPARENCY* record, SPI_FRAME* placement) {
    Frame frame;
    WebPIterator iterator;
    SpiDib dib;
    SpiProgress progress;
    int64_t imageBytes, frameBytes;
    int32_t result;
    if (pHBInfo == NULL || pHBm == NULL || placement == NULL ||
        placement->size < sizeof *placement)
        return SPI_OTHER_ERROR;
    *pHBInfo = NULL;
    *pHBm = NULL;
    result = CheckInput(buf, len, flag);
    if (result != SPI_ALL_RIGHT) return result;
    if (index < 0 || index == INT32_MAX) return SPI_OUT_OF_ORDER;
    memset(&iterator, 0, sizeof iterator);
    result = FindFrameNumber((const uint8_t*)buf, len, 1, index + 1, &frame, &iterator);
    if (result == SPI_ALL_RIGHT && frame.data == NULL) result = SPI_OUT_OF_ORDER;
    if (result != SPI_ALL_RIGHT) return result;
    /* The memory rule of the picture, for the frame: its DIB and what a lossless decode
     * keeps, from its own chunks. */
    imageBytes = SpiDibBytes(frame.width, frame.height, 1, 32);
    frameBytes = (int64_t)frame.width * frame.height * (frame.lossless ? 4 : frame.alpha);
    result = SpiCheckPicture(frame.width, frame.height, imageBytes + frameBytes, imageBytes,
                             (int64_t)frame.size, SPI_DEFLATE_EXPANSION);
    if (result == SPI_ALL_RIGHT)
        result = SpiDibCreate(&dib, frame.width, frame.height, 1, 32, 0);
    if (result != SPI_ALL_RIGHT) return result;
    if (SpiProgressBegin(&progress, callback, context, frame.height)) {
        result = SPI_ABORT;
    } else {
        Frame own = frame;
        own.x = 0;
        own.y = 0;
        result = DecodeFirstFrame(&own, &dib);
    }
    if (result == SPI_ALL_RIGHT && SpiProgressStep(&progress, frame.height)) result = SPI_ABORT;
    if (result != SPI_ALL_RIGHT) {
        SpiDibFree(&dib);
        return result;
    }
    SpiDibSettleAlpha(&dib, 0);
    result = SpiDibHandOver(&dib, pHBInfo, pHBm, record);
    if (result != SPI_ALL_RIGHT) return result;
    placement->left = frame.x;
    placement->top = frame.y;
    placement->delayNumerator = iterator.duration > 0 ? (uint32_t)iterator.duration : 0u;
    placement->delayDenominator = 1000;
    placement->dispose = iterator.dispose_method == WEBP_MUX_DISPOSE_BACKGROUND
                             ? SPI_DISPOSE_BACKGROUND
                             : SPI_DISPOSE_NONE;
    placement->blend = iterator.blend_method == WEBP_MUX_NO_BLEND ? SPI_BLEND_SOURCE
                                                                  : SPI_BLEND_OVER;
    return SPI_ALL_RIGHT;
}
