// Fuzz target: the PNG reader on arbitrary bytes, read in place or through the buffered
// path, with every option it has; then every row of what it read, and a save through
// TPNGImage read back again. Any EZIZPNG (or other named exception of the framework) is a
// normal answer; anything else that escapes, and any fault the sanitizers see, is a finding.
#include "image/Exceptions.h"
#include "image/Streams.h"
#include "png/PNG.h"
#include "png/PNGReader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// A stream that is not a TMemoryStream, so that the reader takes its buffered path.
class ByteStream : public TStream {
public:
    ByteStream(const uint8_t* data, size_t size) : FData(data), FSize(static_cast<int64_t>(size)) {}
    int64_t Read(void* buffer, int64_t count) override {
        const int64_t n = std::max<int64_t>(0, std::min(count, FSize - FPosition));
        if (n > 0) std::memcpy(buffer, FData + FPosition, static_cast<size_t>(n));
        FPosition += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        FPosition = origin == TSeekOrigin::soBeginning ? offset
                    : origin == TSeekOrigin::soCurrent ? FPosition + offset
                                                       : FSize + offset;
        return FPosition;
    }

private:
    const uint8_t* FData;
    int64_t FSize;
    int64_t FPosition = 0;
};

uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Headers that ask for more than 4 million pixels are valid input, but allocating and
// clearing that much per run would starve the fuzzer. The reader takes an IHDR wherever it
// stands, so every place the type appears is looked at.
bool TooLargeToTry(const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 12 <= size; ++i) {
        if (std::memcmp(data + i, "IHDR", 4) != 0) continue;
        const uint64_t width = Be32(data + i + 4), height = Be32(data + i + 8);
        if (width < 0x80000000u && height < 0x80000000u && width * height > (4u << 20)) return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (TooLargeToTry(data, size)) return 0;
    const uint8_t options = size > 0 ? data[size - 1] : 0;

    TBitmap bitmap, alpha;
    PngTimeRecord time;
    PngChromaticities chroma{};
    PngGIFControl gif{};
    TPNGInfoRecord info;
    TZIZPNGReadStream reader;
    reader.AlphaBitmap = &alpha;
    reader.TimeTarget = &time;
    reader.ChromaTarget = &chroma;
    reader.GifExtTarget = &gif;
    reader.InfoTarget = &info;
    reader.Use16BitFor555 = (options & 1) != 0;
    reader.AllowIndexedGray = (options & 2) != 0;
    reader.Password = "p";
    reader.OnDecodeRow = [](TObject*, uint8_t* row, int32_t count, int32_t, const std::string&) {
        for (int32_t i = 0; i < count; ++i)
            row[i] ^= 0x5A;
    };
    try {
        if ((options & 4) != 0) {
            ByteStream stream(data, size);
            reader.Read(bitmap, stream, 0);
        } else {
            TMemoryStream stream;
            stream.WriteBuffer(data, static_cast<int64_t>(size));
            stream.SetPosition(0);
            reader.Read(bitmap, stream, 0);
        }
    } catch (const Exception&) {
        return 0;
    }
    if (bitmap.GetEmpty()) return 0;
    uint32_t sum = 0;
    for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
        sum += bitmap.GetScanlineForRead(y)[0];
        if (!alpha.GetEmpty()) sum += alpha.GetScanlineForRead(y)[alpha.GetWidth() - 1];
    }

    // What was read saves as PNG and reads back at the same size.
    TPNGImage png;
    png.Assign(&bitmap);
    png.AlphaBitmap()->Assign(&alpha);
    png.UseAlpha = reader.HasAlpha;
    png.Grayscale = reader.IsGray;
    png.Interlaced = reader.Interlace == 1;
    TMemoryStream saved;
    png.SaveToStream(saved);
    saved.SetPosition(0);
    TPNGImage again;
    again.LoadFromStream(saved);
    if (again.GetWidth() != bitmap.GetWidth() || again.GetHeight() != bitmap.GetHeight())
        __builtin_trap();
    (void)sum;
    return 0;
}
