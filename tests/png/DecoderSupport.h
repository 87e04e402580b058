// Shared helpers of the PNG decoder tests: running our reader over bytes, and reading the
// pixels of the bitmaps it fills, and the test peers that reach inside the decoder.
#pragma once

#include "PngBuilder.h"
#include "image/Bitmap.h"
#include "png/PNGReader.h"

#include <array>
#include <cstdint>
#include <string>

std::string PngSuiteDir();
Bytes PngSuiteFile(const std::string& name);

// Runs a reader with default options (an alpha bitmap supplied when `alpha` is set).
void ReadPng(TZIZPNGReadStream& reader, const Bytes& file, TBitmap& bitmap, TBitmap* alpha);

// The palette index of a pixel of a 1-, 4- or 8-bit bitmap.
uint32_t IndexAt(const TBitmap& bitmap, int32_t x, int32_t y);
// Blue, green, red of a pixel of a 24-bit bitmap.
std::array<uint8_t, 3> BgrAt(const TBitmap& bitmap, int32_t x, int32_t y);
// The 16-bit value of a pixel of a 16-bit bitmap.
uint16_t Word16At(const TBitmap& bitmap, int32_t x, int32_t y);
uint8_t AlphaAt(const TBitmap& alpha, int32_t x, int32_t y);

// ---- inside the decoder ----

struct ReadStreamTestPeer {
    static bool EndOfData(const TZIZCustomReadStream& r) { return r.EndOfData; }
    static bool Aborted(const TZIZCustomReadStream& r) { return r.Aborted; }
    static int64_t Position(const TZIZCustomReadStream& r) { return r.Position; }
    static int64_t DataSize(const TZIZCustomReadStream& r) { return r.DataSize; }
};

struct PNGReaderTestPeer {
    // Whether the reader came to the IEND chunk.
    static bool EndSeen(const TZIZPNGReadStream& r) {
        return (r.ChunkFlags & TZIZPNGReadStream::EndSeen) != 0;
    }
};
