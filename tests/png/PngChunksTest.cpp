// The bytes the writer fixes: the chunk sequence and order, every header chunk's content
// under its condition, the deflate level per Compression, IDAT cutting, the progress
// schedule, the stop flag and the row hook.
#include "LibpngReference.h"
#include "EncoderSupport.h"

#include "image/GraphicHelpers.h"
#include "platform/System.h"
#include "png/PNG.h"
#include "png/PNGWriter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

using ByteList = std::vector<uint8_t>;
using Types = std::vector<std::string>;

// Saves through SaveToStream into memory and copies the bytes out. Tests that also pass the file
// to DecodeStrict use this rather than SaveChunks.
ByteList Save(TPNGImage& png) {
    TMemoryStream stream;
    png.SaveToStream(stream);
    return Bytes(stream);
}

std::vector<Chunk> SaveChunks(TPNGImage& png) {
    return ParseChunks(Save(png));
}

// Deflates in one piece with the writer's parameters (window 15, memory level 8).
ByteList Deflate(const ByteList& data, int level) {
    // A zeroed z_stream leaves zalloc and zfree null, so zlib uses its own allocator. deflateBound
    // sizes the output for a single Z_FINISH call, which must reach Z_STREAM_END; total_out is
    // then the length. Matching the writer's window and memory level is what lets tests compare
    // its IDAT byte for byte.
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    ByteList out(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A 5 × 4 24-bit picture with default settings: the base chunk sequence, each chunk's content, and
// the IDAT rows.
TEST(PngChunks, DefaultSettingsOn24BitGiveTheBaseSequence) {
    TBitmap bitmap;
    MakePicture(bitmap, Source::Rgb24, 5, 4);
    TPNGImage png;
    png.Assign(&bitmap);
    const std::vector<Chunk> chunks = SaveChunks(png);
    EXPECT_EQ(ChunkTypes(chunks), (Types{"IHDR", "tIME", "tpNg", "IDAT", "IEND"}));
    // Width and height as big-endian 32-bit values, then depth 8, colour type 2 (truecolour) and
    // zero for compression, filter and interlace.
    EXPECT_EQ(FindChunk(chunks, "IHDR").data, (ByteList{0, 0, 0, 5, 0, 0, 0, 4, 8, 2, 0, 0, 0}));
    EXPECT_EQ(FindChunk(chunks, "tpNg").data,
              (ByteList{0x5A, 0x49, 0x5A, 0x33, 0x00, 0x00, 0x00, 0x00}));
    // The first two tIME bytes are the year, big-endian. It is compared with the clock within one
    // year, so a save made just before a year ends still passes.
    const ByteList& time = FindChunk(chunks, "tIME").data;
    ASSERT_EQ(time.size(), 7u);
    platform::SYSTEMTIME now;
    platform::GetSystemTime(&now);
    EXPECT_NEAR((time[0] << 8) | time[1], now.wYear, 1);
    EXPECT_TRUE(HasChunk(chunks, "IEND") && chunks.back().data.empty());

    // Every row is filter None with the source's pixels in RGB order, at zlib's default level.
    const ByteList stream = IdatStream(chunks);
    const ByteList rows = Inflate(stream);
    // Each row is one filter byte plus 5 pixels × 3 bytes, 16 bytes, so 64 in all; row y starts at
    // y × 16 and pixel x at y × 16 + 1 + 3x.
    ASSERT_EQ(rows.size(), 4u * (1 + 15));
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(rows[y * 16], 0);
        for (int x = 0; x < 5; ++x) {
            const TColor c = PictureColor(x, y);
            EXPECT_EQ(
                ByteList(rows.begin() + y * 16 + 1 + 3 * x, rows.begin() + y * 16 + 4 + 3 * x),
                (ByteList{GetRValue(c), GetGValue(c), GetBValue(c)}));
        }
    }
    // Deflating the inflated rows again at level 6 with the writer's parameters must give the very
    // same stream, which shows the writer used that level and one unbroken stream.
    EXPECT_EQ(stream, Deflate(rows, 6));
}

TEST(PngChunks, CompressionChoosesTheDeflateLevel) {
    TBitmap bitmap;
    MakePicture(bitmap, Source::Rgb24, 40, 30);
    // Compression 0 to 3 selects levels 0, 6, 1 and 9; 4 and an out-of-range 200 both give 6. Each
    // check deflates the writer's own inflated data again, so only the level is tested, not the
    // filtering.
    for (auto [compression, level] : {std::pair{0, 0}, {1, 6}, {2, 1}, {3, 9}, {4, 6}, {200, 6}}) {
        TPNGImage png;
        png.Assign(&bitmap);
        png.Compression = static_cast<uint8_t>(compression);
        const ByteList stream = IdatStream(SaveChunks(png));
        EXPECT_EQ(stream, Deflate(Inflate(stream), level)) << "Compression " << compression;
    }
}

TEST(PngChunks, PaletteImageGetsPlteAndATransparentOneTrns) {
    TBitmap bitmap;
    MakePicture(bitmap, Source::Index8, 6, 3);
    TPNGImage png;
    png.Assign(&bitmap);
    std::vector<Chunk> chunks = SaveChunks(png);
    EXPECT_EQ(ChunkTypes(chunks), (Types{"IHDR", "tIME", "tpNg", "PLTE", "IDAT", "IEND"}));
    // IHDR byte 8 is the bit depth and byte 9 the colour type, 3 meaning palette.
    EXPECT_EQ(FindChunk(chunks, "IHDR").data[8], 8);
    EXPECT_EQ(FindChunk(chunks, "IHDR").data[9], 3);
    const ByteList& plte = FindChunk(chunks, "PLTE").data;
    // All 256 palette entries are written, three bytes each in red, green, blue order.
    ASSERT_EQ(plte.size(), 256u * 3);
    const std::vector<TColor> palette = PicturePalette(256);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(ByteList(plte.begin() + 3 * i, plte.begin() + 3 * i + 3),
                  (ByteList{GetRValue(palette[i]), GetGValue(palette[i]), GetBValue(palette[i])}));

    // Transparent, with the automatic colour: the bottom-left pixel's entry.
    bitmap.SetTransparent(true);
    png.Assign(&bitmap);
    chunks = SaveChunks(png);
    EXPECT_EQ(ChunkTypes(chunks), (Types{"IHDR", "tIME", "tpNg", "PLTE", "tRNS", "IDAT", "IEND"}));
    // The automatic transparent colour is the bottom-left pixel, (0, 2) on a 3-row picture. tRNS
    // holds alpha up to that pixel's index and no further: 255 for each lower index and 0 for it,
    // so index 4 gives 255, 255, 255, 255, 0.
    const int index = PictureIndex(0, 2, 256);
    ByteList trns(static_cast<size_t>(index), 255);
    trns.push_back(0);
    EXPECT_EQ(FindChunk(chunks, "tRNS").data, trns);
}

// Setting pf1bit leaves a palette of more than two entries. PLTE must still be cut to the 2
// entries a 1-bit index reaches, and a background colour taken from entry 200 must be written as
// an index below 2.
TEST(PngChunks, PlteNeverHoldsMoreEntriesThanTheDepthIndexes) {
    // A 1-bit bitmap made from an 8-bit one keeps the 256-entry palette handle.
    TBitmap bitmap;
    MakePicture(bitmap, Source::Index8, 9, 2);
    bitmap.SetPixelFormat(TPixelFormat::pf1bit);
    TRGBQuad entries[256];
    ASSERT_GT(PaletteToEntries(bitmap.GetPalette(), entries), 2);
    TPNGImage png;
    png.Assign(&bitmap);
    png.BackgroundColor = RGB(entries[200].rgbRed, entries[200].rgbGreen, entries[200].rgbBlue);
    const ByteList file = Save(png);
    const std::vector<Chunk> chunks = ParseChunks(file);
    EXPECT_EQ(FindChunk(chunks, "PLTE").data.size(), 2u * 3);
    EXPECT_LT(FindChunk(chunks, "bKGD").data[0], 2);
    ReferenceImage out;
    std::string error;
    // DecodeStrict rejects a file whose PLTE has more entries than the bit depth can index, so
    // passing it confirms the trimmed file.
    EXPECT_TRUE(DecodeStrict(file, out, error)) << error;
}

// entries is one past the highest index used, or the palette length when that is larger. Indices
// up to 9 at 4 bits give 10 entries: red, green and 8 of black.
TEST(PngChunks, PlteCoversEveryIndexTheRowsUse) {
    // Palettes shorter than the indices the rows use: PLTE keeps the palette and pads it
    // with black up to the highest index used, so decoders take the file as valid.
    const TColor red = RGB(255, 0, 0), green = RGB(0, 255, 0);
    struct Case {
        int bits;
        std::vector<TColor> palette;
        std::vector<std::vector<int>> indices;
        size_t entries;
    } cases[] = {
        {8, {red, green}, {{0, 200, 1}, {255, 1, 0}}, 256},
        {8, {red, green}, {{0, 1, 7}, {3, 1, 0}}, 8},
        {4, {red, green}, {{0, 9, 1}, {1, 0, 1}}, 10},
        {1, {red}, {{0, 1, 0}, {1, 0, 0}}, 2},
        {8, {red, green}, {{0, 1, 1}, {1, 0, 0}}, 2}, // all within the palette: as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.entries << " entries");
        TBitmap bitmap;
        MakeIndexed(bitmap, c.bits, c.palette, c.indices);
        TPNGImage png;
        png.Assign(&bitmap);
        const ByteList file = Save(png);
        const ByteList plte = FindChunk(ParseChunks(file), "PLTE").data;
        ASSERT_EQ(plte.size(), 3 * c.entries);
        // The expected PLTE: the palette's colours first, zeros (black) in the padding.
        ByteList expected(3 * c.entries, 0);
        for (size_t i = 0; i < c.palette.size(); ++i) {
            expected[3 * i] = GetRValue(c.palette[i]);
            expected[3 * i + 1] = GetGValue(c.palette[i]);
            expected[3 * i + 2] = GetBValue(c.palette[i]);
        }
        EXPECT_EQ(plte, expected);
        ReferenceImage out;
        std::string error;
        ASSERT_TRUE(DecodeStrict(file, out, error)) << error;
        // Sample channel 0 of a palette image is the index itself, so each decoded value must
        // equal the index written.
        for (size_t y = 0; y < c.indices.size(); ++y)
            for (size_t x = 0; x < c.indices[y].size(); ++x)
                EXPECT_EQ(out.Sample(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0),
                          c.indices[y][x]);
    }
}

// One colour goes in both as BackgroundColor and TransparentColor, so bKGD and tRNS are expected
// to hold the same bytes.
struct ColourCase {
    const char* what;
    Source source;
    bool grayscale;
    TColor colour;
    ByteList expected; // empty: no chunk
};

TEST(PngChunks, BackgroundAndTransparencyInGrayRgbAndPaletteForms) {
    const TColor c = 0x00102030; // red 30, green 20, blue 10: Y = 35
    // The RGB form is three 16-bit big-endian samples; the gray form is one 16-bit sample of the
    // luminance scaled to the gray depth. 200 at 4 bits becomes 12 (200 × 15 / 255 = 11.8), and at
    // 1 bit 200 becomes 1 and 100 becomes 0.
    const ColourCase cases[] = {
        {"RGB", Source::Rgb24, false, c, {0, 0x30, 0, 0x20, 0, 0x10}},
        {"RGB ignores the top byte", Source::Rgb16, false, 0x05102030, {0, 0x30, 0, 0x20, 0, 0x10}},
        {"gray", Source::Rgb24, true, c, {0, 35}},
        {"gray of an 8-bit palette", Source::Index8, true, c, {0, 35}},
        {"gray at 4 bits", Source::Index4, true, RGB(200, 200, 200), {0, 12}},
        {"gray at 1 bit, light", Source::Index1, true, RGB(200, 200, 200), {0, 1}},
        {"gray at 1 bit, dark", Source::Index1, true, RGB(100, 100, 100), {0, 0}},
        {"none", Source::Rgb24, false, -1, {}},
    };
    for (const ColourCase& k : cases) {
        TBitmap bitmap;
        MakePicture(bitmap, k.source, 4, 2);
        TPNGImage png;
        png.Assign(&bitmap);
        png.Grayscale = k.grayscale;
        png.BackgroundColor = k.colour;
        png.TransparentColor = k.colour;
        const std::vector<Chunk> chunks = SaveChunks(png);
        // An empty expectation goes with the colour -1: neither chunk may be written.
        if (k.expected.empty()) {
            EXPECT_FALSE(HasChunk(chunks, "bKGD") || HasChunk(chunks, "tRNS")) << k.what;
            continue;
        }
        EXPECT_EQ(FindChunk(chunks, "bKGD").data, k.expected) << k.what;
        EXPECT_EQ(FindChunk(chunks, "tRNS").data, k.expected) << k.what;
    }
}

// Entries 5 and 6 each differ from the target in one channel, by 1 and by 2, so entry 5 is the
// nearest. tRNS then holds 255 for entries 0 to 4 and 0 for entry 5.
TEST(PngChunks, PaletteFormsNameTheNearestEntry) {
    const TColor target = RGB(0x30, 0x20, 0x10);
    std::vector<TColor> palette = {clBlack,
                                   clWhite,
                                   RGB(255, 0, 0),
                                   RGB(0, 255, 0),
                                   RGB(0, 0, 255),
                                   RGB(0x31, 0x20, 0x10),
                                   RGB(0x30, 0x22, 0x10),
                                   RGB(90, 90, 90)};
    TBitmap bitmap;
    MakeIndexed(bitmap, 8, palette, {{0, 1, 2, 3}, {4, 5, 6, 7}});
    TPNGImage png;
    png.Assign(&bitmap);
    png.BackgroundColor = target;
    png.TransparentColor = target;
    std::vector<Chunk> chunks = SaveChunks(png);
    EXPECT_EQ(FindChunk(chunks, "bKGD").data, (ByteList{5}));
    EXPECT_EQ(FindChunk(chunks, "tRNS").data, (ByteList{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}));

    // An exact match wins at once, and the first of two equal entries is taken.
    palette[3] = target;
    palette[6] = target;
    MakeIndexed(bitmap, 8, palette, {{0, 1, 2, 3}, {4, 5, 6, 7}});
    png.Assign(&bitmap);
    chunks = SaveChunks(png);
    EXPECT_EQ(FindChunk(chunks, "bKGD").data, (ByteList{3}));
    EXPECT_EQ(FindChunk(chunks, "tRNS").data, (ByteList{0xFF, 0xFF, 0xFF, 0x00}));
}

// PaletteAlpha gives alpha by index. When it holds an entry below 255, its tRNS replaces the one
// TransparentColor would give. Trailing 255s are dropped, and entries past the 2^bits a PLTE can
// hold are cut, so at 1 bit only 255, 0 remains.
TEST(PngChunks, PaletteAlphaIsTrnsByIndexInsteadOfANearestColour) {
    // Entries 1 and 3 are alike: a colour could only ever name entry 1.
    const std::vector<TColor> palette = {clBlack, RGB(9, 8, 7), clWhite, RGB(9, 8, 7)};
    struct Case {
        const char* what;
        int bits;
        bool grayscale;
        std::vector<uint8_t> alpha;
        ByteList expected; // empty: the tRNS of the transparent colour
    } cases[] = {
        {"the second of two alike entries", 8, false, {255, 255, 255, 0}, {255, 255, 255, 0}},
        {"opaque entries at the end are left out", 4, false, {255, 0, 128, 255}, {255, 0, 128}},
        {"entries past PLTE are left out", 1, false, {255, 0, 0, 0}, {255, 0}},
        {"every entry opaque", 8, false, {255, 255, 255, 255}, {}},
        {"none given", 8, false, {}, {}},
        {"gray has no palette to index", 8, true, {0, 0, 0, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TBitmap bitmap;
        MakeIndexed(bitmap, c.bits, palette, {{0, 1, 0, 1}, {1, 0, 1, 0}});
        TPNGImage png;
        png.Assign(&bitmap);
        png.Grayscale = c.grayscale;
        png.TransparentColor = RGB(9, 8, 7);
        png.PaletteAlpha = c.alpha;
        const std::vector<Chunk> chunks = SaveChunks(png);
        // The fallback: in palette form TransparentColor (9, 8, 7) names entry 1, giving 255, 0;
        // in gray form it becomes the 16-bit gray sample 8.
        const ByteList byColour = c.grayscale ? ByteList{0, 8} : ByteList{255, 0};
        EXPECT_EQ(FindChunk(chunks, "tRNS").data, c.expected.empty() ? byColour : c.expected);
    }
}

// The bitmap's own transparent colour wins over TransparentColor, so (1, 2, 3) is written rather
// than (9, 9, 9). Once alpha is used, the image becomes colour type 6 and no tRNS is written.
TEST(PngChunks, TransparencyComesFromTheBitmapFirstAndNeverWithAlpha) {
    TBitmap bitmap;
    MakePicture(bitmap, Source::Rgb24, 4, 2);
    bitmap.SetTransparent(true);
    bitmap.SetTransparentColor(RGB(1, 2, 3));
    TPNGImage png;
    png.Assign(&bitmap);
    png.TransparentColor = RGB(9, 9, 9);
    EXPECT_EQ(FindChunk(SaveChunks(png), "tRNS").data, (ByteList{0, 1, 0, 2, 0, 3}));

    png.UseAlpha = true;
    // AlphaBitmap gives the image's mask bitmap; it is filled here with the test pattern at the
    // picture's size.
    MakeMask(*png.AlphaBitmap(), 4, 2);
    const std::vector<Chunk> chunks = SaveChunks(png);
    EXPECT_EQ(FindChunk(chunks, "IHDR").data[9], 6);
    EXPECT_FALSE(HasChunk(chunks, "tRNS"));
}

struct SbitCase {
    Source source;
    bool alpha;
    bool grayscale;
    PngSignificantBits setting;
    ByteList expected; // empty: no sBIT
    int colorType;
};

TEST(PngChunks, SignificantBitsFollowTheSourceDepth) {
    const PngSignificantBits none{};
    // 16-bit sources write their channel bits (5-6-5 or 5-5-5) and ignore SignificantBits; with
    // alpha an 8 follows for the mask. 24-bit and palette sources write sBIT only when it is set,
    // its alpha value only for colour type 6. Gray with alpha (type 4) gets no sBIT here.
    const SbitCase cases[] = {
        {Source::Rgb16, false, false, none, {5, 6, 5}, 2},
        {Source::Rgb15, false, false, none, {5, 5, 5}, 2},
        {Source::Rgb16, true, false, none, {5, 6, 5, 8}, 6},
        {Source::Rgb15, true, false, none, {5, 5, 5, 8}, 6},
        {Source::Custom555, false, false, none, {5, 5, 5}, 2},
        {Source::Rgb16, true, true, none, {}, 4},
        {Source::Rgb16, false, false, {1, 1, 1, 1}, {5, 6, 5}, 2},
        {Source::Rgb24, false, false, none, {}, 2},
        {Source::Rgb24, false, false, {8, 8, 8, 0}, {8, 8, 8}, 2},
        {Source::Rgb24, true, false, {7, 7, 7, 5}, {7, 7, 7, 5}, 6},
        {Source::Index8, false, false, {6, 6, 6, 0}, {6, 6, 6}, 3},
    };
    for (const SbitCase& c : cases) {
        TBitmap bitmap;
        MakePicture(bitmap, c.source, 3, 2);
        TPNGImage png;
        png.Assign(&bitmap);
        png.Grayscale = c.grayscale;
        png.SignificantBits = c.setting;
        png.UseAlpha = c.alpha;
        // The mask is made for every case; where UseAlpha is false, the colour type still stays 2
        // or 3.
        MakeMask(*png.AlphaBitmap(), 3, 2);
        const std::vector<Chunk> chunks = SaveChunks(png);
        EXPECT_EQ(FindChunk(chunks, "IHDR").data[9], c.colorType) << SourceName(c.source);
        if (c.expected.empty())
            EXPECT_FALSE(HasChunk(chunks, "sBIT")) << SourceName(c.source);
        else
            EXPECT_EQ(FindChunk(chunks, "sBIT").data, c.expected) << SourceName(c.source);
        EXPECT_EQ(png.SignificantBits, c.setting) << "saving changed the setting";
    }
}

TEST(PngChunks, PhysicalSizeInMetresOrAsAnAspectRatio) {
    struct Case {
        uint8_t unit;
        int32_t x, y;
        ByteList expected;
    };
    // Unit 2 turns per-inch values into per-metre ones, truncated: 96 per inch is 3779.5 per metre
    // and is written as 3779. Unit 1 is written as given. Unit 0 and unknown units write unit byte
    // 0. A zero or negative value drops the chunk.
    const Case cases[] = {
        {2, 72, 72, {0, 0, 0x0B, 0x12, 0, 0, 0x0B, 0x12, 1}},  // 72 per inch: 2834 per metre
        {2, 300, 96, {0, 0, 0x2E, 0x23, 0, 0, 0x0E, 0xC3, 1}}, // 11811 and 3779
        {1, 3780, 2000, {0, 0, 0x0E, 0xC4, 0, 0, 0x07, 0xD0, 1}},
        {0, 1, 2, {0, 0, 0, 1, 0, 0, 0, 2, 0}},
        {7, 1, 2, {0, 0, 0, 1, 0, 0, 0, 2, 0}}, // no unit PNG knows: aspect ratio only
        {1, 0, 2, {}},
        {1, 5, -1, {}},
    };
    TBitmap bitmap;
    MakePicture(bitmap, Source::Rgb24, 2, 2);
    for (const Case& c : cases) {
        TPNGImage png;
        png.Assign(&bitmap);
        png.PixelUnit = c.unit;
        png.PixelsPerUnitX = c.x;
        png.PixelsPerUnitY = c.y;
        const std::vector<Chunk> chunks = SaveChunks(png);
        if (c.expected.empty())
            EXPECT_FALSE(HasChunk(chunks, "pHYs"));
        else
            EXPECT_EQ(FindChunk(chunks, "pHYs").data, c.expected) << int{c.unit} << " " << c.x;
    }
}

TEST(PngChunks, TimeStampIsWrittenOnlyWhenValid) {
    struct Case {
        PngTimeRecord time;
        bool written;
    };
    // A month from 1 to 12, a day from 1, an hour up to 23, a minute up to 59, a second up to 60
    // and a nonzero year are written; any value out of range drops the chunk.
    const Case cases[] = {
        {{2024, 2, 29, 23, 59, 60}, true}, // a leap second is a valid time
        {{1, 1, 1, 0, 0, 0}, true},        {{2024, 13, 1, 0, 0, 0}, false},
        {{2024, 12, 0, 0, 0, 0}, false},   {{2024, 12, 1, 0, 0, 61}, false},
        {{2024, 12, 1, 24, 0, 0}, false},  {{2024, 12, 1, 0, 60, 0}, false},
        {{0, 12, 1, 0, 0, 0}, false},
    };
    TBitmap bitmap;
    MakePicture(bitmap, Source::Rgb24, 2, 2);
    for (const Case& c : cases) {
        TPNGImage png;
        png.Assign(&bitmap);
        // TimeStampNow false makes the writer use TimeStamp instead of the clock.
        png.TimeStampNow = false;
        png.TimeStamp = c.time;
        const std::vector<Chunk> chunks = SaveChunks(png);
        EXPECT_EQ(HasChunk(chunks, "tIME"), c.written) << +c.time.Year << "-" << int{c.time.Month};
    }
    TPNGImage png;
    png.Assign(&bitmap);
    png.TimeStampNow = false;
    png.TimeStamp = {2024, 2, 29, 23, 59, 60};
    // The year is 16-bit big-endian, 2024 being 0x07E8, followed by month, day, hour, minute and
    // second one byte each.
    EXPECT_EQ(FindChunk(SaveChunks(png), "tIME").data, (ByteList{0x07, 0xE8, 2, 29, 23, 59, 60}));
}

// Every optional setting at once on a transparent 4-bit palette image, to fix where each chunk
// goes: tEXt before tpNg, the colour-space chunks before PLTE, bKGD, tRNS and pHYs after it.
TEST(PngChunks, EverySettingInItsPlace) {
    TBitmap bitmap;
    MakePicture(bitmap, Source::Index4, 5, 3);
    bitmap.SetTransparent(true);
    TPNGImage png;
    png.Assign(&bitmap);
    png.Comment = "line one\r\nline two";
    png.GIFControl = {0, 1, 0, 10};
    png.Gamma = 0.45455;
    png.Chromaticities = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
    png.SignificantBits = {4, 4, 4, 0};
    png.BackgroundColor = clWhite;
    png.PixelUnit = 1;
    png.PixelsPerUnitX = 100;
    png.PixelsPerUnitY = 100;
    const std::vector<Chunk> chunks = SaveChunks(png);
    EXPECT_EQ(ChunkTypes(chunks), (Types{"IHDR", "tIME", "tEXt", "tpNg", "gIFg", "gAMA", "cHRM",
                                         "sBIT", "PLTE", "bKGD", "tRNS", "pHYs", "IDAT", "IEND"}));
    // tEXt is the keyword, a zero byte, then the comment unchanged, line breaks included.
    const std::string text = "Comment" + std::string(1, '\0') + "line one\r\nline two";
    EXPECT_EQ(FindChunk(chunks, "tEXt").data, ByteList(text.begin(), text.end()));
    EXPECT_EQ(FindChunk(chunks, "gIFg").data, (ByteList{0, 1, 0, 10}));
    // gAMA is the gamma × 100000 as a 32-bit value.
    EXPECT_EQ(FindChunk(chunks, "gAMA").data, (ByteList{0, 0, 0xB1, 0x8F})); // 45455
    const ByteList& chrm = FindChunk(chunks, "cHRM").data;
    ASSERT_EQ(chrm.size(), 32u);
    // cHRM is eight 32-bit values: the first two are the white point's 31270 and 32900, and the
    // last is 6000.
    EXPECT_EQ(ByteList(chrm.begin(), chrm.begin() + 8),
              (ByteList{0, 0, 0x7A, 0x26, 0, 0, 0x80, 0x84}));
    EXPECT_EQ(ByteList(chrm.end() - 4, chrm.end()), (ByteList{0, 0, 0x17, 0x70}));

    // Values that cannot be written leave their chunks out.
    png.Comment.clear();
    png.GIFControl = {};
    png.Gamma = 0.000009; // truncates to 0
    png.Chromaticities[1] = 0;
    png.SignificantBits = {};
    png.BackgroundColor = -1;
    png.PixelsPerUnitY = 0;
    // tRNS stays, because the bitmap itself is still transparent; each of the other settings was
    // emptied or zeroed and drops its own chunk.
    EXPECT_EQ(ChunkTypes(SaveChunks(png)),
              (Types{"IHDR", "tIME", "tpNg", "PLTE", "tRNS", "IDAT", "IEND"}));
}

TEST(PngChunks, AStreamOfExactlyKTimesIdatSizeGivesKFullChunks) {
    // Stored (level 0) data grows by a few bytes a row: some height makes the zlib stream an
    // exact multiple of 256 bytes.
    bool found = false;
    // At width 10, a row is 31 bytes with its filter byte; stored data adds a fixed amount a
    // block, so some height up to 400 gives a total divisible by 256.
    for (int height = 1; height <= 400 && !found; ++height) {
        TBitmap bitmap;
        MakePicture(bitmap, Source::Rgb24, 10, height);
        TPNGImage png;
        png.Assign(&bitmap);
        png.Compression = 0;
        png.IDATSize = 256;
        const std::vector<Chunk> chunks = SaveChunks(png);
        const size_t total = IdatStream(chunks).size();
        // Only an exact multiple tests the edge: there must be no empty IDAT after the last full
        // one, so the count is total / 256 and IEND comes right after.
        if (total % 256 != 0) continue;
        found = true;
        size_t count = 0;
        for (const Chunk& c : chunks) {
            if (c.type != "IDAT") continue;
            ++count;
            EXPECT_EQ(c.data.size(), 256u);
        }
        EXPECT_EQ(count, total / 256) << "height " << height;
        EXPECT_EQ(chunks.back().type, "IEND");
    }
    EXPECT_TRUE(found);
}

// Collects every percent that OnProgress reports during one save.
std::vector<int> ProgressOf(TBitmap& bitmap, bool interlaced) {
    TPNGImage png;
    png.Assign(&bitmap);
    png.Interlaced = interlaced;
    std::vector<int> percents;
    png.OnProgress = [&](TObject*, TProgressStage, uint8_t percent, bool, const TRect&,
                         const std::string&) { percents.push_back(percent); };
    Save(png);
    return percents;
}

TEST(PngChunks, ProgressReportsEveryFourthRowOrEveryRowOfLowImages) {
    TBitmap bitmap;
    MakePicture(bitmap, Source::Rgb24, 3, 10);
    // Rows 2, 6 and 10 of 10: 29 + n × 70 / 10.
    EXPECT_EQ(ProgressOf(bitmap, false), (std::vector<int>{0, 29, 43, 71, 99, 100}));
    // With three rows, every row is reported: 29 + 70 × n / 3, truncated, gives 52, 75 and 99.
    MakePicture(bitmap, Source::Rgb24, 3, 3);
    EXPECT_EQ(ProgressOf(bitmap, false), (std::vector<int>{0, 29, 52, 75, 99, 100}));
    // 1 × 1 interlaced counts 4 rows (by height) but writes 1.
    MakePicture(bitmap, Source::Rgb24, 1, 1);
    // 29 + 70 / 4 is 46.5, reported as 46, after the one row written.
    EXPECT_EQ(ProgressOf(bitmap, true), (std::vector<int>{0, 29, 46, 100}));
}

class StoppingWriter : public TZIZPNGWriteStream {
public:
    // The base Progress still runs; returning true once the percent reaches stopAt is what stops
    // the writer in this test, and the default of 1000 never stops it.
    bool Progress(int32_t percent) override {
        TZIZPNGWriteStream::Progress(percent);
        return percent >= stopAt;
    }
    int32_t stopAt = 1000;
};

TEST(PngChunks, StopFlagEndsTheFileWithWholeChunks) {
    TBitmap bitmap;
    MakePicture(bitmap, Source::Rgb24, 300, 200);
    // At 29 the stop comes before any row, so only the header chunks are written. At 60 some rows
    // have gone out, in whole IDAT chunks whose CRCs ParseChunks checks, and no IEND follows.
    for (int stopAt : {29, 60}) {
        StoppingWriter writer;
        writer.stopAt = stopAt;
        writer.Compression = 0;
        // Level 0 and 256-byte IDATs give many small chunks, so a stop falls between two of them.
        writer.SetIDATSize(256);
        TMemoryStream stream;
        writer.WriteGraphic(bitmap, stream);
        const std::vector<Chunk> chunks = ParseChunks(Bytes(stream));
        EXPECT_FALSE(HasChunk(chunks, "IEND"));
        const size_t idat = IdatStream(chunks).size();
        if (stopAt == 29) {
            EXPECT_EQ(ChunkTypes(chunks), (Types{"IHDR", "tIME", "tpNg"}));
        } else {
            EXPECT_GT(idat, 0u);
            // 200 × 901 is the stored row data, 1 + 300 × 3 bytes a row; less than half may have
            // been written.
            EXPECT_LT(idat, 200u * 901 / 2);
        }
    }
}

TEST(PngChunks, RowHookSeesEveryPackedRowWhenAPasswordIsSet) {
    TBitmap bitmap;
    MakePicture(bitmap, Source::Rgb24, 4, 4);
    TPNGImage png;
    png.Assign(&bitmap);
    png.Interlaced = true;
    struct Call {
        int32_t rowBytes, rowIndex;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    png.OnEncodeRow = [&](TObject* sender, uint8_t* row, int32_t rowBytes, int32_t rowIndex,
                          const std::string& password) {
        EXPECT_NE(dynamic_cast<TZIZPNGWriteStream*>(sender), nullptr);
        EXPECT_EQ(password, "secret");
        calls.push_back({rowBytes, rowIndex});
        for (int32_t i = 0; i < rowBytes; ++i)
            row[i] = static_cast<uint8_t>(~row[i]);
    };
    // tpNg byte 4 shows whether the row hook ran; without a password it is 0 and the hook is not
    // called.
    EXPECT_EQ(FindChunk(SaveChunks(png), "tpNg").data[4], 0); // no password: no hook
    EXPECT_TRUE(calls.empty());

    png.Password = "secret";
    const ByteList file = Save(png);
    EXPECT_EQ(FindChunk(ParseChunks(file), "tpNg").data[4], 1);
    // Passes 0, 3, 4, 5 and 6 of a 4 × 4 image; the row count runs on across passes.
    EXPECT_EQ(calls, (std::vector<Call>{{3, 0}, {3, 1}, {6, 2}, {6, 3}, {6, 4}, {12, 5}, {12, 6}}));
    ReferenceImage out;
    std::string error;
    ASSERT_TRUE(DecodeStrict(file, out, error)) << error;
    // The decoded red is the inverted source red, so the hook gets the packed pixels before
    // filtering, and what it changes is what the file holds.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(out.Sample(x, y, 0), 255 - GetRValue(PictureColor(x, y)));

    png.OnEncodeRow = nullptr; // a password alone marks nothing
    EXPECT_EQ(FindChunk(SaveChunks(png), "tpNg").data[4], 0);
}

} // namespace
