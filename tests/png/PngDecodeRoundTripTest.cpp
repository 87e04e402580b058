// Round trips: every source format the encoder takes, in colour and in gray, with and without
// an alpha mask, interlaced or not, saved by TPNGImage and loaded back by it. What comes back
// must be the picture that was saved (the same colours, or the gray levels the writer chose)
// and the same alpha mask. Expected values come from the source bitmap's own colour lookup.
#include "EncoderSupport.h"

#include "png/PNG.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>

namespace {

struct Case {
    Source source;
    int width, height;
    bool grayscale, mask, interlaced;
    uint8_t filter;
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << SourceName(c.source) << " " << c.width << "x" << c.height
               << (c.grayscale ? " gray" : "") << (c.mask ? " mask" : "")
               << (c.interlaced ? " interlaced" : "") << " filter" << int{c.filter};
}

// Every source in colour and gray, with and without a mask, plain and interlaced; the
// filter modes take turns. Sizes of whole and partial bytes, a single pixel and a wide row.
std::vector<Case> Cases() {
    const Source sources[] = {Source::Index1,    Source::Index4,    Source::Index8,
                              Source::Rgb15,     Source::Rgb16,     Source::Rgb24,
                              Source::Rgb32,     Source::Device24,  Source::Device32,
                              Source::Custom555, Source::Custom444, Source::Custom32};
    std::vector<Case> cases;
    uint8_t filter = 0;
    for (Source source : sources)
        for (bool grayscale : {false, true})
            for (bool mask : {false, true})
                for (bool interlaced : {false, true}) {
                    cases.push_back({source, 13, 7, grayscale, mask, interlaced, filter});
                    filter = static_cast<uint8_t>((filter + 1) % 6);
                }
    cases.push_back({Source::Rgb24, 1, 1, false, true, true, 0});
    cases.push_back({Source::Index4, 3, 3, false, false, true, 1});
    cases.push_back({Source::Index1, 4097, 3, false, false, false, 0});
    cases.push_back({Source::Rgb24, 4097, 3, true, true, true, 4});
    return cases;
}

int Y(TColor c) {
    return (77 * GetRValue(c) + 150 * GetGValue(c) + 29 * GetBValue(c)) / 256;
}

// The gray level the decoded picture shows for a source colour.
int GrayLevel(const Case& c, TColor colour) {
    if (c.source == Source::Index1) {
        const std::vector<TColor> two = PicturePalette(2);
        const TColor lighter = Y(two[0]) > Y(two[1]) ? two[0] : two[1];
        return colour == lighter ? 255 : 0;
    }
    if (c.source == Source::Index4) return Y(colour) / 16 * 17;
    return Y(colour);
}

class PngDecodeRoundTrip : public testing::TestWithParam<Case> {};

TEST_P(PngDecodeRoundTrip, LoadsBackThePictureAndTheMask) {
    const Case& c = GetParam();
    TBitmap source;
    MakePicture(source, c.source, c.width, c.height);
    TPNGImage png;
    png.Assign(&source);
    png.Grayscale = c.grayscale;
    png.Interlaced = c.interlaced;
    png.FilterMode = c.filter;
    png.UseAlpha = c.mask;
    if (c.mask) MakeMask(*png.AlphaBitmap(), c.width, c.height);
    TMemoryStream stream;
    png.SaveToStream(stream);

    stream.SetPosition(0);
    TPNGImage back;
    back.LoadFromStream(stream);
    const TBitmap& bitmap = *back.Image();
    ASSERT_EQ(bitmap.GetWidth(), c.width);
    ASSERT_EQ(bitmap.GetHeight(), c.height);
    EXPECT_EQ(back.Interlaced, c.interlaced);
    EXPECT_EQ(back.Grayscale, c.grayscale);
    const bool indexed =
        c.source == Source::Index1 || c.source == Source::Index4 || c.source == Source::Index8;
    if (indexed && !c.grayscale) {
        EXPECT_EQ(bitmap.GetPixelFormat(), source.GetPixelFormat()) << "indices kept";
    }
    int wrong = 0;
    for (int y = 0; y < c.height && wrong < 5; ++y)
        for (int x = 0; x < c.width && wrong < 5; ++x) {
            const TColor colour = source.GetPixelColor(x, y);
            const TColor expected = c.grayscale ? GrayLevel(c, colour) * 0x010101 : colour;
            if (bitmap.GetPixelColor(x, y) != expected) ++wrong;
            EXPECT_EQ(bitmap.GetPixelColor(x, y), expected) << "pixel " << x << "," << y;
        }

    // Palette PNGs and gray ones of 1 or 4 bits carry no alpha; every other form brings the
    // mask back unchanged.
    const bool alpha = c.mask && (!indexed || (c.grayscale && c.source == Source::Index8));
    ASSERT_EQ(back.UseAlpha, alpha);
    if (!alpha) return;
    const TBitmap& mask = *back.AlphaBitmap();
    const TBitmap& original = *png.AlphaBitmap();
    ASSERT_EQ(mask.GetWidth(), c.width);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            ASSERT_EQ(mask.GetScanlineForRead(y)[x], original.GetScanlineForRead(y)[x])
                << "mask " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Table, PngDecodeRoundTrip, testing::ValuesIn(Cases()));

// With Use16BitFor555 a 16-bit (5-6-5) bitmap comes back as the very same 16-bit pixels, and
// a 15-bit one as a 16-bit bitmap of the nearest colours.
TEST(PngDecodeRoundTrip16, SixteenBitBitmapsComeBackAsSixteenBit) {
    for (Source sourceFormat : {Source::Rgb16, Source::Rgb15}) {
        SCOPED_TRACE(SourceName(sourceFormat));
        TBitmap source;
        MakePicture(source, sourceFormat, 13, 7);
        TPNGImage png;
        png.Assign(&source);
        TMemoryStream stream;
        png.SaveToStream(stream);
        stream.SetPosition(0);
        TPNGImage back;
        back.Use16BitFor555 = true;
        back.LoadFromStream(stream);
        const TBitmap& bitmap = *back.Image();
        EXPECT_EQ(bitmap.GetPixelFormat(), TPixelFormat::pf16bit);
        EXPECT_EQ(back.SourceBitCount, sourceFormat == Source::Rgb16 ? 16 : 15);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x) {
                if (sourceFormat == Source::Rgb16) {
                    ASSERT_EQ(std::memcmp(bitmap.GetScanlineForRead(y) + 2 * x,
                                          source.GetScanlineForRead(y) + 2 * x, 2),
                              0);
                    continue;
                }
                const TColor a = bitmap.GetPixelColor(x, y), b = source.GetPixelColor(x, y);
                for (int shift : {0, 8, 16})
                    ASSERT_LE(std::abs(((a >> shift) & 255) - ((b >> shift) & 255)), 4);
            }
    }
}

} // namespace
