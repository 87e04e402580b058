/* The Susie plug-in interface as this host speaks it on Linux: everything a plug-in needs,
 * in one C header with no other dependency.
 *
 * A plug-in is a shared library whose file name ends in ".spi": an ELF shared object on
 * Linux, a DLL on Windows. The host loads it by path and looks its exports up by name; every
 * export has C linkage and the calling convention SPI_CALL: __stdcall on Windows, with the
 * names undecorated (list the exports in a .def file, or link with --kill-at), and the
 * platform's default elsewhere. Integers are 32-bit, texts are NUL-terminated byte strings,
 * handles are pointer-sized.
 *
 * Exports the host calls:
 *   GetPluginInfo   entry 0: API version ("00IN" picture, "00AM" archive, "00XN" other);
 *                   entry 1: description; entries 2k and 2k+1 (k >= 1): a ';'-separated
 *                   list of file patterns ("*.gif;*.gfx") and its format name.
 *                   Returns the text's length, 0 when there is no such entry.
 *   IsSupported     nonzero when the plug-in reads the data. `data` points at the file's
 *                   bytes, at least 2048 of them (zero-filled past the file's end).
 *   GetPictureInfo  fills a PictureInfo; returns SPI_ALL_RIGHT or an error code.
 *   GetPicture      returns a device-independent bitmap in two local-memory handles: the
 *                   info block (a 40-byte BITMAPINFOHEADER and its colour table) and the
 *                   bits block (the pixel rows, each padded to 4 bytes). Calls the progress
 *                   callback as it goes and stops with SPI_ABORT when that returns nonzero.
 * The host always passes memory images (flag SPI_INPUT_MEMORY): `buf` holds `len` bytes
 * of the file. Exports looked up but never called: GetPreview, ConfigurationDlg. An "00AM"
 * plug-in must also export GetArchiveInfo, GetFileInfo and GetFile (their arguments are
 * not used by this host).
 *
 * Memory handles: the plug-in allocates every block it hands back with LocalAlloc (below),
 * a function of the host program; the host locks, reads, unlocks and frees the block, and
 * LocalSize tells it how much the block really holds.
 *
 * Build a plug-in with an installed Pelloria (this header is <prefix>/include/pelloria/):
 *     cc -shared -fPIC -O2 $(pkg-config --cflags pelloria-plugin) -o myformat.spi myformat.c
 */
#ifndef PELLORIA_SUSIE_PLUGIN_H
#define PELLORIA_SUSIE_PLUGIN_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__cplusplus)
#define SPI_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define SPI_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* On Windows the exports are named by the plug-in's .def file. */
#if defined(_WIN32)
#define SPI_CALL __stdcall
#define SPI_EXPORT
#elif defined(__GNUC__)
#define SPI_CALL
#define SPI_EXPORT __attribute__((visibility("default")))
#else
#define SPI_CALL
#define SPI_EXPORT
#endif

/* Error codes: the result of GetPictureInfo and GetPicture. */
#define SPI_NO_FUNCTION (-1)  /* not implemented */
#define SPI_ALL_RIGHT 0       /* success */
#define SPI_ABORT 1           /* the progress callback asked to stop */
#define SPI_NOT_SUPPORT 2     /* unknown format */
#define SPI_OUT_OF_ORDER 3    /* the data is broken */
#define SPI_NO_MEMORY 4       /* a block could not be allocated */
#define SPI_MEMORY_ERROR 5    /* a memory operation failed */
#define SPI_FILE_READ_ERROR 6 /* the data could not be read */
#define SPI_WINDOW_ERROR 7    /* reserved */
#define SPI_OTHER_ERROR 8     /* internal error */

/* Input kinds in the low three bits of `flag`. */
#define SPI_INPUT_FILE 0
#define SPI_INPUT_MEMORY 1

typedef void* HLOCAL;

/* The picture's description: 22 bytes, then the handle of an information text (or NULL),
 * packed with no padding. */
#pragma pack(push, 1)
typedef struct PictureInfo {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
    uint16_t x_density;
    uint16_t y_density;
    int16_t colorDepth;
    HLOCAL hInfo;
} PictureInfo;
#pragma pack(pop)

SPI_STATIC_ASSERT(offsetof(PictureInfo, colorDepth) == 20, "PictureInfo layout");
SPI_STATIC_ASSERT(offsetof(PictureInfo, hInfo) == 22, "PictureInfo layout");
SPI_STATIC_ASSERT(sizeof(PictureInfo) == 22 + sizeof(void*), "PictureInfo is packed");

/* Called by GetPicture with the work done so far (numerator of denominator) and the
 * context the host passed. Returns 0 to continue, nonzero to ask the plug-in to stop. */
typedef int32_t(SPI_CALL* SPI_PROGRESS)(int32_t numerator, int32_t denominator, intptr_t context);

typedef int32_t(SPI_CALL* SPI_GetPluginInfo)(int32_t infono, char* buf, int32_t buflen);
typedef int32_t(SPI_CALL* SPI_IsSupported)(const char* filename, const void* data);
typedef int32_t(SPI_CALL* SPI_GetPictureInfo)(const void* buf, int32_t len, int32_t flag,
                                              PictureInfo* info);
typedef int32_t(SPI_CALL* SPI_GetPicture)(const void* buf, int32_t len, int32_t flag,
                                          HLOCAL* pHBInfo, HLOCAL* pHBm, SPI_PROGRESS progress,
                                          intptr_t context);

/* The exports a picture plug-in defines (declared here so that the compiler checks them). */
SPI_EXPORT int32_t SPI_CALL GetPluginInfo(int32_t infono, char* buf, int32_t buflen);
SPI_EXPORT int32_t SPI_CALL IsSupported(const char* filename, const void* data);
SPI_EXPORT int32_t SPI_CALL GetPictureInfo(const void* buf, int32_t len, int32_t flag,
                                           PictureInfo* info);
SPI_EXPORT int32_t SPI_CALL GetPicture(const void* buf, int32_t len, int32_t flag, HLOCAL* pHBInfo,
                                       HLOCAL* pHBm, SPI_PROGRESS progress, intptr_t context);

/* ---- Transparency: an optional extension of this host ----
 * A DIB has no alpha and no transparent index, so a plug-in that knows what is transparent
 * says so through a second export beside GetPicture:
 *
 *   GetPictureEx    GetPicture with one more argument, a record the host fills with
 *                   zeros and whose `size` it sets to the size of the record it knows.
 *                   The plug-in returns exactly what GetPicture returns (the same plain
 *                   DIB in the same two blocks) and, on success, says in the record what
 *                   is transparent. A plug-in writes no byte at or past `size`.
 *
 * When a plug-in exports GetPictureEx the host calls it instead of GetPicture; a host that
 * knows nothing of it calls GetPicture and gets the same picture, opaque. A plug-in
 * without it is read as opaque. Two kinds of transparency can be said:
 *
 *   SPI_TRANSPARENCY_PALETTE  a DIB of 1, 4 or 8 bits: entry i of `paletteAlpha` is the
 *                   alpha of colour-table entry i (0 fully transparent, 255 opaque), for
 *                   i below `count`; entries from `count` on are opaque. Transparency is
 *                   carried by index, never by colour: a colour table may hold the colour
 *                   of a transparent entry a second time as an opaque entry.
 *   SPI_TRANSPARENCY_ALPHA    a 32-bit DIB (compression 0): the fourth byte of each pixel
 *                   (blue, green, red, alpha) is its alpha, not premultiplied, instead of
 *                   an unused byte.
 *
 * SPI_TRANSPARENCY_NONE (the record as the host hands it over) means opaque. The host
 * ignores a record that does not fit the DIB it came with (palette alphas for a DIB of more
 * than 8 bits, alpha for one that is not a plain 32-bit DIB): the picture is then read as
 * opaque. A 32-bit picture whose alpha bytes are all 255 is an opaque one. */
#define SPI_TRANSPARENCY_NONE 0u
#define SPI_TRANSPARENCY_PALETTE 1u
#define SPI_TRANSPARENCY_ALPHA 2u

typedef struct SPI_TRANSPARENCY {
    uint32_t size;             /* in: the record's size as the host knows it */
    uint32_t kind;             /* out: SPI_TRANSPARENCY_NONE, _PALETTE or _ALPHA */
    uint32_t count;            /* out, _PALETTE: entries of paletteAlpha given (0..256) */
    uint8_t paletteAlpha[256]; /* out, _PALETTE: alpha per colour-table index */
} SPI_TRANSPARENCY;

SPI_STATIC_ASSERT(sizeof(SPI_TRANSPARENCY) == 268, "SPI_TRANSPARENCY layout");

typedef int32_t(SPI_CALL* SPI_GetPictureEx)(const void* buf, int32_t len, int32_t flag,
                                            HLOCAL* pHBInfo, HLOCAL* pHBm, SPI_PROGRESS progress,
                                            intptr_t context, SPI_TRANSPARENCY* transparency);

SPI_EXPORT int32_t SPI_CALL GetPictureEx(const void* buf, int32_t len, int32_t flag,
                                         HLOCAL* pHBInfo, HLOCAL* pHBm, SPI_PROGRESS progress,
                                         intptr_t context, SPI_TRANSPARENCY* transparency);

/* ---- Colour and metadata: the record's second part ----
 * The record GetPictureEx fills goes on past SPI_TRANSPARENCY: a host that knows the whole
 * of it hands over an SPI_PICTURE_EX (its first member the SPI_TRANSPARENCY above) whose
 * `size` says so, and a plug-in reads and writes a field only when `size` covers it
 * (SPI_RECORD_HAS). A host that knows only the first part passes 268 and gets what it
 * knows; a plug-in that knows only the first part writes nothing past it, and the host finds
 * the rest as it handed it over: zeros, which say nothing. So each side can be older.
 *
 * On success the plug-in may say how the DIB's colours are meant and what the file says
 * about the picture:
 *
 *   colour          SPI_COLOUR_SRGB: the DIB's colours are sRGB (as after a conversion into
 *                   it), with `renderingIntent` (0 perceptual, 1 relative colorimetric,
 *                   2 saturation, 3 absolute colorimetric). SPI_COLOUR_CODE_POINTS: the
 *                   four coding-independent code points below are given, as the file states
 *                   them (a HEIF nclx box, an AV1 sequence header). Either or both.
 *   colourPrimaries, transferCharacteristics, matrixCoefficients, videoFullRange
 *                   the code points (ITU-T H.273). The DIB itself is full-range RGB: the
 *                   primaries and the transfer function are those of its samples.
 *   iccProfile      a block holding the ICC profile the file embeds, whole, as the
 *                   profile's own header sizes it (for a JPEG, its ICC_PROFILE segments
 *                   put together in their order).
 *   exif            a block holding the EXIF data: a TIFF structure ("II*\0" or "MM\0*"
 *                   first), as a JPEG's APP1 segment holds it after "Exif\0\0".
 *   xmp             a block holding the XMP packet, UTF-8 text without a terminating NUL.
 *
 * The blocks follow the picture's rules: LocalAlloc blocks, each handed back once (never one
 * also given as the DIB's), which belong to the host after a successful call and which the
 * host frees, read or not; after a failure the plug-in keeps (frees) them and leaves the
 * fields NULL. A NULL handle says there is no such block. LocalSize gives the bytes of a
 * block, at most SPI_MAX_EXTRA_BYTES each; the host frees a larger one unread. The host
 * refuses the picture when a handle is not one of its live blocks or is handed back twice.
 * The DIB comes out the way it is meant to be seen: the host writes the EXIF and XMP
 * orientation as 1 (upright), and leaves the rest of both blocks as the plug-in gave them. */
#define SPI_COLOUR_SRGB 1u
#define SPI_COLOUR_CODE_POINTS 2u

#define SPI_MAX_EXTRA_BYTES ((size_t)64 << 20)

typedef struct SPI_PICTURE_EX {
    SPI_TRANSPARENCY transparency;   /*   0: the first part; its `size` is the record's */
    uint32_t colour;                 /* 268: out: SPI_COLOUR_SRGB, SPI_COLOUR_CODE_POINTS */
    uint8_t colourPrimaries;         /* 272: out, with SPI_COLOUR_CODE_POINTS */
    uint8_t transferCharacteristics; /* 273 */
    uint8_t matrixCoefficients;      /* 274 */
    uint8_t videoFullRange;          /* 275: 1 full range, 0 narrow */
    uint8_t renderingIntent;         /* 276: out, with SPI_COLOUR_SRGB */
    uint8_t reserved[3];             /* 277: zero */
    HLOCAL iccProfile;               /* 280: out: the ICC profile, or NULL */
    HLOCAL exif;                     /* out: the EXIF block, or NULL */
    HLOCAL xmp;                      /* out: the XMP packet, or NULL */
    uint32_t deepChannels;           /* out: the deep samples' channels, or 0 (third part) */
    uint32_t deepBits;               /* out: their significant bits, 9..16 */
    HLOCAL deepSamples;              /* out: the deep samples, or NULL */
} SPI_PICTURE_EX;

SPI_STATIC_ASSERT(offsetof(SPI_PICTURE_EX, colour) == sizeof(SPI_TRANSPARENCY),
                  "SPI_PICTURE_EX layout");
SPI_STATIC_ASSERT(offsetof(SPI_PICTURE_EX, iccProfile) == 280, "SPI_PICTURE_EX layout");
SPI_STATIC_ASSERT(offsetof(SPI_PICTURE_EX, deepChannels) == 280 + 3 * sizeof(void*),
                  "SPI_PICTURE_EX layout");
SPI_STATIC_ASSERT(sizeof(SPI_PICTURE_EX) == 288 + 4 * sizeof(void*), "SPI_PICTURE_EX layout");

/* ---- Deep samples: the record's third part ----
 * A picture of more than 8 bits a sample (a 16-bit scan, a 10- or 12-bit photo) is handed
 * over as the plain DIB all the same, its samples rounded to 8 bits, so that every host
 * reads it. A plug-in may hand over its samples as the file holds them besides, when the
 * record's `size` covers `deepSamples` (SPI_RECORD_HAS); the host writes them instead of the
 * DIB's, so that no bit is lost:
 *
 *   deepChannels    1 gray, 2 gray and alpha, 3 red, green, blue, 4 red, green, blue and
 *                   alpha, in that order in each pixel. 0 (as the host hands the record
 *                   over) when there is no block.
 *   deepBits        the significant bits of every sample, 9 to 16: each sample is a value
 *                   from 0 to 2^deepBits − 1 (a 10-bit sample is 0..1023, not shifted up).
 *   deepSamples     a block of exactly width × height × deepChannels samples of the DIB's
 *                   width and height, each a uint16_t in the machine's byte order; the rows
 *                   top to bottom as the picture is meant to be seen (the DIB's orientation),
 *                   left to right, without padding. Alpha is straight, not premultiplied.
 *
 * The block follows the rules of the blocks of the second part, except that its bound is
 * its size: the host refuses a picture whose block does not hold exactly the samples the
 * fields describe, or whose fields are out of their ranges. The DIB and the samples show the
 * same picture; the host may write either. */

/* Whether a record handed over as `record` (the SPI_TRANSPARENCY* of GetPictureEx) is long
 * enough to hold `field` of SPI_PICTURE_EX. */
#define SPI_RECORD_HAS(record, field)                                                              \
    ((record) != NULL &&                                                                           \
     (record)->size >= offsetof(SPI_PICTURE_EX, field) + sizeof(((SPI_PICTURE_EX*)0)->field))

/* ---- Frames: an optional extension of this host ----
 * A file may hold several pictures: the frames of an animation, or the pages of a document.
 * GetPicture and GetPictureEx always give the picture a viewer shows first; a plug-in that
 * knows there is more says so through two more exports:
 *
 *   GetFrameInfo    fills an SPI_FRAMES (the host sets `size` and zeros the rest): how many
 *                   frames the file holds, the canvas they are placed on, how often the
 *                   animation plays, and whether they are pages (SPI_FRAMES_PAGES) rather
 *                   than the frames of one animation. Returns SPI_ALL_RIGHT or an error.
 *   GetFrame        frame `index` (0 is the first, below `count`) exactly as GetPictureEx
 *                   hands over a picture: a DIB in the same two blocks and the same record
 *                   (SPI_PICTURE_EX, whose blocks follow its rules), and in an SPI_FRAME
 *                   (the host sets `size` and zeros the rest) where the frame lies on the
 *                   canvas, how long it shows and what becomes of it. The DIB is the frame
 *                   as the file stores it, its own size, its own colours and transparency:
 *                   the plug-in composes nothing, the host does (or the PNG's reader).
 *
 * A plug-in with GetFrameInfo but without GetFrame (a reader of multi-page documents) only
 * says how many pages there are; its picture is still the one GetPictureEx gives. A plug-in
 * without either holds one picture. A frame lies wholly on the canvas (a plug-in crops what
 * the format shows of it) and has at least one pixel; the host refuses a frame that does not.
 *
 * A frame is composed on the canvas, transparent black at first, as follows: its pixels are
 * placed at (left, top), replacing what is there (SPI_BLEND_SOURCE) or drawn over it by their
 * alpha (SPI_BLEND_OVER); it shows for delayNumerator / delayDenominator seconds (a zero
 * denominator is hundredths); then its rectangle is left as it is (SPI_DISPOSE_NONE), made
 * transparent black (SPI_DISPOSE_BACKGROUND) or given back what it held before the frame
 * (SPI_DISPOSE_PREVIOUS). `plays` counts how many times the whole animation plays; 0 is
 * forever. The plug-in reads a field only when `size` covers it and writes none past it. */
#define SPI_DISPOSE_NONE 0u
#define SPI_DISPOSE_BACKGROUND 1u
#define SPI_DISPOSE_PREVIOUS 2u
#define SPI_BLEND_SOURCE 0u
#define SPI_BLEND_OVER 1u
#define SPI_FRAMES_PAGES 1u

typedef struct SPI_FRAMES {
    uint32_t size;   /* in: the record's size as the host knows it */
    uint32_t count;  /* out: frames (or pages) in the file, at least 1 */
    uint32_t plays;  /* out: times the animation plays; 0 forever */
    uint32_t flags;  /* out: SPI_FRAMES_PAGES */
    int32_t width;   /* out: the canvas */
    int32_t height;
} SPI_FRAMES;

typedef struct SPI_FRAME {
    uint32_t size;             /* in: the record's size as the host knows it */
    int32_t left;              /* out: the frame's place on the canvas; its size is the DIB's */
    int32_t top;
    uint32_t delayNumerator;   /* out: how long the frame shows, in seconds */
    uint32_t delayDenominator;
    uint32_t dispose;          /* out: SPI_DISPOSE_* */
    uint32_t blend;            /* out: SPI_BLEND_* */
} SPI_FRAME;

SPI_STATIC_ASSERT(sizeof(SPI_FRAMES) == 24, "SPI_FRAMES layout");
SPI_STATIC_ASSERT(sizeof(SPI_FRAME) == 28, "SPI_FRAME layout");

typedef int32_t(SPI_CALL* SPI_GetFrameInfo)(const void* buf, int32_t len, int32_t flag,
                                            SPI_FRAMES* frames);
typedef int32_t(SPI_CALL* SPI_GetFrame)(const void* buf, int32_t len, int32_t flag, int32_t index,
                                        HLOCAL* pHBInfo, HLOCAL* pHBm, SPI_PROGRESS progress,
                                        intptr_t context, SPI_TRANSPARENCY* record,
                                        SPI_FRAME* frame);

SPI_EXPORT int32_t SPI_CALL GetFrameInfo(const void* buf, int32_t len, int32_t flag,
                                         SPI_FRAMES* frames);
SPI_EXPORT int32_t SPI_CALL GetFrame(const void* buf, int32_t len, int32_t flag, int32_t index,
                                     HLOCAL* pHBInfo, HLOCAL* pHBm, SPI_PROGRESS progress,
                                     intptr_t context, SPI_TRANSPARENCY* record,
                                     SPI_FRAME* frame);

/* ---- Local memory handles ----
 * The plug-in allocates every block it hands back with LocalAlloc and the host locks, reads,
 * unlocks and frees it. These functions belong to the host program, as they belong to the
 * system on Windows: the plug-in calls them and the dynamic loader finds them in the program
 * that loads it (link the plug-in without -z defs). The host knows every live block: a handle
 * that is not one is refused without being touched (LocalLock gives NULL, LocalSize 0,
 * LocalFree the handle back), so hand back exactly the blocks LocalAlloc gave, each once.
 * Blocks never move: LocalLock gives the handle back, LocalUnlock gives 0. */
/* Spelled as <windows.h> spells them, so that either header may come first. */
#ifndef LMEM_FIXED
#define LMEM_FIXED 0x0
#define LMEM_MOVEABLE 0x2
#define LMEM_ZEROINIT 0x40
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
#endif

#if defined(_WIN32)
/* On Windows they are the system's own (kernel32), declared as <windows.h> declares them, so
 * that a plug-in may include both headers. */
#if defined(_WIN64)
typedef unsigned long long SPI_SIZE_T;
#else
typedef unsigned long SPI_SIZE_T;
#endif
__declspec(dllimport) HLOCAL __stdcall LocalAlloc(unsigned int flags, SPI_SIZE_T bytes);
__declspec(dllimport) void* __stdcall LocalLock(HLOCAL handle);
__declspec(dllimport) int __stdcall LocalUnlock(HLOCAL handle);
__declspec(dllimport) HLOCAL __stdcall LocalFree(HLOCAL handle);
__declspec(dllimport) SPI_SIZE_T __stdcall LocalSize(HLOCAL handle);
#else
HLOCAL LocalAlloc(uint32_t flags, size_t bytes); /* NULL when it cannot be allocated */
void* LocalLock(HLOCAL handle);
int32_t LocalUnlock(HLOCAL handle);
HLOCAL LocalFree(HLOCAL handle); /* NULL when freed */
size_t LocalSize(HLOCAL handle); /* the bytes asked for */
#endif

/* Every plug-in built with this header carries this mark, defined here (weak, so any number
 * of its files may include the header). It tells the host that the plug-in takes its memory
 * from the host. Earlier forms of this header gave each plug-in its own copies of the memory
 * functions, whose blocks the host cannot tell from any other address: the host refuses a
 * picture plug-in without the mark when it loads it. A plug-in that limits its exports
 * (a version script) must export the mark too. */
#define SPI_HOST_MEMORY_MARK "SpiHostLocalMemory"
#if defined(_WIN32)
/* Not on Windows: there the blocks are the system's, whoever allocates them. */
#elif defined(__GNUC__) && defined(__cplusplus)
SPI_EXPORT __attribute__((weak)) extern const uint32_t SpiHostLocalMemory = 1;
#elif defined(__GNUC__)
SPI_EXPORT __attribute__((weak)) const uint32_t SpiHostLocalMemory = 1;
#endif

#ifdef __cplusplus
}
#endif

#endif /* PELLORIA_SUSIE_PLUGIN_H */
