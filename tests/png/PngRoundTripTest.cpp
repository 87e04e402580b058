// Our PNG output decoded by libpng, compared pixel by pixel with the source bitmap, over a
// table of source formats, colour choices, alpha masks, filters, interlace, sizes and IDAT
// sizes. The expected values come from the bitmap's own colour lookup (GetPixelColor),
// not from the writer's code.
#include "LibpngReference.h"
#include "EncoderSupport.h"

#include "png/PNG.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

enum class Mask { None, Valid, WrongSize, Not8Bit };

struct Case {
    Source source;
    int width;
    int height;
    bool grayscale = false;
    Mask mask = Mask::None;
    uint8_t filter = 1;
    bool interlaced = false;
    int32_t idatSize = 32768;
    int colorType = 0; // expected
    int bitDepth = 8;  // expected
    uint8_t compression = 1;
    bool topDown = false;
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << SourceName(c.source) << " " << c.width << "x" << c.height
               << (c.grayscale ? " gray" : "") << " mask" << static_cast<int>(c.mask) << " filter"
               << int{c.filter} << (c.interlaced ? " interlaced" : "") << " idat" << c.idatSize
               << " c" << int{c.compression} << (c.topDown ? " top-down" : "");
}

using S = Source;
const Case kCases[] = {
    // Palette sources: indices copied (1- and 4-bit widths that are not whole bytes), or
    // mapped to gray levels; a palette image never gets alpha.
    {S::Index1, 13, 5, false, Mask::None, 1, false, 32768, 3, 1},
    {S::Index1, 13, 5, false, Mask::Valid, 1, true, 256, 3, 1},
    {S::Index1, 13, 5, true, Mask::Valid, 1, false, 32768, 0, 1},
    {S::Index1, 13, 9, true, Mask::None, 0, true, 32768, 0, 1},
    {S::Index4, 33, 7, false, Mask::None, 1, false, 32768, 3, 4},
    {S::Index4, 33, 7, false, Mask::None, 5, true, 32768, 3, 4},
    {S::Index4, 33, 7, true, Mask::Valid, 1, false, 256, 0, 4},
    {S::Index4, 7, 9, true, Mask::None, 0, true, 32768, 0, 4},
    {S::Index8, 33, 7, false, Mask::Valid, 1, false, 32768, 3, 8},
    {S::Index8, 33, 7, false, Mask::None, 0, true, 256, 3, 8},
    {S::Index8, 33, 7, true, Mask::None, 4, false, 32768, 0, 8},
    {S::Index8, 33, 7, true, Mask::Valid, 3, false, 32768, 4, 8},
    {S::Index8, 33, 7, true, Mask::Valid, 2, true, 32768, 4, 8},
    {S::Index8, 4097, 3, false, Mask::None, 1, false, 100000, 3, 8},
    // 15- and 16-bit: widened to 8-bit samples.
    {S::Rgb15, 3, 3, false, Mask::None, 1, false, 32768, 2, 8},
    {S::Rgb15, 33, 7, false, Mask::Valid, 0, true, 256, 6, 8},
    {S::Rgb15, 33, 7, true, Mask::None, 1, false, 32768, 0, 8},
    {S::Rgb16, 4, 4, false, Mask::None, 1, true, 32768, 2, 8},
    {S::Rgb16, 33, 7, false, Mask::Valid, 5, false, 32768, 6, 8},
    {S::Rgb16, 33, 7, true, Mask::Valid, 1, true, 32768, 4, 8},
    // 24-bit: every size, every filter mode, every mask case.
    {S::Rgb24, 1, 1, false, Mask::None, 1, false, 32768, 2, 8},
    {S::Rgb24, 1, 1, false, Mask::Valid, 0, true, 32768, 6, 8},
    {S::Rgb24, 3, 3, false, Mask::None, 1, true, 32768, 2, 8},
    {S::Rgb24, 4, 4, false, Mask::None, 1, true, 256, 2, 8},
    {S::Rgb24, 1, 8, false, Mask::Valid, 1, true, 32768, 6, 8},
    {S::Rgb24, 33, 7, false, Mask::None, 0, false, 32768, 2, 8},
    {S::Rgb24, 33, 7, false, Mask::None, 1, false, 32768, 2, 8},
    {S::Rgb24, 33, 7, false, Mask::None, 2, false, 32768, 2, 8},
    {S::Rgb24, 33, 7, false, Mask::None, 3, false, 32768, 2, 8},
    {S::Rgb24, 33, 7, false, Mask::None, 4, false, 32768, 2, 8},
    {S::Rgb24, 33, 7, false, Mask::None, 5, false, 32768, 2, 8},
    {S::Rgb24, 33, 7, false, Mask::None, 6, false, 32768, 2, 8},
    {S::Rgb24, 33, 7, false, Mask::Valid, 0, true, 256, 6, 8},
    {S::Rgb24, 33, 7, false, Mask::WrongSize, 1, false, 32768, 2, 8},
    {S::Rgb24, 33, 7, false, Mask::Not8Bit, 1, false, 32768, 2, 8},
    {S::Rgb24, 33, 7, true, Mask::None, 0, true, 32768, 0, 8},
    {S::Rgb24, 33, 7, true, Mask::Valid, 1, false, 32768, 4, 8},
    {S::Rgb24, 33, 7, true, Mask::WrongSize, 1, false, 32768, 0, 8},
    {S::Rgb24, 4097, 3, false, Mask::None, 0, false, 256, 2, 8},
    {S::Rgb24, 4097, 3, false, Mask::Valid, 1, true, 100000, 6, 8},
    {S::Rgb24, 33, 7, false, Mask::None, 1, false, 100000, 2, 8, 0},
    {S::Rgb24, 33, 7, false, Mask::None, 1, true, 256, 2, 8, 3, true},
    // 32-bit: the fourth byte is never used.
    {S::Rgb32, 33, 7, false, Mask::None, 1, false, 32768, 2, 8},
    {S::Rgb32, 33, 7, false, Mask::Valid, 0, true, 32768, 6, 8},
    {S::Rgb32, 33, 7, true, Mask::Valid, 1, false, 32768, 4, 8},
    // Device bitmaps at both depths the screen may have.
    {S::Device24, 33, 7, false, Mask::None, 1, false, 32768, 2, 8},
    {S::Device24, 33, 7, false, Mask::Valid, 0, true, 32768, 6, 8},
    {S::Device32, 33, 7, false, Mask::None, 1, false, 32768, 2, 8},
    {S::Device32, 33, 7, true, Mask::Valid, 1, true, 256, 4, 8},
    // Bit-field layouts.
    {S::Custom555, 33, 7, false, Mask::None, 1, false, 32768, 2, 8},
    {S::Custom555, 33, 7, false, Mask::Valid, 0, true, 32768, 6, 8},
    {S::Custom444, 33, 7, false, Mask::None, 1, false, 32768, 2, 8},
    {S::Custom444, 33, 7, true, Mask::Valid, 5, true, 32768, 4, 8},
    // 10 bits a channel: written at 16 bits, whose high bytes are the 8-bit pixels.
    {S::Custom32, 33, 7, false, Mask::Valid, 1, false, 256, 6, 16},
    {S::Custom32, 33, 7, true, Mask::None, 0, true, 32768, 0, 8},
};

int Y(TColor c) {
    return (77 * GetRValue(c) + 150 * GetGValue(c) + 29 * GetBValue(c)) / 256;
}

class PngRoundTrip : public ::testing::TestWithParam<Case> {};

void CheckRoundTrip(const Case& c, const ParallelSettings& parallel = {}) {
    TBitmap source;
    MakePicture(source, c.source, c.width, c.height, c.topDown);
    TPNGImage png;
    png.Assign(&source);
    png.Parallel = parallel;
    png.Grayscale = c.grayscale;
    png.FilterMode = c.filter;
    png.Interlaced = c.interlaced;
    png.IDATSize = c.idatSize;
    png.Compression = c.compression;
    png.UseAlpha = c.mask != Mask::None;
    switch (c.mask) {
    case Mask::Valid:
        MakeMask(*png.AlphaBitmap(), c.width, c.height);
        break;
    case Mask::WrongSize:
        MakeMask(*png.AlphaBitmap(), c.width + 1, c.height);
        break;
    case Mask::Not8Bit:
        MakePicture(*png.AlphaBitmap(), Source::Rgb24, c.width, c.height);
        break;
    case Mask::None:
        break;
    }

    TMemoryStream stream;
    png.SaveToStream(stream);
    const std::vector<uint8_t> file = Bytes(stream);
    ReferenceImage out;
    std::string error;
    ASSERT_TRUE(DecodeStrict(file, out, error)) << error;
    ASSERT_EQ(out.width, static_cast<uint32_t>(c.width));
    ASSERT_EQ(out.height, static_cast<uint32_t>(c.height));
    ASSERT_EQ(out.colorType, c.colorType);
    ASSERT_EQ(out.bitDepth, c.bitDepth);
    EXPECT_EQ(out.interlace, c.interlaced ? 1 : 0);

    // Every IDAT but the last carries exactly IDATSize bytes; none is empty.
    const std::vector<Chunk> chunks = ParseChunks(file);
    std::vector<size_t> idat;
    for (const Chunk& chunk : chunks)
        if (chunk.type == "IDAT") idat.push_back(chunk.data.size());
    ASSERT_FALSE(idat.empty());
    for (size_t i = 0; i + 1 < idat.size(); ++i)
        EXPECT_EQ(idat[i], size_t(c.idatSize));
    EXPECT_GE(idat.back(), 1u);
    EXPECT_LE(idat.back(), size_t(c.idatSize));

    const TBitmap& mask = *png.AlphaBitmap();
    // A 1-bit gray image shows the lighter palette entry as 1.
    const std::vector<TColor> two = PicturePalette(2);
    const bool inverted = Y(two[0]) > Y(two[1]);
    int wrong = 0;
    for (int y = 0; y < c.height && wrong < 5; ++y) {
        for (int x = 0; x < c.width && wrong < 5; ++x) {
            const TColor colour = source.GetPixelColor(x, y);
            const bool hasAlpha = out.colorType == 4 || out.colorType == 6;
            const int alpha = hasAlpha ? 255 - mask.GetScanlineForRead(y)[x] : 255;
            std::vector<int> expected;
            switch (out.colorType) {
            case 3: {
                const auto& entry = out.palette.at(static_cast<size_t>(out.Sample(x, y, 0)));
                expected = {entry[0], entry[1], entry[2]};
                const std::vector<int> got = {GetRValue(colour), GetGValue(colour),
                                              GetBValue(colour)};
                if (got != expected) ++wrong;
                EXPECT_EQ(got, expected) << "palette colour at " << x << "," << y;
                continue;
            }
            case 0:
                if (c.bitDepth == 1)
                    expected = {PictureIndex(x, y, 2) ^ (inverted ? 1 : 0)};
                else if (c.bitDepth == 4)
                    expected = {Y(colour) / 16};
                else
                    expected = {Y(colour)};
                break;
            case 4:
                expected = {Y(colour), alpha};
                break;
            case 2:
                expected = {GetRValue(colour), GetGValue(colour), GetBValue(colour)};
                break;
            case 6:
                expected = {GetRValue(colour), GetGValue(colour), GetBValue(colour), alpha};
                break;
            }
            std::vector<int> got;
            // At 16 bits a sample's high byte is the 8-bit pixel: the top 8 bits of a wider
            // bit field, the mask's alpha times 257.
            for (int ch = 0; ch < out.channels; ++ch)
                got.push_back(out.Sample(x, y, ch) >> (c.bitDepth == 16 ? 8 : 0));
            if (got != expected) ++wrong;
            EXPECT_EQ(got, expected) << "pixel " << x << "," << y;
        }
    }
}

TEST_P(PngRoundTrip, LibpngDecodesTheSourcePixels) {
    CheckRoundTrip(GetParam());
}

// The same table through worker threads, the rows cut into blocks of a few bytes (two for
// the smallest pictures, so that they come in several blocks too). Level 0 never takes
// workers: it writes its stored blocks itself.
TEST_P(PngRoundTrip, LibpngDecodesTheSourcePixelsDeflatedInBlocksOnWorkers) {
    const Case& c = GetParam();
    CheckRoundTrip(c, TinyBlocks(c.width * c.height >= 200 ? 61 : 2));
    if (c.compression != 0) {
        EXPECT_GT(WorkerAllocations(), 0);
    } else {
        EXPECT_EQ(WorkerAllocations(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PngRoundTrip, ::testing::ValuesIn(kCases));

} // namespace
