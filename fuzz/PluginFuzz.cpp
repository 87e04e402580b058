// Fuzz target over one of our plug-ins (the one compiled in with it), through its C
// interface as the host drives it: the data in a zero-filled buffer of at least 2048 bytes,
// IsSupported, GetPictureInfo, then GetPictureEx with a progress callback that sometimes
// asks to stop. Every block handed back is read whole and checked against the header it
// carries and against GetPictureInfo; the transparency record must fit the DIB. The record
// is handed over at the whole size of its colour and metadata part, or at one of the sizes
// an older host knows: no byte at or past that size may change, and every block in it (ICC
// profile, EXIF, XMP) must be a live block of its own, no larger than the file. Deep samples
// (the record's third part) must be of the DIB's size, channels and bits a host takes, every
// sample within its bits. Then, for a plug-in that reads frames, GetFrameInfo and GetFrame of
// the first few frames and of one past the last: each frame a DIB checked as the picture is,
// lying on the canvas, with a disposal and blending the interface knows. Any Susie error code
// is a normal answer.
#include "image/ByteOrder.h"
#include "spi/SusiePlugin.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Progress {
    int32_t calls = 0;
    int32_t stopAt = 0; // 0: never
    int32_t last = -1;
    int32_t total = -1;
};

int32_t OnProgress(int32_t numerator, int32_t denominator, intptr_t context) {
    auto* progress = reinterpret_cast<Progress*>(context);
    // Progress runs forward, within a total that stays the same.
    if (numerator < progress->last || numerator > denominator || denominator <= 0 ||
        (progress->total >= 0 && denominator != progress->total))
        __builtin_trap();
    progress->last = numerator;
    progress->total = denominator;
    return ++progress->calls == progress->stopAt ? 1 : 0;
}

// Checks a DIB handed back against its header and what was announced (`depth` 0: any depth),
// and the transparency record against the DIB; frees both blocks.
void CheckDib(HLOCAL infoBlock, HLOCAL bitsBlock, int32_t width, int32_t height, int32_t depth,
              const SPI_TRANSPARENCY& transparency) {
    if (infoBlock == bitsBlock) __builtin_trap();
    const auto* header = static_cast<const uint8_t*>(LocalLock(infoBlock));
    const auto* bits = static_cast<const uint8_t*>(LocalLock(bitsBlock));
    if (header == nullptr || bits == nullptr || LocalSize(infoBlock) < 40) __builtin_trap();
    const int32_t bitCount = LoadLe16(header + 14);
    const uint32_t colors = LoadLe32(header + 32);
    const int64_t rowBytes = ((int64_t{width} * bitCount + 31) / 32) * 4;
    const bool palette = bitCount <= 8;
    // The depth announced, or a smaller one once the pixels showed that alpha or colour
    // are not needed.
    const bool depthAsAnnounced = depth == 0 || bitCount == depth ||
                                  (depth == 32 && (bitCount == 24 || bitCount == 8)) ||
                                  (depth == 24 && bitCount == 8);
    if (static_cast<int32_t>(LoadLe32(header + 4)) != width ||
        static_cast<int32_t>(LoadLe32(header + 8)) != height || !depthAsAnnounced ||
        (palette ? colors == 0 || colors > (1u << bitCount) : colors != 0) ||
        LocalSize(infoBlock) != 40 + 4 * colors ||
        LocalSize(bitsBlock) < static_cast<size_t>(rowBytes * height))
        __builtin_trap();
    // Alpha is said only of a 32-bit picture, and then some pixel is not opaque; palette
    // alphas only of a palette picture, for entries of its colour table.
    const bool alpha = transparency.kind == SPI_TRANSPARENCY_ALPHA;
    if ((alpha && bitCount != 32) ||
        (transparency.kind == SPI_TRANSPARENCY_PALETTE &&
         (!palette || transparency.count > colors)) ||
        transparency.kind > SPI_TRANSPARENCY_ALPHA)
        __builtin_trap();
    bool seeThrough = false;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = bits + y * rowBytes;
        for (int32_t x = 0; x < width; ++x) {
            if (palette) {
                const unsigned index = bitCount == 8   ? row[x]
                                       : bitCount == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 15
                                                       : (row[x / 8] >> (7 - x % 8)) & 1;
                if (index >= colors) __builtin_trap();
            } else if (bitCount == 32 && row[4 * x + 3] != 255) {
                seeThrough = true;
            }
        }
    }
    if (bitCount == 32 && seeThrough != alpha) __builtin_trap();
    LocalUnlock(bitsBlock);
    LocalUnlock(infoBlock);
    LocalFree(bitsBlock);
    LocalFree(infoBlock);
}

// Frames are read by the plug-ins that have the exports; for the others they are null.
#pragma weak GetFrameInfo
#pragma weak GetFrame

void FuzzFrames(const uint8_t* data, int32_t length, size_t size) {
    if (GetFrameInfo == nullptr) return;
    SPI_FRAMES frames{};
    frames.size = sizeof frames;
    if (GetFrameInfo(data, length, SPI_INPUT_MEMORY, &frames) != SPI_ALL_RIGHT) return;
    if (frames.count == 0 || frames.flags > SPI_FRAMES_PAGES) __builtin_trap();
    if (GetFrame == nullptr || (frames.flags & SPI_FRAMES_PAGES) != 0) return;
    if (frames.width <= 0 || frames.height <= 0) __builtin_trap();
    // A few frames, and one past the last, which must fail.
    const uint32_t tried = std::min<uint32_t>(frames.count, 4);
    for (uint32_t i = 0; i <= tried; ++i) {
        const int32_t index = static_cast<int32_t>(i < tried ? i : frames.count);
        if (index < 0) break;
        HLOCAL infoBlock = nullptr, bitsBlock = nullptr;
        SPI_PICTURE_EX record{};
        record.transparency.size = sizeof record;
        SPI_FRAME frame{};
        frame.size = sizeof frame;
        Progress progress;
        progress.stopAt = size % 5 == 1 ? 1 : 0;
        const int32_t result =
            GetFrame(data, length, SPI_INPUT_MEMORY, index, &infoBlock, &bitsBlock, OnProgress,
                     reinterpret_cast<intptr_t>(&progress), &record.transparency, &frame);
        for (HLOCAL extra : {record.iccProfile, record.exif, record.xmp, record.deepSamples})
            if (extra != nullptr) {
                if (result != SPI_ALL_RIGHT) __builtin_trap();
                LocalFree(extra);
            }
        if (result != SPI_ALL_RIGHT) {
            if (infoBlock != nullptr || bitsBlock != nullptr) __builtin_trap();
            continue;
        }
        if (i == tried) __builtin_trap(); // a frame past the last
        const auto* header = static_cast<const uint8_t*>(LocalLock(infoBlock));
        if (header == nullptr || LocalSize(infoBlock) < 40) __builtin_trap();
        const auto w = static_cast<int32_t>(LoadLe32(header + 4));
        const auto h = static_cast<int32_t>(LoadLe32(header + 8));
        LocalUnlock(infoBlock);
        if (w <= 0 || h <= 0 || frame.left < 0 || frame.top < 0 ||
            int64_t{frame.left} + w > frames.width || int64_t{frame.top} + h > frames.height ||
            frame.dispose > SPI_DISPOSE_PREVIOUS || frame.blend > SPI_BLEND_OVER)
            __builtin_trap();
        CheckDib(infoBlock, bitsBlock, w, h, 0, record.transparency);
    }
}

} // namespace

// Pictures beyond 16 megapixels are valid, but allocating them on every run would starve
// the fuzzer: the user's pixel cap makes the plug-in refuse them as cheaply as any other size
// it cannot take. (The regression replay leaves the cap unset.)
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("PELLORIA_MAX_PIXELS", "16777216", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INT32_MAX) return 0;
    std::vector<uint8_t> buffer(std::max<size_t>(size, 2048), 0);
    if (size > 0) std::memcpy(buffer.data(), data, size);
    const auto length = static_cast<int32_t>(size);

    if (IsSupported("fuzz", buffer.data()) == 0) return 0;
    PictureInfo info{};
    if (GetPictureInfo(buffer.data(), length, SPI_INPUT_MEMORY, &info) != SPI_ALL_RIGHT) return 0;
    const int32_t width = info.width, height = info.height;
    if (width <= 0 || height <= 0) __builtin_trap();

    Progress progress;
    progress.stopAt = size % 3 == 0 ? static_cast<int32_t>(size % 7) : 0;
    HLOCAL infoBlock = nullptr, bitsBlock = nullptr;
    // The record in a larger buffer whose bytes past its size are marked.
    static constexpr uint32_t kSizes[] = {sizeof(SPI_TRANSPARENCY),
                                          offsetof(SPI_PICTURE_EX, colourPrimaries),
                                          offsetof(SPI_PICTURE_EX, iccProfile),
                                          offsetof(SPI_PICTURE_EX, exif) + 3,
                                          offsetof(SPI_PICTURE_EX, xmp),
                                          offsetof(SPI_PICTURE_EX, deepChannels),
                                          offsetof(SPI_PICTURE_EX, deepSamples) + 1};
    const uint32_t recordSize =
        size % 4 != 0 ? sizeof(SPI_PICTURE_EX) : kSizes[size / 4 % std::size(kSizes)];
    struct {
        SPI_PICTURE_EX record;
        uint8_t guard[16];
    } room;
    std::memset(&room, 0xAB, sizeof room);
    std::memset(&room.record, 0, recordSize);
    room.record.transparency.size = recordSize;
    SPI_TRANSPARENCY& transparency = room.record.transparency;
    const int32_t result =
        GetPictureEx(buffer.data(), length, SPI_INPUT_MEMORY, &infoBlock, &bitsBlock, OnProgress,
                     reinterpret_cast<intptr_t>(&progress), &transparency);
    const auto* roomBytes = reinterpret_cast<const uint8_t*>(&room);
    for (size_t i = recordSize; i < sizeof room; ++i)
        if (roomBytes[i] != 0xAB) __builtin_trap();
    HLOCAL extras[3] = {};
    HLOCAL deep = nullptr;
    if (recordSize == sizeof(SPI_PICTURE_EX)) {
        extras[0] = room.record.iccProfile;
        extras[1] = room.record.exif;
        extras[2] = room.record.xmp;
        deep = room.record.deepSamples;
    }
    if (result != SPI_ALL_RIGHT) {
        if (infoBlock != nullptr || bitsBlock != nullptr || extras[0] != nullptr ||
            extras[1] != nullptr || extras[2] != nullptr || deep != nullptr)
            __builtin_trap();
        return 0;
    }
    if (deep != nullptr) {
        const uint32_t channels = room.record.deepChannels, sampleBits = room.record.deepBits;
        const auto* samples = static_cast<const uint16_t*>(LocalLock(deep));
        if (channels < 1 || channels > 4 || sampleBits < 9 || sampleBits > 16 ||
            samples == nullptr || deep == infoBlock || deep == bitsBlock ||
            std::find(extras, extras + 3, deep) != extras + 3 ||
            LocalSize(deep) !=
                size_t{2} * static_cast<size_t>(width) * static_cast<size_t>(height) * channels)
            __builtin_trap();
        for (size_t i = 0; i < LocalSize(deep) / 2; ++i)
            if (samples[i] >> sampleBits != 0) __builtin_trap();
        LocalUnlock(deep);
        LocalFree(deep);
    } else if (recordSize == sizeof(SPI_PICTURE_EX) &&
               (room.record.deepChannels != 0 || room.record.deepBits != 0)) {
        __builtin_trap();
    }
    for (size_t i = 0; i < std::size(extras); ++i) {
        if (extras[i] == nullptr) continue;
        if (extras[i] == infoBlock || extras[i] == bitsBlock ||
            std::find(extras, extras + i, extras[i]) != extras + i ||
            LocalLock(extras[i]) == nullptr || LocalSize(extras[i]) == 0 ||
            LocalSize(extras[i]) > size || LocalSize(extras[i]) > SPI_MAX_EXTRA_BYTES)
            __builtin_trap();
        LocalFree(extras[i]);
    }
    CheckDib(infoBlock, bitsBlock, width, height, info.colorDepth, transparency);
    FuzzFrames(buffer.data(), length, size);
    return 0;
}
