// Every file of the PngSuite, decoded by our reader and by libpng. libpng's samples are
// reduced the way our reader reduces them (16-bit samples to their high byte, 2-bit samples
// widened to 4-bit indices, gray images as indices into a gray ramp, palette indices kept,
// alpha as 255 - mask) and compared pixel by pixel, with the palette and the transparency.
// The corrupt files (x*.png) must end in an EZIZPNG error or a clean stop.
#include "DecoderSupport.h"
#include "LibpngReference.h"
#include "image/GraphicHelpers.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <filesystem>

namespace {

std::vector<std::string> SuiteFiles(bool corrupt) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(PngSuiteDir())) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".png" && (name[0] == 'x') == corrupt)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string TestName(const testing::TestParamInfo<std::string>& info) {
    return info.param.substr(0, info.param.size() - 4);
}

// What our reader shows for a pixel of a gray image of depth d.
uint32_t GrayIndex(uint16_t sample, int depth) {
    return depth == 16 ? sample >> 8 : sample;
}

class PngSuiteTest : public testing::TestWithParam<std::string> {};

TEST_P(PngSuiteTest, DecodesLikeLibpngReduced) {
    const Bytes file = PngSuiteFile(GetParam());
    ReferenceImage ref;
    std::string error;
    ASSERT_TRUE(DecodeWithLibpng(file, ref, error)) << error;

    TBitmap bitmap, alpha;
    TZIZPNGReadStream reader;
    ReadPng(reader, file, bitmap, &alpha);

    const int d = ref.bitDepth;
    const auto hi = [d](uint16_t v) { return static_cast<uint8_t>(d == 16 ? v >> 8 : v); };
    const int32_t w = static_cast<int32_t>(ref.width), h = static_cast<int32_t>(ref.height);
    ASSERT_EQ(bitmap.GetWidth(), w);
    ASSERT_EQ(bitmap.GetHeight(), h);
    EXPECT_EQ(reader.Interlace, ref.interlace);
    EXPECT_EQ(reader.IsGray, (ref.colorType & 3) == 0);
    const bool alphaChannel = (ref.colorType & PNG_COLOR_MASK_ALPHA) != 0;

    switch (ref.colorType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA: {
        EXPECT_EQ(reader.SourceBitCount, d);
        EXPECT_EQ(bitmap.DIBHeader().biBitCount, d == 1 ? 1 : d <= 4 ? 4 : 8);
        TRGBQuad ramp[256];
        const int levels = FillGrayPalette(ramp, d);
        ASSERT_EQ(bitmap.ColorTable().size(), static_cast<size_t>(levels));
        EXPECT_TRUE(std::equal(ramp, ramp + levels, bitmap.ColorTable().begin()));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                ASSERT_EQ(IndexAt(bitmap, x, y), GrayIndex(ref.Sample(x, y, 0), d))
                    << x << "," << y;
                if (alphaChannel) {
                    ASSERT_EQ(AlphaAt(alpha, x, y), 255 - hi(ref.Sample(x, y, 1)));
                }
            }
        break;
    }
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_RGB_ALPHA:
        EXPECT_EQ(reader.SourceBitCount, 3 * d);
        EXPECT_EQ(bitmap.GetPixelFormat(), TPixelFormat::pf24bit);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const std::array<uint8_t, 3> expected = {
                    hi(ref.Sample(x, y, 2)), hi(ref.Sample(x, y, 1)), hi(ref.Sample(x, y, 0))};
                ASSERT_EQ(BgrAt(bitmap, x, y), expected) << x << "," << y;
                if (alphaChannel) {
                    ASSERT_EQ(AlphaAt(alpha, x, y), 255 - hi(ref.Sample(x, y, 3)));
                }
            }
        break;
    case PNG_COLOR_TYPE_PALETTE: {
        EXPECT_EQ(reader.SourceBitCount, d);
        EXPECT_EQ(bitmap.DIBHeader().biBitCount, d == 1 ? 1 : d <= 4 ? 4 : 8);
        ASSERT_EQ(bitmap.ColorTable().size(), ref.palette.size());
        for (size_t i = 0; i < ref.palette.size(); ++i) {
            const TRGBQuad& e = bitmap.ColorTable()[i];
            EXPECT_EQ((std::array<uint8_t, 3>{e.rgbRed, e.rgbGreen, e.rgbBlue}), ref.palette[i]);
        }
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                ASSERT_EQ(IndexAt(bitmap, x, y), ref.Sample(x, y, 0)) << x << "," << y;
        break;
    }
    default:
        FAIL() << "colour type " << ref.colorType;
    }

    // Transparency: an alpha channel goes to the mask; a palette alpha table is a
    // transparent colour when it clears exactly one entry and keeps the others opaque, and
    // a mask otherwise; a gray or RGB tRNS is the bitmap's transparent colour.
    std::vector<uint8_t> table(ref.palette.size(), 255);
    std::copy_n(ref.paletteAlpha.begin(), std::min(ref.paletteAlpha.size(), table.size()),
                table.begin());
    const auto clear = std::count(table.begin(), table.end(), 0);
    const auto opaque = std::count(table.begin(), table.end(), 255);
    const bool simplePalette =
        !ref.paletteAlpha.empty() && clear == 1 && opaque == static_cast<long>(table.size()) - 1;
    const bool paletteMask = !ref.paletteAlpha.empty() && !simplePalette;
    EXPECT_EQ(reader.HasAlpha, alphaChannel || paletteMask);
    if (paletteMask) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                ASSERT_EQ(AlphaAt(alpha, x, y), 255 - table[IndexAt(bitmap, x, y)]);
    }

    int32_t transparent = -1;
    if (simplePalette) {
        const auto& rgb = ref.palette[static_cast<size_t>(std::find(table.begin(), table.end(), 0) -
                                                          table.begin())];
        transparent = RGB(rgb[0], rgb[1], rgb[2]);
    } else if (ref.hasTransparentColor && ref.colorType == PNG_COLOR_TYPE_GRAY) {
        const uint16_t v = ref.transparentColor[0];
        const int level = d == 16 ? v >> 8 : d == 8 ? v : v * (255 / ((1 << d) - 1));
        transparent = level * 0x010101;
    } else if (ref.hasTransparentColor) {
        transparent = RGB(hi(ref.transparentColor[0]), hi(ref.transparentColor[1]),
                          hi(ref.transparentColor[2]));
    }
    EXPECT_EQ(reader.TransparentColor, transparent);
    EXPECT_EQ(bitmap.GetTransparent(), transparent != -1);
    if (transparent != -1) {
        EXPECT_EQ(bitmap.GetTransparentColor() & 0xFFFFFF, transparent);
    }
}

INSTANTIATE_TEST_SUITE_P(Valid, PngSuiteTest, testing::ValuesIn(SuiteFiles(false)), TestName);

// The corrupt files: each ends in its EZIZPNG message, or in a clean stop where the damage
// lies in what this reader does not check (CRCs) or in a missing part (no IDAT).
TEST(PngSuiteCorrupt, EveryFileEndsInItsErrorOrACleanStop) {
    struct Case {
        const char* file;
        const char* message; // null: decodes without an error
    };
    const Case cases[] = {
        {"xc1n0g08.png", SPNGColorType}, // colour type 1
        {"xc9n2c08.png", SPNGColorType}, // colour type 9: low bits 1
        {"xcrn0g04.png", SPNGNotPNG},    // signature with CR LF turned into LF
        {"xcsn0g01.png", nullptr},       // wrong IDAT CRC: CRCs are not checked
        {"xd0n2c08.png", SPNGBitDepth},  // truecolour of depth 0
        {"xd3n2c08.png", SPNGBitDepth},  // depth 3
        {"xd9n2c08.png", SPNGBitDepth},  // depth 99
        {"xdtn0g01.png", nullptr},       // no IDAT: nothing to decode
        {"xhdn0g08.png", nullptr},       // wrong IHDR CRC
        {"xlfn0g04.png", SPNGNotPNG},    // signature with LF turned into CR LF
        {"xs1n0g01.png", SPNGNotPNG},    // damaged signature bytes
        {"xs2n0g01.png", SPNGNotPNG},    {"xs4n0g01.png", SPNGNotPNG}, {"xs7n0g01.png", SPNGNotPNG},
    };
    const std::vector<std::string> files = SuiteFiles(true);
    ASSERT_EQ(files.size(), std::size(cases)) << "a corrupt file without an expectation";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TBitmap bitmap, alpha;
        TZIZPNGReadStream reader;
        try {
            ReadPng(reader, PngSuiteFile(c.file), bitmap, &alpha);
            EXPECT_EQ(c.message, nullptr) << "no error";
        } catch (const EZIZPNG& e) {
            ASSERT_NE(c.message, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

} // namespace
