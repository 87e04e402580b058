// Fuzz target: the PNG reader on arbitrary bytes, read in place or through the buffered
// path, with every option it has; then every row of what it read, and a save through
// TPNGImage read back again (16-bit samples sample for sample). Any EZIZPNG (or other named exception of the framework) is a
// normal answer; anything else that escapes, and any fault the sanitizers see, is a finding.
#include "image/Exceptions.h"
#include "image/Streams.h"
#include "png/PNG.h"
#include "png/PNGReader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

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

} // namespace

// Pictures of more than 4 megapixels are valid input, but allocating and clearing that much
// per run would starve the fuzzer: the user's pixel cap makes the reader refuse them as
// cheaply as any other size it cannot take. (The regression replay leaves the cap unset.)
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("PELLORIA_MAX_PIXELS", "4194304", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
    reader.Password.assign(1, 'p'); // not = "p": GCC 12 takes that for an overlapping copy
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
    // The file's bytes also stand for a profile, code points, EXIF and XMP: the writer
    // checks what it is given and writes it or leaves it out, never a file that does not
    // read back.
    const size_t third = size / 3;
    png.Metadata.IccProfile.assign(data, data + third);
    png.Metadata.Exif.assign(data + third, data + 2 * third);
    png.Metadata.Xmp.assign(reinterpret_cast<const char*>(data) + 2 * third, size - 2 * third);
    png.Metadata.HasCodePoints = size >= 2;
    if (size >= 2) png.Metadata.CodePoints = {data[0], data[1], 0, true};
    png.Metadata.Srgb = (options & 8) != 0;
    // The bytes also stand for deep samples of 1 to 4 channels, which the writer puts out at
    // 16 bits (with the alpha mask as a channel where they have none, interlaced or not).
    if ((options & 16) != 0) {
        auto deep = std::make_shared<TDeepSamples>();
        deep->Width = bitmap.GetWidth();
        deep->Height = bitmap.GetHeight();
        deep->Channels = 1 + (options >> 5) % 4;
        deep->SignificantBits.fill(static_cast<uint8_t>(9 + (options >> 7) * 7));
        deep->Samples.resize(deep->SampleCount());
        for (size_t i = 0; i < deep->Samples.size() && size >= 2; ++i)
            deep->Samples[i] =
                static_cast<uint16_t>(data[i % size] << 8 | data[(i * 7 + 1) % size]);
        if (!png.Image()->SetDeepSamples(std::move(deep))) __builtin_trap();
    }
    TMemoryStream saved;
    png.SaveToStream(saved);
    saved.SetPosition(0);
    TPNGImage again;
    again.LoadFromStream(saved);
    // Deep samples are written at 16 bits, unless a gray PNG of colour ones is asked for:
    // that one is made from the 8-bit rows.
    const TDeepSamples* deep = png.Image()->DeepSamples();
    const bool deepWritten = deep != nullptr && (!png.Grayscale || deep->IsGray());
    if (again.GetWidth() != bitmap.GetWidth() || again.GetHeight() != bitmap.GetHeight() ||
        (deepWritten && again.SourceBitCount < 16))
        __builtin_trap();
    // And they read back sample for sample (an alpha mask written as a further channel).
    if (deepWritten) {
        const TDeepSamples* back = again.Image()->DeepSamples();
        if (back == nullptr || back->Channels < deep->Channels) __builtin_trap();
        const size_t pixels = static_cast<size_t>(deep->Width) * static_cast<size_t>(deep->Height);
        const auto ours = static_cast<size_t>(deep->Channels);
        const auto theirs = static_cast<size_t>(back->Channels);
        for (size_t p = 0; p < pixels; ++p)
            if (!std::equal(deep->Samples.begin() + static_cast<ptrdiff_t>(p * ours),
                            deep->Samples.begin() + static_cast<ptrdiff_t>((p + 1) * ours),
                            back->Samples.begin() + static_cast<ptrdiff_t>(p * theirs)))
                __builtin_trap();
    }
    (void)sum;
    return 0;
}
