/* ifjpeg.spi: a picture plug-in ("00IN") that reads JPEG files with libjpeg-turbo.
 *
 * Baseline, progressive and arithmetic-coded files of 8-bit precision; gray pictures come
 * out as 8-bit DIBs on a gray ramp, YCbCr and RGB ones as 24-bit DIBs, CMYK and YCCK ones
 * as 24-bit DIBs through the plain ink formula (stored inverted when the file carries the
 * Adobe marker, as the applications that write such files do). The EXIF orientation is
 * applied, so the picture comes out the way it is meant to be seen. Sequential files are
 * decoded straight into the DIB where the orientation allows it. A CMYK or YCCK picture
 * whose file embeds a CMYK profile is read through it into sRGB instead of the formula.
 *
 * GetPictureEx hands over what the file says beside the picture: its ICC profile (the
 * APP2 ICC_PROFILE segments put together in their order), its EXIF data (APP1 "Exif") and
 * its XMP packet (APP1), and sRGB for a CMYK picture read through its profile.
 *
 * Untrusted data: the entropy-coded data must hold at least one bit for every 8×8 block
 * (no Huffman code is shorter), which bounds the picture memory by the bytes that carry the
 * picture, not by markers, metadata or padding around them; libjpeg's own memory limit is
 * set to what that allows. The work of a decode is bounded too: every scan goes over the
 * blocks of its components, and a file whose scans would go over more than MAX_BLOCK_SCANS
 * blocks in all is refused before anything is decoded, as is one with more than 500 scans.
 *
 * A file whose data ends before its picture does is broken, whatever its coding: libjpeg
 * would fill the rest with gray, warning only for Huffman-coded data. A progressive (or
 * other multi-scan) file must have sent every coefficient of every component to its last
 * bit; and an arithmetic-coded segment may lean on the zero bytes its coder leaves out at
 * its end only a little (ARITHMETIC_SLACK), which a cut file's decoder goes far past.
 */
#include "plugins/common/CmykProfile.h"
#include "plugins/common/PluginSupport.h"

#include <stdio.h> /* jpeglib.h needs FILE */

#include <jerror.h>
#include <jpeglib.h>

#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

#define TEXT(x) #x
#define VERSION_TEXT(x) TEXT(x)

static const char kDescription[] =
    "JPEG reader for Pelloria, over libjpeg-turbo " VERSION_TEXT(LIBJPEG_TURBO_VERSION);

static const char* const kPluginInfo[] = {
    "00IN",
    kDescription,
    "*.jpg;*.jpeg;*.jpe;*.jfif",
    "JPEG image",
};

#define MAX_SCANS 500
#define ROWS_AT_ONCE 16

/* The blocks all scans of a file may go over together: 2^28, some seconds of decoding. A
 * 24-megapixel colour photo of ten scans takes 6 million, while a file of a few hundred
 * scans that each skip the blocks of a gigapixel picture with end-of-band runs (a few
 * bytes a scan) would take minutes. */
#define MAX_BLOCK_SCANS ((int64_t)1 << 28)

/* The zero bytes an arithmetic-coded segment may take past its data. Its coder leaves out
 * the zero bytes at the end of a segment (their decoder reads zeros at a marker), a handful
 * in the files encoders write, while a segment cut short, with any marker after it, makes
 * the decoder go on reading zeros for the rest of its picture: hundreds to tens of
 * thousands. The one exception is a DC refinement scan, whose one bit a block is coded
 * without adapting: a picture whose last blocks have no bit to refine leaves out a zero
 * byte for every eight of them, so those scans are not held to it. */
#define ARITHMETIC_SLACK 64

/* What the picture becomes, known from its headers. */
typedef struct Layout {
    int orientation;
    int bits; /* 8 (gray) or 24 */
    int cmyk;
    int inverted;
    int multiScan;
    int64_t coefficientBytes; /* a multi-scan file's whole coefficient arrays */
} Layout;

/* The file as libjpeg reads it: the bytes as they are, except that ARITHMETIC_SLACK zero
 * bytes are served before each offset in `slack`, the markers that end the arithmetic-coded
 * segments, to learn how many of them each segment's decoder takes. */
typedef struct Source {
    struct jpeg_source_mgr manager;
    const uint8_t* data;
    int32_t length;
    int32_t position; /* of the next bytes to serve */
    int32_t* slack;   /* ascending offsets */
    int32_t slackCount, nextSlack;
    int inSlack; /* the zeros are being served */
} Source;

/* What the markers of a file say about its scans, read before the decode. */
typedef struct Scans {
    int64_t entropyBytes; /* of every scan, restart markers included */
    int64_t blockScans;   /* the blocks of each scan's components, over all scans */
    int count;
} Scans;

/* Everything a decode touches lives here, on the heap: what changes between the setjmp
 * and a longjmp out of libjpeg must not live in the caller's registers. */
typedef struct Decoder {
    struct jpeg_decompress_struct jpeg;
    struct jpeg_error_mgr errors;
    struct jpeg_progress_mgr monitor;
    Source source;
    jmp_buf failed;
    int32_t failure; /* the Susie error code of the failure that jumped */
    int inputPhase;  /* a multi-scan file's input is being read in whole */
    SpiProgress progress;
    const uint8_t* data;
    int32_t length;
    Scans scans;
    int scanSeen;       /* the last scan counted below */
    int64_t blockScans; /* the blocks of the scans decoded so far */
    int componentScanned[MAX_COMPONENTS];
    int slackUsedUp; /* an arithmetic segment took all of its zeros, and maybe more */
    Layout layout;
    SpiDib dib;
    JSAMPLE* scratch;
    SpiCmykTransform* cmyk; /* the file's CMYK profile, when it has a usable one */
    SpiExtras extras;
} Decoder;

static void Fail(Decoder* decoder, int32_t failure) {
    decoder->failure = failure;
    longjmp(decoder->failed, 1);
}

static void OnError(j_common_ptr common) {
    Decoder* decoder = (Decoder*)common->client_data;
    switch (common->err->msg_code) {
    case JERR_OUT_OF_MEMORY:
    case JERR_NO_BACKING_STORE: /* past the memory limit set below */
        Fail(decoder, SPI_NO_MEMORY);
        break;
    case JERR_NO_SOI:
    case JERR_BAD_PRECISION: /* 12-bit samples: a build of libjpeg for 8 bits refuses them */
    case JERR_CONVERSION_NOTIMPL:
    case JERR_NOT_COMPILED:
    case JERR_SOF_UNSUPPORTED: /* lossless and hierarchical JPEG */
    case JERR_ARITH_NOTIMPL:
        Fail(decoder, SPI_NOT_SUPPORT);
        break;
    default:
        Fail(decoder, SPI_OUT_OF_ORDER);
    }
}

/* Warnings are ignored, except those that say the entropy data ends before the picture
 * does: the decoder would go on with gray, and a cut file is no picture. Bytes skipped
 * before a marker are the zeros an arithmetic-coded segment left of its slack. */
static void OnMessage(j_common_ptr common, int level) {
    Decoder* decoder = (Decoder*)common->client_data;
    if (level >= 0) return;
    switch (common->err->msg_code) {
    case JWRN_JPEG_EOF:    /* the file ends */
    case JWRN_HIT_MARKER:  /* a Huffman-coded segment ends */
    case JWRN_MUST_RESYNC: /* another marker where a restart marker belongs */
        Fail(decoder, SPI_OUT_OF_ORDER);
        break;
    case JWRN_EXTRANEOUS_DATA:
        decoder->slackUsedUp = 0;
        break;
    default:
        break;
    }
}

/* The bytes of the file libjpeg has taken. */
static int64_t Consumed(const Source* source) {
    if (source->inSlack || source->manager.next_input_byte < source->data ||
        source->manager.next_input_byte > source->data + source->length)
        return source->position;
    return source->manager.next_input_byte - source->data;
}

static void OnProgress(j_common_ptr common) {
    Decoder* decoder = (Decoder*)common->client_data;
    const j_decompress_ptr jpeg = &decoder->jpeg;
    if (jpeg->input_scan_number > MAX_SCANS) Fail(decoder, SPI_OUT_OF_ORDER);
    /* Each scan's blocks as it starts, against the bound on the work (which the markers
     * read before the decode were already held to). */
    if (jpeg->input_scan_number != decoder->scanSeen && jpeg->comps_in_scan > 0) {
        int i;
        decoder->scanSeen = jpeg->input_scan_number;
        for (i = 0; i < jpeg->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
            const jpeg_component_info* component = jpeg->cur_comp_info[i];
            decoder->blockScans +=
                (int64_t)component->width_in_blocks * (int64_t)component->height_in_blocks;
            if (component->component_index >= 0 && component->component_index < MAX_COMPONENTS)
                decoder->componentScanned[component->component_index] = 1;
        }
        if (decoder->blockScans > MAX_BLOCK_SCANS) Fail(decoder, SPI_NO_MEMORY);
    }
    /* While a multi-scan file is read in whole, the part of the file consumed tells how
     * far the first half of the work has come. */
    if (decoder->inputPhase && jpeg->src != NULL) {
        const int64_t consumed = Consumed(&decoder->source) * jpeg->output_height;
        if (SpiProgressStep(&decoder->progress, (int32_t)(consumed / decoder->length)))
            Fail(decoder, SPI_ABORT);
    }
}

/* ---- The source ---- */

static void InitSource(j_decompress_ptr jpeg) {
    (void)jpeg;
}

static void TermSource(j_decompress_ptr jpeg) {
    (void)jpeg;
}

/* The slack after an arithmetic-coded segment is used up: either the marker reader skipped
 * what the segment's decoder left of it (and says so with JWRN_EXTRANEOUS_DATA before it
 * reads on), or the decoder took it all and reads on into the marker, zeros again. */
static void SlackUsedUp(Decoder* decoder) {
    const j_decompress_ptr jpeg = &decoder->jpeg;
    if (decoder->slackUsedUp) Fail(decoder, SPI_OUT_OF_ORDER);
    decoder->slackUsedUp = !(jpeg->progressive_mode && jpeg->Ss == 0 && jpeg->Ah != 0);
}

static boolean FillSource(j_decompress_ptr jpeg) {
    static const JOCTET kZeros[ARITHMETIC_SLACK] = {0};
    static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
    Decoder* decoder = (Decoder*)jpeg->client_data;
    Source* source = &decoder->source;
    int32_t stop;
    if (source->inSlack) {
        source->inSlack = 0;
        SlackUsedUp(decoder);
    } else if (source->nextSlack < source->slackCount &&
               source->position == source->slack[source->nextSlack]) {
        ++source->nextSlack;
        source->inSlack = 1;
        source->manager.next_input_byte = kZeros;
        source->manager.bytes_in_buffer = sizeof kZeros;
        return TRUE;
    }
    if (source->position >= source->length) {
        /* As libjpeg's own memory source: an end marker after a warning. */
        WARNMS(jpeg, JWRN_JPEG_EOF);
        source->manager.next_input_byte = kEnd;
        source->manager.bytes_in_buffer = sizeof kEnd;
        return TRUE;
    }
    stop =
        source->nextSlack < source->slackCount ? source->slack[source->nextSlack] : source->length;
    source->manager.next_input_byte = source->data + source->position;
    source->manager.bytes_in_buffer = (size_t)(stop - source->position);
    source->position = stop;
    return TRUE;
}

static void SkipSource(j_decompress_ptr jpeg, long count) {
    struct jpeg_source_mgr* manager = jpeg->src;
    if (count <= 0) return;
    while ((size_t)count > manager->bytes_in_buffer) {
        count -= (long)manager->bytes_in_buffer;
        manager->bytes_in_buffer = 0;
        FillSource(jpeg);
    }
    manager->next_input_byte += count;
    manager->bytes_in_buffer -= (size_t)count;
}

static void SetSource(Decoder* decoder, const void* buf, int32_t len) {
    Source* source = &decoder->source;
    source->data = (const uint8_t*)buf;
    source->length = len;
    source->manager.init_source = InitSource;
    source->manager.fill_input_buffer = FillSource;
    source->manager.skip_input_data = SkipSource;
    source->manager.resync_to_restart = jpeg_resync_to_restart;
    source->manager.term_source = TermSource;
    decoder->jpeg.src = &source->manager;
}

/* Serves the slack before `slack` (ascending offsets past what libjpeg has read). */
static void SetSlack(Decoder* decoder, int32_t* slack, int32_t count) {
    Source* source = &decoder->source;
    source->position = (int32_t)Consumed(source);
    source->manager.bytes_in_buffer = 0; /* the next read comes through FillSource */
    source->slack = slack;
    source->slackCount = count;
    source->nextSlack = 0;
}

/* ---- The scans, read from the markers ---- */

/* Appends an offset to a growing array; 0 when memory runs out. */
static int AddOffset(int32_t** offsets, int32_t* count, int32_t* capacity, int32_t offset) {
    if (*count == *capacity) {
        const int32_t grown = *capacity > 0 ? *capacity * 2 : 64;
        int32_t* bigger = (int32_t*)realloc(*offsets, (size_t)grown * sizeof **offsets);
        if (bigger == NULL) return 0;
        *offsets = bigger;
        *capacity = grown;
    }
    (*offsets)[(*count)++] = offset;
    return 1;
}

/* Goes through the markers of the whole file as libjpeg reads them, from its start: the
 * bytes of entropy-coded data, the scans and the blocks they go over, and for an
 * arithmetic-coded file where each segment of its data ends (`slack`, which the caller
 * frees). The frame header has been read. SPI_NO_MEMORY when memory runs out. */
static int32_t ReadScans(Decoder* decoder, Scans* scans, int32_t** slack, int32_t* slackCount) {
    const j_decompress_ptr jpeg = &decoder->jpeg;
    const uint8_t* data = decoder->data;
    const int32_t length = decoder->length;
    int32_t at = 2, capacity = 0;
    memset(scans, 0, sizeof *scans);
    *slack = NULL;
    *slackCount = 0;
    while (at < length) {
        int code;
        int32_t size;
        /* A marker: 0xFF (and any fill bytes), its code; anything else is skipped. */
        if (data[at] != 0xFF) {
            ++at;
            continue;
        }
        while (at < length && data[at] == 0xFF)
            ++at;
        if (at >= length) break;
        code = data[at++];
        if (code == 0xD9) break; /* end of image */
        if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD8)) continue;
        if (length - at < 2) break;
        size = data[at] << 8 | data[at + 1];
        if (size < 2 || size > length - at) break;
        if (code == 0xDA && size >= 3) { /* start of scan, and its entropy-coded data */
            const int components = data[at + 2];
            int32_t start, i, j;
            for (i = 0; i < components && 3 + 2 * i < size; ++i)
                for (j = 0; j < jpeg->num_components; ++j)
                    if (jpeg->comp_info[j].component_id == data[at + 3 + 2 * i])
                        scans->blockScans += (int64_t)jpeg->comp_info[j].width_in_blocks *
                                             (int64_t)jpeg->comp_info[j].height_in_blocks;
            ++scans->count;
            at += size;
            start = at;
            while (at < length) {
                const uint8_t* next =
                    (const uint8_t*)memchr(data + at, 0xFF, (size_t)(length - at));
                int32_t marker, after;
                if (next == NULL) {
                    at = length;
                    break;
                }
                marker = (int32_t)(next - data);
                after = marker;
                while (after < length && data[after] == 0xFF)
                    ++after;
                if (after >= length) {
                    at = length;
                    break;
                }
                at = after + 1;
                if (data[after] == 0x00) continue; /* a stuffed 0xFF */
                /* A restart marker ends a segment of the scan, any other marker the scan. */
                if (jpeg->arith_code && !AddOffset(slack, slackCount, &capacity, marker)) {
                    free(*slack);
                    *slack = NULL;
                    return SPI_NO_MEMORY;
                }
                if (data[after] >= 0xD0 && data[after] <= 0xD7) continue;
                at = marker;
                break;
            }
            scans->entropyBytes += at - start;
            continue;
        }
        at += size;
    }
    return SPI_ALL_RIGHT;
}

static uint32_t Get16(const uint8_t* p, int big) {
    return big ? (uint32_t)p[0] << 8 | p[1] : (uint32_t)p[1] << 8 | p[0];
}

static uint32_t Get32(const uint8_t* p, int big) {
    return big ? Get16(p, 1) << 16 | Get16(p + 2, 1) : Get16(p + 2, 0) << 16 | Get16(p, 0);
}

/* The orientation tag (0x0112) of an EXIF block's first directory; 1 when there is none
 * or it makes no sense. Every read is checked against the block's length. */
static int ExifOrientation(const uint8_t* data, size_t length) {
    const uint8_t* tiff;
    size_t size, directory, count, i;
    int big;
    if (length < 6 + 8 || memcmp(data, "Exif\0\0", 6) != 0) return 1;
    tiff = data + 6;
    size = length - 6;
    if (memcmp(tiff, "MM", 2) == 0)
        big = 1;
    else if (memcmp(tiff, "II", 2) == 0)
        big = 0;
    else
        return 1;
    if (Get16(tiff + 2, big) != 42) return 1;
    directory = Get32(tiff + 4, big);
    if (directory > size - 2) return 1;
    count = Get16(tiff + directory, big);
    for (i = 0; i < count; ++i) {
        const size_t entry = directory + 2 + 12 * i;
        if (entry > size - 12) break;
        if (Get16(tiff + entry, big) == 0x0112) {
            /* A SHORT as the standard has it, but some writers store a LONG (or the signed
             * kinds of either); the value sits at the start of the entry's four value
             * bytes, in the block's byte order. */
            const uint32_t type = Get16(tiff + entry + 2, big);
            uint32_t value;
            if (Get32(tiff + entry + 4, big) < 1) return 1;
            if (type == 3 || type == 8) /* SHORT, SSHORT */
                value = Get16(tiff + entry + 8, big);
            else if (type == 4 || type == 9) /* LONG, SLONG */
                value = Get32(tiff + entry + 8, big);
            else
                return 1;
            return value >= 1 && value <= 8 ? (int)value : 1;
        }
    }
    return 1;
}

static int FindOrientation(j_decompress_ptr jpeg) {
    jpeg_saved_marker_ptr marker;
    for (marker = jpeg->marker_list; marker != NULL; marker = marker->next)
        if (marker->marker == JPEG_APP0 + 1 && marker->data_length >= 6 &&
            memcmp(marker->data, "Exif\0\0", 6) == 0)
            return ExifOrientation(marker->data, marker->data_length);
    return 1;
}

/* ---- What the file says beside the picture ---- */

#define ICC_MARK "ICC_PROFILE"
#define ICC_HEADER 14 /* the mark, its NUL, the segment's number and the count */
#define XMP_MARK "http://ns.adobe.com/xap/1.0/"

/* The ICC profile of the APP2 ICC_PROFILE segments, put together in their numbered order
 * (malloc'd, or NULL): every segment from 1 to their count must be there once. */
static uint8_t* AssembleProfile(j_decompress_ptr jpeg, size_t* size) {
    const uint8_t* parts[256] = {NULL};
    size_t lengths[256] = {0}, total = 0;
    int count = 0, i;
    uint8_t* profile;
    jpeg_saved_marker_ptr marker;
    *size = 0;
    for (marker = jpeg->marker_list; marker != NULL; marker = marker->next) {
        int number, of;
        if (marker->marker != JPEG_APP0 + 2 || marker->data_length <= ICC_HEADER ||
            memcmp(marker->data, ICC_MARK, sizeof ICC_MARK) != 0)
            continue;
        number = marker->data[12];
        of = marker->data[13];
        if (number < 1 || number > of || (count != 0 && of != count) || parts[number] != NULL)
            return NULL;
        count = of;
        parts[number] = marker->data + ICC_HEADER;
        lengths[number] = marker->data_length - ICC_HEADER;
        total += lengths[number];
    }
    for (i = 1; i <= count; ++i)
        if (parts[i] == NULL) return NULL;
    if (total == 0 || (profile = (uint8_t*)malloc(total)) == NULL) return NULL;
    for (i = 1, total = 0; i <= count; total += lengths[i], ++i)
        memcpy(profile + total, parts[i], lengths[i]);
    *size = total;
    return profile;
}

/* The EXIF data and the XMP packet of the first APP1 segments that hold them. */
static int32_t GatherMetadata(j_decompress_ptr jpeg, SpiExtras* extras) {
    jpeg_saved_marker_ptr marker;
    int32_t result = SPI_ALL_RIGHT;
    for (marker = jpeg->marker_list; marker != NULL && result == SPI_ALL_RIGHT;
         marker = marker->next) {
        if (marker->marker != JPEG_APP0 + 1) continue;
        if (extras->exif == NULL && marker->data_length > 6 &&
            memcmp(marker->data, "Exif\0\0", 6) == 0)
            result = SpiExtrasPut(&extras->exif, marker->data + 6, marker->data_length - 6);
        else if (extras->xmp == NULL && marker->data_length > sizeof XMP_MARK &&
                 memcmp(marker->data, XMP_MARK, sizeof XMP_MARK) == 0)
            result = SpiExtrasPut(&extras->xmp, marker->data + sizeof XMP_MARK,
                                  marker->data_length - sizeof XMP_MARK);
    }
    return result;
}

/* The profile: the transform of a CMYK picture (whose DIB is then sRGB), or the block handed
 * over with any other; and the metadata, when the host's record takes it. */
static int32_t GatherExtras(Decoder* decoder) {
    j_decompress_ptr jpeg = &decoder->jpeg;
    SpiExtras* extras = &decoder->extras;
    size_t size = 0;
    uint8_t* profile;
    int32_t result = SPI_ALL_RIGHT;
    if (!extras->wanted && !decoder->layout.cmyk) return SPI_ALL_RIGHT;
    profile = AssembleProfile(jpeg, &size);
    if (decoder->layout.cmyk) {
        decoder->cmyk = SpiCmykTransformCreate(profile, size, decoder->layout.inverted);
        if (decoder->cmyk != NULL) {
            extras->colour |= SPI_COLOUR_SRGB;
            extras->intent = 0; /* perceptual */
        }
    } else if (extras->wanted && profile != NULL) {
        result = SpiExtrasPut(&extras->icc, profile, size);
    }
    free(profile);
    if (result == SPI_ALL_RIGHT && extras->wanted) result = GatherMetadata(jpeg, extras);
    return result;
}

static int HasSignature(const uint8_t* data) {
    return data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

/* A zeroed decoder in *decoder for a JPEG file in memory; SPI_NO_FUNCTION for a file on disk,
 * SPI_NOT_SUPPORT for data that is not JPEG, SPI_NO_MEMORY. */
static int32_t NewDecoder(const void* buf, int32_t len, int32_t flag, Decoder** decoder) {
    if ((flag & 7) != SPI_INPUT_MEMORY) return SPI_NO_FUNCTION;
    if (buf == NULL || len < 3 || !HasSignature((const uint8_t*)buf)) return SPI_NOT_SUPPORT;
    *decoder = (Decoder*)calloc(1, sizeof **decoder);
    return *decoder != NULL ? SPI_ALL_RIGHT : SPI_NO_MEMORY;
}

/* Sets the decoder up over the data and reads the headers; a failure jumps to the
 * caller's setjmp. */
static void StartDecoder(Decoder* decoder, const void* buf, int32_t len) {
    j_decompress_ptr jpeg = &decoder->jpeg;
    jpeg->err = jpeg_std_error(&decoder->errors);
    decoder->errors.error_exit = OnError;
    decoder->errors.emit_message = OnMessage;
    jpeg->client_data = decoder; /* kept by the creation, and needed by its failures */
    jpeg_create_decompress(jpeg);
    decoder->monitor.progress_monitor = OnProgress;
    jpeg->progress = &decoder->monitor;
    decoder->data = (const uint8_t*)buf;
    decoder->length = len;
    SetSource(decoder, buf, len);
    jpeg_save_markers(jpeg, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(jpeg, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(jpeg, TRUE);
}

static int64_t RoundUp(int64_t value, int64_t unit) {
    return unit > 0 ? (value + unit - 1) / unit * unit : value;
}

/* The output form, and the memory rule and the bound on the work, from the markers. */
static int32_t MakeLayout(Decoder* decoder, Layout* layout) {
    j_decompress_ptr jpeg = &decoder->jpeg;
    int64_t blocks = 0, imageBytes, memory, expansion;
    int32_t result, *slack, slackCount;
    int i;
    memset(layout, 0, sizeof *layout);
    switch (jpeg->jpeg_color_space) {
    case JCS_GRAYSCALE:
        jpeg->out_color_space = JCS_GRAYSCALE;
        layout->bits = 8;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
        jpeg->out_color_space = JCS_EXT_BGR;
        layout->bits = 24;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        jpeg->out_color_space = JCS_CMYK;
        layout->bits = 24;
        layout->cmyk = 1;
        layout->inverted = jpeg->saw_Adobe_marker;
        break;
    default:
        return SPI_NOT_SUPPORT;
    }
    jpeg_calc_output_dimensions(jpeg);
    layout->orientation = FindOrientation(jpeg);
    layout->multiScan = jpeg_has_multiple_scans(jpeg) || jpeg->progressive_mode;
    for (i = 0; i < jpeg->num_components; ++i) {
        const jpeg_component_info* component = &jpeg->comp_info[i];
        blocks += (int64_t)component->width_in_blocks * (int64_t)component->height_in_blocks;
        /* 64 coefficients of 2 bytes per block, the rows and columns of blocks rounded
         * up to whole sampling units. */
        layout->coefficientBytes += RoundUp(component->width_in_blocks, component->h_samp_factor) *
                                    RoundUp(component->height_in_blocks, component->v_samp_factor) *
                                    128;
    }
    if (!layout->multiScan) layout->coefficientBytes = 0;
    result = ReadScans(decoder, &decoder->scans, &slack, &slackCount);
    if (result != SPI_ALL_RIGHT) return result;
    SetSlack(decoder, slack, slackCount);
    if (decoder->scans.count > MAX_SCANS) return SPI_OUT_OF_ORDER;
    if (decoder->scans.blockScans > MAX_BLOCK_SCANS) return SPI_NO_MEMORY;
    /* One bit at least for each block of each component: the picture memory each byte of
     * entropy-coded data can stand for. */
    imageBytes = SpiDibBytes((int32_t)jpeg->output_width, (int32_t)jpeg->output_height,
                             layout->orientation, layout->bits);
    memory = imageBytes + layout->coefficientBytes;
    if (blocks < 1) blocks = 1;
    expansion = (memory * 8 + blocks - 1) / blocks;
    result = SpiCheckPicture(jpeg->output_width, jpeg->output_height, memory, imageBytes,
                             decoder->scans.entropyBytes, expansion);
    if (result != SPI_ALL_RIGHT) return result;
    /* libjpeg's own bound on its arrays: what the picture needs, and working room. */
    jpeg->mem->max_memory_to_use = (long)(layout->coefficientBytes + SPI_MEMORY_ALLOWANCE);
    return SPI_ALL_RIGHT;
}

SPI_EXPORT int32_t GetPluginInfo(int32_t infono, char* buf, int32_t buflen) {
    return SpiPluginInfo(kPluginInfo, sizeof kPluginInfo / sizeof kPluginInfo[0], infono, buf,
                         buflen);
}

SPI_EXPORT int32_t IsSupported(const char* filename, const void* data) {
    (void)filename;
    return data != NULL && HasSignature((const uint8_t*)data);
}

SPI_EXPORT int32_t GetPictureInfo(const void* buf, int32_t len, int32_t flag, PictureInfo* info) {
    Decoder* decoder;
    int32_t result;
    if (info == NULL) return SPI_OTHER_ERROR;
    result = NewDecoder(buf, len, flag, &decoder);
    if (result != SPI_ALL_RIGHT) return result;
    if (setjmp(decoder->failed)) {
        result = decoder->failure;
    } else {
        StartDecoder(decoder, buf, len);
        result = MakeLayout(decoder, &decoder->layout);
        if (result == SPI_ALL_RIGHT) {
            const int swap = SpiOrientationSwapsAxes(decoder->layout.orientation);
            memset(info, 0, sizeof *info);
            info->width =
                (int32_t)(swap ? decoder->jpeg.output_height : decoder->jpeg.output_width);
            info->height =
                (int32_t)(swap ? decoder->jpeg.output_width : decoder->jpeg.output_height);
            info->colorDepth = (int16_t)decoder->layout.bits;
            if (decoder->jpeg.density_unit == 1) { /* dots per inch */
                info->x_density = decoder->jpeg.X_density;
                info->y_density = decoder->jpeg.Y_density;
            }
        }
    }
    jpeg_destroy_decompress(&decoder->jpeg);
    free(decoder->source.slack);
    free(decoder);
    return result;
}

/* After a multi-scan file's input is read in whole: every component must have had its
 * scans, and in a progressive file every coefficient its last bit. A file cut after a
 * scan and closed with an end marker has gone without some. */
static int32_t CheckScansComplete(const Decoder* decoder) {
    const j_decompress_ptr jpeg = (j_decompress_ptr)&decoder->jpeg;
    int c, k;
    for (c = 0; c < jpeg->num_components && c < MAX_COMPONENTS; ++c) {
        if (!decoder->componentScanned[c]) return SPI_OUT_OF_ORDER;
        if (jpeg->progressive_mode && jpeg->coef_bits != NULL)
            for (k = 0; k < DCTSIZE2; ++k)
                if (jpeg->coef_bits[c][k] != 0) return SPI_OUT_OF_ORDER;
    }
    return SPI_ALL_RIGHT;
}

/* Reads every row into the DIB: straight into its rows where the orientation leaves them
 * in place and no conversion is needed, through a row of its own otherwise. */
static int32_t ReadRows(Decoder* decoder, const Layout* layout, SpiDib* dib, JSAMPLE* scratch,
                        int32_t progressBase) {
    j_decompress_ptr jpeg = &decoder->jpeg;
    const size_t scratchRow = (size_t)jpeg->output_width * (size_t)jpeg->output_components;
    const size_t convertedRow = (size_t)jpeg->output_width * 3;
    while (jpeg->output_scanline < jpeg->output_height) {
        JSAMPROW rows[ROWS_AT_ONCE];
        const int32_t first = (int32_t)jpeg->output_scanline;
        int32_t count = (int32_t)(jpeg->output_height - jpeg->output_scanline), i, got;
        const int direct = !layout->cmyk && SpiDibDirectRow(dib, first) != NULL;
        if (count > ROWS_AT_ONCE) count = ROWS_AT_ONCE;
        for (i = 0; i < count; ++i)
            rows[i] = direct ? SpiDibDirectRow(dib, first + i)
                             : scratch + (size_t)i * (scratchRow + convertedRow);
        got = (int32_t)jpeg_read_scanlines(jpeg, rows, (JDIMENSION)count);
        if (got <= 0) return SPI_OUT_OF_ORDER;
        for (i = 0; i < got && !direct; ++i) {
            const JSAMPLE* row = rows[i];
            if (layout->cmyk) {
                JSAMPLE* converted = rows[i] + scratchRow;
                if (decoder->cmyk != NULL)
                    SpiCmykTransformRun(decoder->cmyk, row, converted, (int32_t)jpeg->output_width);
                else
                    SpiCmykToBgr(row, converted, (int32_t)jpeg->output_width, layout->inverted);
                row = converted;
            }
            SpiDibPutRow(dib, first + i, row);
        }
        if (SpiProgressStep(&decoder->progress, progressBase + first + got)) return SPI_ABORT;
    }
    return SPI_ALL_RIGHT;
}

static int32_t Decode(const void* buf, int32_t len, int32_t flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                      SPI_PROGRESS progress, intptr_t context, SPI_TRANSPARENCY* transparency) {
    Decoder* decoder;
    int32_t result;
    result = NewDecoder(buf, len, flag, &decoder);
    if (result != SPI_ALL_RIGHT) return result;
    SpiExtrasBegin(&decoder->extras, transparency);
    if (setjmp(decoder->failed)) {
        result = decoder->failure;
    } else {
        j_decompress_ptr jpeg = &decoder->jpeg;
        Layout* layout = &decoder->layout;
        StartDecoder(decoder, buf, len);
        result = MakeLayout(decoder, layout);
        if (result == SPI_ALL_RIGHT) result = GatherExtras(decoder);
        if (result == SPI_ALL_RIGHT)
            result = SpiDibCreate(&decoder->dib, (int32_t)jpeg->output_width,
                                  (int32_t)jpeg->output_height, layout->orientation, layout->bits,
                                  layout->bits == 8 ? 256 : 0);
        if (result == SPI_ALL_RIGHT) {
            /* A multi-scan file is read in whole before its first row comes out: that
             * counts as the first half of the work. */
            const int32_t height = (int32_t)jpeg->output_height;
            if (layout->bits == 8) SpiDibGrayPalette(&decoder->dib);
            decoder->scratch =
                (JSAMPLE*)malloc((size_t)ROWS_AT_ONCE * jpeg->output_width * (4 + 3));
            if (decoder->scratch == NULL)
                result = SPI_NO_MEMORY;
            else if (SpiProgressBegin(&decoder->progress, progress, context,
                                      (layout->multiScan ? height : 0) + height))
                result = SPI_ABORT;
        }
        if (result == SPI_ALL_RIGHT) {
            decoder->inputPhase = layout->multiScan;
            jpeg_start_decompress(jpeg);
            decoder->inputPhase = 0;
            if (layout->multiScan) result = CheckScansComplete(decoder);
        }
        if (result == SPI_ALL_RIGHT)
            result = ReadRows(decoder, layout, &decoder->dib, decoder->scratch,
                              layout->multiScan ? (int32_t)jpeg->output_height : 0);
        /* The last arithmetic-coded segment took all of its slack. */
        if (result == SPI_ALL_RIGHT && decoder->slackUsedUp) result = SPI_OUT_OF_ORDER;
        /* What follows the last row (normally just the end marker) is not read: a file
         * whose picture is whole is a picture. */
    }
    jpeg_destroy_decompress(&decoder->jpeg);
    free(decoder->scratch);
    free(decoder->source.slack);
    SpiCmykTransformFree(decoder->cmyk);
    result = SpiHandOver(result, &decoder->dib, &decoder->extras, pHBInfo, pHBm, transparency);
    free(decoder);
    return result;
}

/* JPEG has no transparency: GetPictureEx's record says so. */
SPI_PICTURE_EXPORTS(Decode)
