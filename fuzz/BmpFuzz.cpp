// Fuzz target: the BMP reader on arbitrary bytes (a V5 header's embedded profile among them),
// then every row of what it read, and a save-and-reload of the result. Any of the reader's named
// exceptions is a normal answer.
#include "image/Bitmap.h"
#include "image/Exceptions.h"
#include "image/Streams.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Pictures of more than 2 megapixels are valid input, but allocating and clearing that much
// per run would starve the fuzzer: the user's pixel cap makes the reader refuse them as
// cheaply as any other size it cannot take. (The regression replay leaves the cap unset.)
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("PELLORIA_MAX_PIXELS", "2097152", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
    // An embedded profile is bytes of the file.
    if (bitmap.Metadata().IccProfile.size() > size) __builtin_trap();
    uint32_t sum = 0;
    // Deep samples are whole and of the picture's size.
    if (const TDeepSamples* deep = bitmap.DeepSamples(); deep != nullptr) {
        if (!deep->Problem().empty() || deep->Width != bitmap.GetWidth() ||
            deep->Height != bitmap.GetHeight())
            __builtin_trap();
        for (int32_t y = 0; y < deep->Height; ++y)
            sum += deep->Row(y)[deep->Width * deep->Channels - 1];
    }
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
