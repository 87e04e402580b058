// What is transparent survives the conversion: palette alphas by index and 32-bit alpha from
// a plug-in (the tiny test format, said through GetPictureEx or read from the fourth byte of
// a plug-in without it), and alpha from a BMP's bit fields.
// Each picture is loaded as the program loads it, taken over by the PNG image object and
// written at every compression level, interlaced and not; libpng reads the file back, and
// the tRNS bytes, the palette, the indices and the alpha of every pixel are compared with
// the source.
#include "SpiTestSupport.h"
#include "TestBmp.h"

#include "spi/SPIBmp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ByteList = std::vector<uint8_t>;

// One way of writing a PNG: zlib level and interlacing.
struct Setting {
    uint8_t compression;
    bool interlaced;
};
// Every compression level, each plain and interlaced.
std::vector<Setting> EverySetting() {
    std::vector<Setting> settings;
    // Levels 0 to 3, each plain and interlaced: eight settings, each writing the same loaded
    // bitmap again.
    for (uint8_t compression = 0; compression <= 3; ++compression)
        for (bool interlaced : {false, true})
            settings.push_back({compression, interlaced});
    return settings;
}

// The text for SCOPED_TRACE, naming which write failed.
std::string Describe(const Setting& s) {
    return "compression " + std::to_string(s.compression) +
           (s.interlaced ? ", interlaced" : ", not interlaced");
}

class Transparency : public SpiTest {
protected:
    void SetUp() override {
        // The base SetUp runs first, so the configuration is already redirected when the BMP
        // support and the plug-ins load. TearDown undoes these steps in reverse order.
        SpiTest::SetUp();
        InitializeSPIBmp();
        spis = std::make_unique<TSPIs>(nullptr);
        // "tiny" has no GetPictureEx and "tinyalpha" has it; the tests rely on that difference.
        for (const char* name : {"tiny", "tinyalpha"})
            spis->Add(CreateSPI(TestPlugin(name)));
    }
    void TearDown() override {
        spis.reset();
        FinalizeSPIBmp();
        SpiTest::TearDown();
    }
    TInSPI* Plugin(const std::string& name) {
        // The plug-in is found by the same path it was created from.
        return static_cast<TInSPI*>(spis->Items(spis->IndexOf(TestPlugin(name))));
    }
    void Load(TSPIBitmap& bitmap, const std::string& name, const ByteList& bytes) {
        const std::string path = dir + "/" + name;
        // Each load rewrites the same file name; the previous bitmap has already been read by
        // then.
        WriteFile(path, bytes);
        bitmap.LoadFromFile(path);
    }

    std::unique_ptr<TSPIs> spis;
};

// Rows of palette indices packed at `bits` a pixel, bottom row first, as the tiny format
// stores them.
ByteList PackIndices(const std::vector<std::vector<int>>& top, int bits) {
    std::vector<std::vector<uint8_t>> rows;
    // Rows go out in reverse, so the bottom row comes first.
    for (auto row = top.rbegin(); row != top.rend(); ++row) {
        // Each row is rounded up to whole bytes: 9 pixels at 1 bit give 2 bytes, 5 pixels at 4
        // bits give 3.
        std::vector<uint8_t> bytes((row->size() * static_cast<size_t>(bits) + 7) / 8);
        for (size_t x = 0; x < row->size(); ++x) {
            const size_t bit = x * static_cast<size_t>(bits);
            // Pixels are packed from the high bits down. At 4 bits, x = 0 shifts by 4 (high
            // nibble) and x = 1 by 0. At 1 bit, x = 0 shifts by 7.
            bytes[bit / 8] |= static_cast<uint8_t>((*row)[x] << (8 - bits - bit % 8));
        }
        rows.push_back(bytes);
    }
    // PadRows then finishes each row as the tiny format expects.
    return PadRows(rows);
}

// Each case states which tRNS bytes it expects: the alphas up to the last one below 255, and none
// past the colour table. Every pixel's alpha must then follow its index.
TEST_F(Transparency, PaletteAlphasAreWrittenByIndexAsTrns) {
    // Each palette holds the colour of a transparent entry a second time, opaque.
    std::vector<uint32_t> colors16 = {0x000000, 0x800000, 0x008000, 0x123456, 0x000080, 0x800080,
                                      0x008080, 0xC0C0C0, 0x808080, 0x123456, 0x00FF00, 0xFFFF00,
                                      0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    std::vector<uint32_t> colors256(256);
    for (size_t i = 0; i < 256; ++i)
        colors256[i] = static_cast<uint32_t>((i * 0x3B1F47) & 0xFFFFFF);
    colors256[200] = colors256[7];
    std::vector<uint8_t> alpha256(256, 255);
    alpha256[7] = 0;
    // The last entry stays 255, so the expected tRNS is the first 255 alphas.
    alpha256[254] = 1;
    struct Case {
        const char* name;
        int bits;
        std::vector<uint32_t> colors;
        uint32_t colorsUsed;
        std::vector<uint8_t> alphas; // as the plug-in gives them
        ByteList trns;               // expected
        std::vector<std::vector<int>> indices;
    } cases[] = {
        {"1-bit, both entries alike",
         1,
         {0x102030, 0x102030},
         0,
         {0},
         {0},
         {{0, 1, 1, 0, 1, 0, 0, 1, 1}, {1, 0, 0, 1, 0, 1, 1, 0, 0}}},
        {"4-bit, a transparent and a half-transparent entry",
         4,
         colors16,
         0,
         {255, 255, 255, 0, 255, 128, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
         {255, 255, 255, 0, 255, 128},
         {{3, 9, 5, 0, 15}, {9, 3, 1, 14, 5}, {0, 1, 2, 3, 4}}},
        {"4-bit, alphas past the colour table say nothing",
         4,
         {1, 2, 3, 4, 5},
         5,
         {255, 0, 255, 255, 255, 255, 0, 0, 0, 0},
         {255, 0},
         {{0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}}},
        {"8-bit, all 256 entries",
         8,
         colors256,
         0,
         alpha256,
         ByteList(alpha256.begin(), alpha256.end() - 1),
         {{7, 200, 254, 255, 0}, {255, 254, 200, 7, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Width comes from the first row, so every row of `indices` must have the same length.
        const int width = static_cast<int>(c.indices[0].size());
        const int height = static_cast<int>(c.indices.size());
        // Fields not named keep their defaults: no progress steps and no cut.
        TinySpec tiny{.width = width,
                      .height = height,
                      .bitCount = static_cast<uint16_t>(c.bits),
                      .colorsUsed = c.colorsUsed,
                      .colors = c.colors,
                      .pixels = PackIndices(c.indices, c.bits),
                      .transparency = SPI_TRANSPARENCY_PALETTE,
                      .paletteAlpha = c.alphas};
        const ByteList file = MakeTiny(tiny);

        TSPIBitmap bitmap;
        // The plug-in is chosen before loading, so the file is read by it alone.
        bitmap.InSPI = Plugin("tinyalpha");
        Load(bitmap, "x.tiny", file);
        for (const Setting& setting : EverySetting()) {
            SCOPED_TRACE(Describe(setting));
            const WrittenPng w = WritePng(bitmap, setting.compression, setting.interlaced);
            // Colour type 3 is a palette image; this is an ASSERT so the palette and index checks
            // never run on another layout.
            ASSERT_EQ(w.stored.colorType, 3);
            EXPECT_EQ(w.stored.bitDepth, c.bits);
            // The palette has exactly as many entries as the source, e.g. 5 for the 4-bit case,
            // not 16.
            ASSERT_EQ(w.stored.palette.size(), c.colors.size());
            for (size_t i = 0; i < c.colors.size(); ++i)
                EXPECT_EQ(w.stored.palette[i], (std::array<uint8_t, 3>{uint8_t(c.colors[i] >> 16),
                                                                       uint8_t(c.colors[i] >> 8),
                                                                       uint8_t(c.colors[i])}));
            EXPECT_EQ(FindChunk(w.chunks, "tRNS").data, c.trns);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const int index = c.indices[static_cast<size_t>(y)][static_cast<size_t>(x)];
                    EXPECT_EQ(
                        w.stored.Sample(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0),
                        index);
                    // An index past the end of tRNS is opaque, so case 2's index 15 reads as 255.
                    const uint8_t alpha = static_cast<size_t>(index) < c.trns.size()
                                              ? c.trns[static_cast<size_t>(index)]
                                              : 255;
                    EXPECT_EQ(w.Alpha(x, y), alpha) << x << "," << y;
                }
        }

        // A plug-in without GetPictureEx gives the same picture, opaque.
        TSPIBitmap plain;
        plain.InSPI = Plugin("tiny");
        Load(plain, "x.tiny", file);
        // The plain plug-in's picture is written with the default settings only.
        const WrittenPng w = WritePng(plain);
        EXPECT_EQ(w.stored.colorType, 3);
        // Alphas handed over by "tinyalpha" must not reach this picture: "tiny" cannot pass them,
        // so no tRNS appears.
        EXPECT_FALSE(HasChunk(w.chunks, "tRNS"));
    }
}

// Rows of 32-bit pixels (blue, green, red, fourth byte), bottom row first.
ByteList Pixels32(int width, int height, const std::function<uint8_t(int, int)>& fourth) {
    std::vector<std::vector<uint8_t>> rows;
    // The bottom row comes first, as in PackIndices.
    for (int y = height - 1; y >= 0; --y) {
        std::vector<uint8_t> row;
        for (int x = 0; x < width; ++x)
            row.insert(row.end(), {uint8_t(10 * x + 1), uint8_t(40 * y + 2), uint8_t(x * y + 3),
                                   fourth(x, y)});
        rows.push_back(row);
    }
    return PadRows(rows);
}
ByteList SourceRgb(int x, int y) {
    // The same formulas as Pixels32, in PNG's red, green, blue order for comparison with
    // WrittenPng::Rgb.
    return {uint8_t(x * y + 3), uint8_t(40 * y + 2), uint8_t(10 * x + 1)};
}

// Alphas of every kind: transparent, nearly so, half, nearly opaque, opaque.
uint8_t VariedAlpha(int x, int y) {
    static const uint8_t values[] = {0, 1, 127, 128, 254, 255, 64};
    // With width 7, each row is the sequence turned by 3, so every row holds all seven values; (2,
    // 1) gives index 5, alpha 255.
    return values[(x + 3 * y) % 7];
}
uint8_t Opaque(int, int) {
    return 255;
}
uint8_t Zero(int, int) {
    return 0;
}
uint8_t Binary(int x, int y) {
    // Only fully transparent or fully opaque pixels; these must still give alpha, not a colour
    // key.
    return (x + y) % 3 == 0 ? 0 : 255;
}

// The test checks when a fourth byte becomes alpha. Colour type 6 is expected only when that byte
// carries alpha; then every pixel's alpha must match. Otherwise colour type 2 is expected, with
// every alpha 255.
TEST_F(Transparency, AFourthByteOfAlphaBecomesAnRgbaPictureUnlessEveryPixelIsOpaque) {
    struct Case {
        const char* name;
        const char* plugin;
        uint16_t bitCount;
        uint32_t kind;
        uint8_t (*alpha)(int, int);
        // 2 is RGB without alpha.
        int colorType; // expected; 6 has the source's alpha
    } cases[] = {
        {"varied alpha", "tinyalpha", 32, SPI_TRANSPARENCY_ALPHA, VariedAlpha, 6},
        {"every pixel opaque", "tinyalpha", 32, SPI_TRANSPARENCY_ALPHA, Opaque, 2},
        // A plug-in that cannot say gets its fourth byte read as alpha, unless that byte is
        // the same in every pixel.
        {"a plug-in without GetPictureEx", "tiny", 32, SPI_TRANSPARENCY_ALPHA, VariedAlpha, 6},
        {"without GetPictureEx, alpha 0 or 255", "tiny", 32, SPI_TRANSPARENCY_NONE, Binary, 6},
        {"without GetPictureEx, every alpha 0", "tiny", 32, SPI_TRANSPARENCY_NONE, Zero, 2},
        {"without GetPictureEx, every pixel opaque", "tiny", 32, SPI_TRANSPARENCY_NONE, Opaque, 2},
        // A plug-in that says nothing is transparent is taken at its word.
        {"no transparency said", "tinyalpha", 32, SPI_TRANSPARENCY_NONE, VariedAlpha, 2},
        {"palette alphas said of a 32-bit picture", "tinyalpha", 32, SPI_TRANSPARENCY_PALETTE,
         VariedAlpha, 2},
        {"alpha said of a 24-bit picture", "tinyalpha", 24, SPI_TRANSPARENCY_ALPHA, VariedAlpha, 2},
    };
    const int width = 7, height = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TinySpec tiny{.width = width,
                      .height = height,
                      .bitCount = c.bitCount,
                      .transparency = c.kind,
                      .paletteAlpha = {0, 0, 0}};
        if (c.bitCount == 32) {
            tiny.pixels = Pixels32(width, height, c.alpha);
        } else {
            // 24-bit rows are built by hand: blue, green, red per pixel, bottom row first.
            std::vector<std::vector<uint8_t>> rows;
            for (int y = height - 1; y >= 0; --y) {
                std::vector<uint8_t> row;
                for (int x = 0; x < width; ++x) {
                    const ByteList rgb = SourceRgb(x, y);
                    row.insert(row.end(), {rgb[2], rgb[1], rgb[0]});
                }
                rows.push_back(row);
            }
            tiny.pixels = PadRows(rows);
        }
        TSPIBitmap bitmap;
        bitmap.InSPI = Plugin(c.plugin);
        Load(bitmap, "x.tiny", MakeTiny(tiny));
        for (const Setting& setting : EverySetting()) {
            SCOPED_TRACE(Describe(setting));
            const WrittenPng w = WritePng(bitmap, setting.compression, setting.interlaced);
            EXPECT_EQ(w.stored.colorType, c.colorType);
            // Alpha is never turned into a tRNS colour key, in either colour type.
            EXPECT_FALSE(HasChunk(w.chunks, "tRNS"));
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    EXPECT_EQ(w.Rgb(x, y), SourceRgb(x, y)) << x << "," << y;
                    // When the expected type is 2, every alpha must be 255 whatever the fourth
                    // byte held.
                    EXPECT_EQ(w.Alpha(x, y), c.colorType == 6 ? c.alpha(x, y) : 255)
                        << x << "," << y;
                }
        }
    }
}

// Only a header that can hold an alpha mask (V4 or V5), BI_BITFIELDS and a nonzero alpha mask give
// an RGBA picture. Even then, every pixel opaque or every alpha 0 gives RGB.
TEST_F(Transparency, A32BitBmpWithAnAlphaMaskKeepsItsAlpha) {
    // Masks for blue in the low byte and alpha in the high byte, the layout Pixels32 writes.
    const uint32_t a = 0xFF000000, r = 0x00FF0000, g = 0x0000FF00, b = 0x000000FF;
    struct Case {
        const char* name;
        uint32_t headerSize;
        uint32_t compression;
        std::vector<uint32_t> masks; // red, green, blue, alpha
        uint8_t (*alpha)(int, int);
        int colorType;
    } cases[] = {
        {"V5, bit fields with alpha", 124, BI_BITFIELDS, {r, g, b, a}, VariedAlpha, 6},
        {"V4, bit fields with alpha", 108, BI_BITFIELDS, {r, g, b, a}, VariedAlpha, 6},
        {"V5, every pixel opaque", 124, BI_BITFIELDS, {r, g, b, a}, Opaque, 2},
        // Writers that fill in an alpha mask but no alpha leave every alpha 0: read as
        // none, not as a picture that vanishes.
        {"V5, every alpha 0", 124, BI_BITFIELDS, {r, g, b, a}, Zero, 2},
        {"V5, no alpha mask", 124, BI_BITFIELDS, {r, g, b, 0}, VariedAlpha, 2},
        {"V5, no compression: the fourth byte unused", 124, BI_RGB, {r, g, b, a}, VariedAlpha, 2},
        {"40-byte header with bit fields", 40, BI_BITFIELDS, {r, g, b}, VariedAlpha, 2},
    };
    const int width = 6, height = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSPIBitmap bitmap;
        // No plug-in is chosen here, so the BMP goes to whatever reader TSPIBitmap picks once
        // InitializeSPIBmp has run.
        Load(bitmap, "x.bmp",
             MakeBmp({.headerSize = c.headerSize,
                      .width = width,
                      .height = height,
                      .bitCount = 32,
                      .compression = c.compression,
                      .masks = c.masks,
                      .pixels = Pixels32(width, height, c.alpha)}));
        for (const Setting& setting : EverySetting()) {
            SCOPED_TRACE(Describe(setting));
            const WrittenPng w = WritePng(bitmap, setting.compression, setting.interlaced);
            // The BMP cases expect the same result as the plug-in cases: colour type 6 only when
            // alpha survives.
            EXPECT_EQ(w.stored.colorType, c.colorType);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    EXPECT_EQ(w.Rgb(x, y), SourceRgb(x, y)) << x << "," << y;
                    // Alpha is checked exactly, including 1 and 254, so it must pass through
                    // without rounding.
                    EXPECT_EQ(w.Alpha(x, y), c.colorType == 6 ? c.alpha(x, y) : 255)
                        << x << "," << y;
                }
        }
    }
}

} // namespace
