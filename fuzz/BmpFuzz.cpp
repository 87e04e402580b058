// Fuzz target: the BMP reader on arbitrary bytes, then every row of what it read, and a
// save-and-reload of the result. Any of the reader's named exceptions is a normal answer.
#include "image/Bitmap.h"
#include "image/Exceptions.h"
#include "image/Streams.h"

#include <cstddef>
#include <cstdint>

namespace {

uint32_t Le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Headers that ask for more than 8 MiB of pixels are valid input, but allocating and
// clearing that much per run would starve the fuzzer. Sizes beyond what a bitmap can hold
// at any depth are still tried, since the reader must refuse those cheaply. (Run-length
// data becomes a 24- or 32-bit bitmap whatever its own depth, hence the range of depths.)
bool TooLargeToTry(const uint8_t* data, size_t size) {
    if (size < 30 || Le32(data + 14) == 12) return false;
    const int64_t width = static_cast<int32_t>(Le32(data + 18));
    int64_t height = static_cast<int32_t>(Le32(data + 22));
    if (height < 0) height = -height;
    if (width <= 0 || height <= 0) return false;
    auto bytes = [&](int bits) { return ((width * bits + 31) / 32) * 4 * height; };
    if (bytes(1) > (int64_t{1} << 31)) return false;
    return bytes(32) > (int64_t{8} << 20);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (TooLargeToTry(data, size)) return 0;
    TMemoryStream input;
    input.WriteBuffer(data, static_cast<int64_t>(size));
    input.SetPosition(0);
    TBitmap bitmap;
    try {
        bitmap.LoadFromStream(input);
    } catch (const Exception&) {
        return 0;
    }
    if (bitmap.GetEmpty()) return 0;
    uint32_t sum = 0;
    for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
        const uint8_t* row = bitmap.GetScanlineForRead(y);
        sum += row[0];
        sum += static_cast<uint32_t>(bitmap.GetPixelColor(bitmap.GetWidth() - 1, y));
    }
    TMemoryStream saved;
    bitmap.SaveToStream(saved);
    saved.SetPosition(0);
    TBitmap again;
    again.LoadFromStream(saved);
    if (again.GetWidth() != bitmap.GetWidth() || again.GetHeight() != bitmap.GetHeight())
        __builtin_trap();
    (void)sum;
    return 0;
}
