// The BMP reader: every storage form it accepts, the pixel format each gives, and its
// answers to malformed data.
#include "TestBmp.h"

#include "image/Exceptions.h"
#include "platform/Display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace {

// The test picture, 3 × 2, top row first: red, green, blue / white, black, a dark colour
// that every format stores exactly.
constexpr TColor A = 0x0000FF, B = 0x00FF00, C = 0xFF0000, D = 0xFFFFFF, E = 0x000000, F = 0x181008;
// Top row first, as ExpectPicture and GetPixelColor count rows.
const std::vector<std::vector<TColor>> kPicture = {{A, B, C}, {D, E, F}};

void ExpectPicture(const TBitmap& bitmap, const std::vector<std::vector<TColor>>& picture) {
    // ASSERT stops the comparison before the loops below could index past a bitmap of the wrong
    // size.
    ASSERT_EQ(bitmap.GetHeight(), static_cast<int>(picture.size()));
    ASSERT_EQ(bitmap.GetWidth(), static_cast<int>(picture[0].size()));
    for (size_t y = 0; y < picture.size(); ++y)
        for (size_t x = 0; x < picture[y].size(); ++x)
            EXPECT_EQ(bitmap.GetPixelColor(static_cast<int>(x), static_cast<int>(y)), picture[y][x])
                << "pixel " << x << "," << y;
}

std::vector<uint8_t> Bgr(TColor c) {
    // TColor is 0xBBGGRR, so shifting by 16 takes blue: the bytes come out blue, green, red, as a
    // 24-bit BMP stores them.
    return {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
}

// Rows of the picture in bottom-up storage order, each pixel made by `pixel`.
template <class F> std::vector<uint8_t> StoredRows(F pixel, bool topDown = false) {
    std::vector<std::vector<uint8_t>> rows;
    for (int i = 0; i < 2; ++i) {
        // Bottom-up storage writes the picture's row 1 first; with topDown row 0 comes first.
        const auto& row = kPicture[topDown ? i : 1 - i];
        std::vector<uint8_t> bytes;
        for (TColor c : row) {
            const auto p = pixel(c);
            bytes.insert(bytes.end(), p.begin(), p.end());
        }
        rows.push_back(bytes);
    }
    // The pixel rows are handed to PadRows, which gives the stored bytes of the whole picture.
    return PadRows(rows);
}

std::vector<uint8_t> Word(uint16_t w) {
    // Low byte first, as BMP stores 16-bit pixels.
    return {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)};
}

uint16_t To555(TColor c) {
    // Red's top 5 bits go to bits 10 to 14, green's to 5 to 9, blue's to 0 to 4. F = 0x181008
    // gives 1, 2, 3, 0x0443, and widening 1, 2, 3 back gives 0x08, 0x10, 0x18 exactly.
    return static_cast<uint16_t>(((c & 0xF8) << 7) | ((c & 0xF800) >> 6) | ((c & 0xF80000) >> 19));
}
uint16_t To565(TColor c) {
    // As To555 but green keeps 6 bits in bits 5 to 10, so red moves up to bits 11 to 15.
    return static_cast<uint16_t>(((c & 0xF8) << 8) | ((c & 0xFC00) >> 5) | ((c & 0xF80000) >> 19));
}

struct FormatCase {
    const char* name;
    BmpLayout layout;
    TPixelFormat expected;
};

std::vector<FormatCase> FormatCases() {
    // The table holds each colour as 0xRRGGBB, the reverse of TColor's byte order, in the same
    // order as A to F.
    const std::vector<uint32_t> table = {0xFF0000, 0x00FF00, 0x0000FF,
                                         0xFFFFFF, 0x000000, 0x081018};
    auto index = [](TColor c) -> std::vector<uint8_t> {
        const TColor order[] = {A, B, C, D, E, F};
        for (uint8_t i = 0; i < 6; ++i)
            if (order[i] == c) return {i};
        // Every picture colour is in the list; 0 only ends the function.
        return {0};
    };
    std::vector<FormatCase> cases;
    {
        BmpLayout s{.width = 3, .height = 2, .bitCount = 8, .colorsUsed = 6, .colors = table};
        s.pixels = StoredRows(index);
        cases.push_back({"8 bit", s, TPixelFormat::pf8bit});
    }
    {
        BmpLayout s{.width = 3, .height = 2, .bitCount = 4, .colorsUsed = 6, .colors = table};
        // Two pixels per byte, the left one in the high nibble.
        std::vector<std::vector<uint8_t>> rows;
        // Bottom row first, as StoredRows does.
        for (int i = 1; i >= 0; --i) {
            const auto& r = kPicture[static_cast<size_t>(i)];
            // Width 3 needs two bytes: the third pixel sits in the second byte's high nibble and
            // its low nibble is 0.
            rows.push_back({static_cast<uint8_t>(index(r[0])[0] << 4 | index(r[1])[0]),
                            static_cast<uint8_t>(index(r[2])[0] << 4)});
        }
        s.pixels = PadRows(rows);
        cases.push_back({"4 bit", s, TPixelFormat::pf4bit});
    }
    {
        BmpLayout s{.width = 3, .height = 2, .bitCount = 24};
        s.pixels = StoredRows(Bgr);
        cases.push_back({"24 bit", s, TPixelFormat::pf24bit});
    }
    {
        BmpLayout s{.width = 3, .height = 2, .bitCount = 32};
        s.pixels = StoredRows([](TColor c) {
            auto p = Bgr(c);
            // The fourth byte 0x7F is not alpha without bit fields; the picture must read the same
            // whatever it holds.
            p.push_back(0x7F);
            return p;
        });
        cases.push_back({"32 bit", s, TPixelFormat::pf32bit});
    }
    {
        BmpLayout s{.width = 3, .height = 2, .bitCount = 16};
        // 16 bits without bit fields are read as 5-5-5 and give pf15bit.
        s.pixels = StoredRows([](TColor c) { return Word(To555(c)); });
        cases.push_back({"15 bit", s, TPixelFormat::pf15bit});
    }
    {
        BmpLayout s{.width = 3,
                    .height = 2,
                    .bitCount = 16,
                    .compression = BI_BITFIELDS,
                    .masks = {0xF800, 0x07E0, 0x001F}};
        s.pixels = StoredRows([](TColor c) { return Word(To565(c)); });
        cases.push_back({"16 bit 5-6-5", s, TPixelFormat::pf16bit});
    }
    {
        BmpLayout s{.width = 3,
                    .height = 2,
                    .bitCount = 16,
                    .compression = BI_BITFIELDS,
                    .masks = {0x7C00, 0x03E0, 0x001F}};
        s.pixels = StoredRows([](TColor c) { return Word(To555(c)); });
        // The same 5-5-5 layout given as explicit bit fields is not matched to pf15bit; it reads
        // as pfCustom.
        cases.push_back({"16 bit fields 5-5-5", s, TPixelFormat::pfCustom});
    }
    {
        BmpLayout s{.width = 3,
                    .height = 2,
                    .bitCount = 32,
                    .compression = BI_BITFIELDS,
                    .masks = {0x000000FF, 0x0000FF00, 0x00FF0000}};
        // Red in the low byte is a layout no fixed format has, hence pfCustom.
        s.pixels = StoredRows([](TColor c) {
            return std::vector<uint8_t>{static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                                        static_cast<uint8_t>(c >> 16), 0};
        });
        cases.push_back({"32 bit fields, red low", s, TPixelFormat::pfCustom});
    }
    {
        // In a 124-byte header the masks are read from inside the header instead of after it.
        BmpLayout s{.headerSize = 124,
                    .width = 3,
                    .height = 2,
                    .bitCount = 16,
                    .compression = BI_BITFIELDS,
                    .masks = {0xF800, 0x07E0, 0x001F}};
        s.pixels = StoredRows([](TColor c) { return Word(To565(c)); });
        cases.push_back({"16 bit 5-6-5, masks inside a 124-byte header", s, TPixelFormat::pf16bit});
    }
    {
        BmpLayout s{.width = 3, .height = -2, .bitCount = 24};
        s.pixels = StoredRows(Bgr, /*topDown=*/true);
        cases.push_back({"24 bit top-down", s, TPixelFormat::pf24bit});
    }
    {
        BmpLayout s{.headerSize = 12, .width = 3, .height = 2, .bitCount = 8, .colors = table};
        // The 12-byte core header has no count of colours, so a full 256-entry table of 3-byte
        // entries is written.
        s.colors.resize(256, 0);
        s.pixels = StoredRows(index);
        cases.push_back({"core header, 3-byte colour entries", s, TPixelFormat::pf8bit});
    }
    {
        BmpLayout s{.width = 3, .height = 2, .bitCount = 8, .colorsUsed = 0, .colors = table};
        // A count of 0 means the full 256 entries; the ones past the sixth are never indexed.
        s.colors.resize(256, 0x123456);
        s.pixels = StoredRows(index);
        cases.push_back({"8 bit, colours used 0", s, TPixelFormat::pf8bit});
    }
    {
        // RLE8: row by row, runs and an absolute run of odd length.
        BmpLayout s{.width = 3,
                    .height = 2,
                    .bitCount = 8,
                    .compression = BI_RLE8,
                    .colorsUsed = 6,
                    .colors = table};
        // Bottom row first: runs of 1 of indices 3, 4 and 5 (D, E, F), end of line, an absolute
        // run of 3 (0, 1, 2, i.e. A, B, C) padded to an even length, then end of bitmap.
        s.pixels = {1, 3, 1, 4, 1, 5, 0, 0, 0, 3, 0, 1, 2, 0, 0, 1};
        // Run-length images are read as pfDevice, not as an 8-bit format.
        cases.push_back({"RLE8", s, TPixelFormat::pfDevice});
    }
    {
        // RLE4: an encoded run of alternating nibbles and an absolute run of 3.
        BmpLayout s{.width = 3,
                    .height = 2,
                    .bitCount = 4,
                    .compression = BI_RLE4,
                    .colorsUsed = 6,
                    .colors = table};
        // Run 2 alternating nibbles 3 and 4 (D, E), run 1 of 5 (F), end of line, absolute 3
        // nibbles 0, 1, 2 in two bytes (even already, no pad), end of bitmap.
        s.pixels = {2, 0x34, 1, 0x55, 0, 0, 0, 3, 0x01, 0x20, 0, 1};
        cases.push_back({"RLE4", s, TPixelFormat::pfDevice});
    }
    return cases;
}

TEST(BmpReader, EachStorageFormGivesItsPixelFormatAndThePicture) {
    for (const FormatCase& c : FormatCases()) {
        SCOPED_TRACE(c.name);
        TBitmap bitmap;
        LoadBmp(bitmap, MakeBmp(c.layout));
        EXPECT_EQ(bitmap.GetPixelFormat(), c.expected);
        ExpectPicture(bitmap, kPicture);
        // The top row is row 0, whatever the storage order.
        const uint8_t* top = bitmap.GetScanline(0);
        if (c.expected == TPixelFormat::pf24bit) {
            // In a 24-bit row the first pixel, red A, has 0xFF at byte 2 and 0 at byte 0.
            EXPECT_EQ(top[2], 0xFF);
            EXPECT_EQ(top[0], 0x00);
        }
    }
}

TEST(BmpReader, OneBitRowsPackTheLeftmostPixelHighest) {
    // Index 0 is black and index 1 white, so each set bit reads as clWhite.
    BmpLayout s{.width = 10, .height = 1, .bitCount = 1, .colors = {0x000000, 0xFFFFFF}};
    s.pixels = {0xB0, 0xC0, 0, 0}; // 1011000011
    TBitmap bitmap;
    LoadBmp(bitmap, MakeBmp(s));
    EXPECT_EQ(bitmap.GetPixelFormat(), TPixelFormat::pf1bit);
    const int expected[10] = {1, 0, 1, 1, 0, 0, 0, 0, 1, 1};
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(bitmap.GetPixelColor(x, 0), expected[x] ? clWhite : clBlack) << x;
}

TEST(BmpReader, TopDownKeepsItsStorageOrder) {
    BmpLayout s{.width = 3, .height = -2, .bitCount = 24};
    s.pixels = StoredRows(Bgr, true);
    TBitmap bitmap;
    LoadBmp(bitmap, MakeBmp(s));
    // The reader keeps a top-down file top-down: the header height stays negative.
    EXPECT_LT(bitmap.DIBHeader().biHeight, 0);
    // Rows of 3 pixels at 3 bytes are padded to 12, and row 1 follows row 0 in memory.
    EXPECT_EQ(bitmap.GetScanline(1) - bitmap.GetScanline(0), 12); // rows ascend in memory
}

TEST(BmpReader, ColourTableSizes) {
    // An 8-bit image without a colours-used count has a 256-entry table; a count caps it.
    BmpLayout full{.width = 1, .height = 1, .bitCount = 8};
    full.colors.assign(256, 0);
    // Table entries are 0xRRGGBB, so 0xABCDEF reads back as TColor 0xEFCDAB.
    full.colors[255] = 0xABCDEF;
    full.pixels = {255, 0, 0, 0};
    TBitmap a;
    LoadBmp(a, MakeBmp(full));
    EXPECT_EQ(a.ColorTable().size(), 256u);
    EXPECT_EQ(a.GetPixelColor(0, 0), 0xEFCDAB);
    EXPECT_EQ(platform::GetPaletteEntries(a.GetPalette(), 0, 0, nullptr), 256u);

    BmpLayout few{
        .width = 1, .height = 1, .bitCount = 8, .colorsUsed = 2, .colors = {0x111111, 0x222222}};
    few.pixels = {1, 0, 0, 0};
    TBitmap b;
    LoadBmp(b, MakeBmp(few));
    // With a count of 2 both the colour table and the palette hold 2 entries, not 256.
    EXPECT_EQ(b.ColorTable().size(), 2u);
    EXPECT_EQ(platform::GetPaletteEntries(b.GetPalette(), 0, 0, nullptr), 2u);
    EXPECT_EQ(b.GetPixelColor(0, 0), 0x222222);

    // A deep image's colour table becomes its palette at once.
    BmpLayout deep{.width = 1,
                   .height = 1,
                   .bitCount = 24,
                   .colorsUsed = 3,
                   .colors = {1, 2, 3},
                   .pixels = {0, 0, 0, 0}};
    TBitmap c;
    LoadBmp(c, MakeBmp(deep));
    // A 24-bit image with a colour table of 3 gets a 3-entry palette while being read.
    EXPECT_EQ(platform::GetPaletteEntries(c.GetPalette(), 0, 0, nullptr), 3u);
}

TEST(BmpReader, ACoreHeadersTableEndsWhereItsPixelsStart) {
    // The core header has no count of colours: a table cut short is told by the pixel
    // offset alone. Each case's two pixels are index 0 and the table's last entry.
    struct Case {
        const char* what;
        // The table starts after 26 header bytes (14 of file header, 12 of core header), so the
        // number of entries is what fits before the pixel offset.
        size_t stored;   // entries of 3 bytes before the pixels
        uint32_t offset; // the pixel offset; 0: right after the stored entries
    } cases[] = {
        {"252 entries, the pixels right after them", 252, 0},
        {"a table of 2", 2, 0},
        {"the full table", 256, 0},
        {"the full table and a gap after it", 256, 26 + 256 * 3 + 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BmpLayout s{.headerSize = 12, .width = 2, .height = 1, .bitCount = 8};
        s.colors.assign(c.stored, 0x101010);
        s.colors.back() = 0xABCDEF;
        std::vector<uint8_t> bytes = MakeBmp(s);
        // Bytes 10 and 11 are the low half of the file header's pixel offset; the file is padded
        // with zeros up to the new offset.
        if (c.offset != 0) {
            bytes.resize(c.offset, 0);
            bytes[10] = static_cast<uint8_t>(c.offset);
            bytes[11] = static_cast<uint8_t>(c.offset >> 8);
        }
        // Two 8-bit pixels, index 0 and the table's last index, padded to 4 bytes; for 252 entries
        // the second index is 251.
        bytes.insert(bytes.end(), {0, static_cast<uint8_t>(c.stored - 1), 0, 0});
        TBitmap bitmap;
        LoadBmp(bitmap, bytes);
        EXPECT_FALSE(bitmap.PixelsIncomplete());
        // The table is cut at the pixel offset: 252 entries, not 256, and the gap after a full
        // table is not read as colours.
        EXPECT_EQ(bitmap.ColorTable().size(), c.stored);
        EXPECT_EQ(bitmap.GetPixelColor(0, 0), 0x101010);
        EXPECT_EQ(bitmap.GetPixelColor(1, 0), 0xEFCDAB);
    }
}

// RLE data decodes to the same picture as the plain form, with deltas, end-of-line and
// odd-length absolute runs, and runs that overshoot the row are clipped.
TEST(BmpReader, RunLengthMatchesThePlainPicture) {
    const std::vector<uint32_t> table = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    // 5 × 4 picture, bottom row first: indices, with 0 where a delta skips (black).
    const std::vector<std::vector<uint8_t>> bottomUp = {
        {1, 1, 1, 2, 3}, // runs only
        {4, 0, 0, 2, 2}, // 1 pixel, delta of 2, run of 2
        {3, 2, 1, 4, 3}, // absolute run of 5 (odd length)
        {2, 2, 2, 2, 2}, // run of 7 clipped to 5
    };
    BmpLayout plain{.width = 5, .height = 4, .bitCount = 8, .colorsUsed = 5, .colors = table};
    plain.pixels = PadRows(bottomUp);
    TBitmap expected;
    LoadBmp(expected, MakeBmp(plain));

    BmpLayout rle8 = plain;
    rle8.compression = BI_RLE8;
    // In row 1, 0, 2, 2, 0 is a delta of 2 right and 0 down: after pixel 0 it jumps to x = 3, so
    // pixels 1 and 2 keep index 0.
    rle8.pixels = {3, 1, 1, 2, 1, 3, 0, 0,       // row 0: runs of 3, 1 and 1
                   1, 4, 0, 2, 2, 0, 2, 2, 0, 0, // row 1: 1, delta (2,0), run 2
                   0, 5, 3, 2, 1, 4, 3, 0, 0, 0, // row 2: absolute 5 + pad
                   7, 2, 0, 1};                  // row 3: run 7, end of bitmap
    TBitmap fromRle8;
    LoadBmp(fromRle8, MakeBmp(rle8));

    BmpLayout rle4 = plain;
    rle4.bitCount = 4;
    rle4.compression = BI_RLE4;
    // Each run byte holds two nibbles used in turn; the odd absolute run of 5 nibbles fills 3
    // bytes and a pad byte keeps the data on an even count.
    rle4.pixels = {3, 0x11, 2,    0x23, 0,    0,                // run 3, then 2 and 3 alternating
                   1, 0x40, 0,    2,    2,    0, 2, 0x22, 0, 0, // 1, delta (2,0), run 2
                   0, 5,    0x32, 0x14, 0x30, 0, 0, 0,          // absolute 5 (3 bytes + pad)
                   7, 0x22, 0,    1};
    TBitmap fromRle4;
    LoadBmp(fromRle4, MakeBmp(rle4));

    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
            // Every pixel, including the two a delta skipped, must match the plain 8-bit picture
            // in both encodings.
            EXPECT_EQ(fromRle8.GetPixelColor(x, y), expected.GetPixelColor(x, y));
            EXPECT_EQ(fromRle4.GetPixelColor(x, y), expected.GetPixelColor(x, y));
        }
    EXPECT_EQ(fromRle8.GetPixelFormat(), TPixelFormat::pfDevice);
    EXPECT_NE(fromRle8.GetPalette(), nullptr); // a run-length image gets its colour table's palette
}

TEST(BmpReader, RunLengthDeviceDepthFollowsTheScreen) {
    BmpLayout s{.width = 2,
                .height = 1,
                .bitCount = 8,
                .compression = BI_RLE8,
                .colorsUsed = 2,
                .colors = {0x000000, 0x123456},
                .pixels = {2, 1, 0, 1}};
    // The screen depth is a global setting; it is saved here and restored after the loop for the
    // tests that follow.
    const platform::ScreenProperties saved = platform::GetScreenProperties();
    for (int depth : {24, 32}) {
        platform::ScreenProperties screen;
        screen.bitsPerPixel = depth;
        platform::SetScreenProperties(screen);
        TBitmap bitmap;
        LoadBmp(bitmap, MakeBmp(s));
        // pfDevice takes the screen's depth, 24 or 32 bits.
        EXPECT_EQ(bitmap.DIBHeader().biBitCount, depth);
        // The table's 0x123456 is 0xRRGGBB, so it reads as TColor 0x563412 at either depth.
        EXPECT_EQ(bitmap.GetPixelColor(1, 0), 0x563412);
    }
    platform::SetScreenProperties(saved);
}

TEST(BmpReader, ShortPixelDataReadsWhatIsThere) {
    BmpLayout s{.width = 2, .height = 2, .bitCount = 24};
    // Bottom row first: pixel 0 is blue 0, green 0, red 0xFF (TColor 0x0000FF) and pixel 1 green.
    s.pixels = {0, 0, 0xFF, 0, 0xFF, 0}; // only the bottom row's first two pixels, unpadded
    TBitmap bitmap;
    LoadBmp(bitmap, MakeBmp(s));
    EXPECT_EQ(bitmap.GetPixelColor(0, 1), 0x0000FF);
    EXPECT_EQ(bitmap.GetPixelColor(1, 1), 0x00FF00);
    EXPECT_EQ(bitmap.GetPixelColor(0, 0), 0x000000); // never in the file
    // The reader keeps what it got and flags the image as incomplete instead of throwing.
    EXPECT_TRUE(bitmap.PixelsIncomplete());
}

TEST(BmpReader, AFileThatShrinksWhileItIsReadIsIncomplete) {
    // The stream promises the whole file but ends early, as a file cut while it is read.
    class Shrinking : public TMemoryStream {
    public:
        int64_t promised = 0;
        // The stream reports the full size while holding 5 bytes less, as a file cut while it is
        // read.
        int64_t GetSize() override { return promised; }
    };
    const std::vector<uint8_t> file = MakeBmp(
        {.width = 2, .height = 2, .pixels = PadRows({{1, 2, 3, 4, 5, 6}, {7, 8, 9, 1, 2, 3}})});
    Shrinking stream;
    stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()) - 5);
    stream.promised = static_cast<int64_t>(file.size());
    stream.SetPosition(0);
    TBitmap bitmap;
    bitmap.LoadFromStream(stream);
    EXPECT_TRUE(bitmap.PixelsIncomplete());
    // A complete load clears the flag left by the cut one.
    LoadBmp(bitmap, file); // the next read starts afresh
    EXPECT_FALSE(bitmap.PixelsIncomplete());
}

TEST(BmpReader, ImageSizeFieldBoundsTheRead) {
    // sizeImage 4 lets only the first stored row be read: the bottom row, y = 1, is white and the
    // top stays black.
    BmpLayout s{.width = 1, .height = 2, .bitCount = 24, .sizeImage = 4};
    s.pixels = {0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0};
    TBitmap bitmap;
    LoadBmp(bitmap, MakeBmp(s));
    EXPECT_EQ(bitmap.GetPixelColor(0, 1), 0xFFFFFF);
    EXPECT_EQ(bitmap.GetPixelColor(0, 0), 0x000000);
    EXPECT_TRUE(bitmap.PixelsIncomplete()); // the file holds more than the reader took
}

TEST(BmpReader, PixelsAfterAGapAreReadFromTheirStatedOffset) {
    BmpLayout s{.width = 1,
                .height = 1,
                .bitCount = 24,
                .pixels = {0x30, 0x20, 0x10, 0},
                .pixelOffset = 80};
    TBitmap bitmap;
    LoadBmp(bitmap, MakeBmp(s));
    // Stored blue 0x30, green 0x20, red 0x10 give TColor 0x302010.
    EXPECT_EQ(bitmap.GetPixelColor(0, 0), 0x302010);
}

TEST(BmpReader, ThirtyTwoBitFieldsWithAnAlphaMaskBecomeColourAndAlphaBytes) {
    const uint8_t alphas[2][3] = {{0, 128, 255}, {1, 254, 77}}; // top row first
    struct Case {
        const char* name;
        uint32_t headerSize;
        uint32_t compression;
        std::vector<uint32_t> masks; // red, green, blue, alpha
        bool alpha;
    } cases[] = {
        {"V5, alpha in the top byte",
         124,
         BI_BITFIELDS,
         {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
         true},
        {"V4, alpha in the low byte",
         108,
         BI_BITFIELDS,
         {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF},
         true},
        {"V5 without an alpha mask",
         124,
         BI_BITFIELDS,
         {0xFF000000, 0x00FF0000, 0x0000FF00, 0},
         false},
        {"V5 without compression: the fourth byte unused",
         124,
         BI_RGB,
         {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pixel's channels where the masks say; without compression blue, green, red
        // and the alpha as the byte to ignore. Rows are stored bottom row first.
        int stored = 0;
        BmpLayout s{.headerSize = c.headerSize,
                    .width = 3,
                    .height = 2,
                    .bitCount = 32,
                    .compression = c.compression,
                    .masks = c.masks};
        s.pixels = StoredRows([&](TColor color) {
            // StoredRows asks for pixels bottom row first, so calls 0 to 2 take the alphas of row
            // 1 and calls 3 to 5 those of row 0.
            const uint32_t alpha = alphas[1 - stored / 3][stored % 3];
            ++stored;
            const uint32_t channel[4] = {GetRValue(color), GetGValue(color), GetBValue(color),
                                         alpha};
            // Without bit fields a 32-bit pixel is blue, green, red and a fourth byte the reader
            // does not use.
            uint32_t value =
                GetBValue(color) | GetGValue(color) << 8 | GetRValue(color) << 16 | alpha << 24;
            if (c.compression == BI_BITFIELDS) {
                value = 0;
                for (size_t i = 0; i < 4; ++i)
                    if (c.masks[i] != 0) value |= (channel[i] << std::countr_zero(c.masks[i]));
            }
            return std::vector<uint8_t>{uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                                        uint8_t(value >> 24)};
        });
        TBitmap bitmap;
        LoadBmp(bitmap, MakeBmp(s));
        ExpectPicture(bitmap, kPicture);
        // An alpha channel comes only with bit fields and a nonzero alpha mask.
        EXPECT_EQ(bitmap.AlphaChannel(), c.alpha);
        if (!c.alpha) continue;
        EXPECT_EQ(bitmap.GetPixelFormat(), TPixelFormat::pf32bit);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(bitmap.GetScanline(y)[4 * x + 3], alphas[y][x]) << x << "," << y;
    }
}

TEST(BmpReader, SixteenBitFieldsWithAnAlphaMaskKeepTheirAlpha) {
    // Two pixels, each given as its stored 16-bit value, the colour and alpha it stands for.
    struct Pixel {
        uint16_t stored;
        // 0x8F31 in the first case is alpha 8, red F, green 3, blue 1, each nibble repeated to
        // 0x88, 0xFF, 0x33, 0x11, so TColor 0x1133FF.
        TColor color; // as GetPixelColor gives it: 0xBBGGRR
        uint8_t alpha;
    };
    struct Case {
        const char* what;
        std::vector<uint32_t> masks; // red, green, blue, alpha
        Pixel pixels[2];
        bool alpha; // read as alpha; otherwise opaque, its colours as before
    } cases[] = {
        {"4-4-4-4",
         {0x0F00, 0x00F0, 0x000F, 0xF000},
         {{0x8F31, 0x1133FF, 0x88}, {0x0A5C, 0xCC55AA, 0x00}},
         true},
        {"1-5-5-5",
         {0x7C00, 0x03E0, 0x001F, 0x8000},
         {{0xFC1F, 0xFF00FF, 0xFF}, {0x0200, 0x008400, 0x00}},
         true},
        {"1-9-2-4: red wider than a byte",
         {0x7FC0, 0x0030, 0x000F, 0x8000},
         {{0xFFFF, 0xFFFFFF, 0xFF}, {0x4025, 0x55AA80, 0x00}},
         true},
        {"4-4-4-4 with alpha 0 everywhere", // the mask filled in, the alpha never
         {0x0F00, 0x00F0, 0x000F, 0xF000},
         {{0x0F31, 0x1133FF, 0xFF}, {0x0A5C, 0xCC55AA, 0xFF}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BmpLayout s{.headerSize = 124,
                    .width = 2,
                    .height = 1,
                    .bitCount = 16,
                    .compression = BI_BITFIELDS,
                    .masks = c.masks};
        for (const Pixel& p : c.pixels) {
            const auto word = Word(p.stored);
            s.pixels.insert(s.pixels.end(), word.begin(), word.end());
        }
        TBitmap bitmap;
        LoadBmp(bitmap, MakeBmp(s));
        EXPECT_EQ(bitmap.AlphaChannel(), c.alpha);
        EXPECT_EQ(bitmap.GetPixelFormat(),
                  c.alpha ? TPixelFormat::pf32bit : TPixelFormat::pfCustom);
        for (int x = 0; x < 2; ++x) {
            EXPECT_EQ(bitmap.GetPixelColor(x, 0), c.pixels[x].color) << x;
            if (c.alpha) {
                EXPECT_EQ(bitmap.GetScanline(0)[4 * x + 3], c.pixels[x].alpha) << x;
            }
        }
    }
}

TEST(BmpReader, BitFieldsOfMoreThanEightBitsKeepEveryBitAsDeepSamples) {
    // Four pixels, top row first, each channel's value as its field holds it.
    const uint32_t values[4][4] = {
        {0, 1023, 512, 3}, {1, 1022, 300, 2}, {4095, 7, 255, 1}, {77, 2048, 128, 0}};
    struct Case {
        const char* what;
        std::vector<uint32_t> masks; // red, green, blue, alpha
        uint16_t bitCount;
        std::vector<uint8_t> bits; // of the deep samples' channels; empty: none kept
    } cases[] = {
        {"10-10-10-2", {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}, 32, {10, 10, 10, 2}},
        {"10-10-10", {0x3FF00000, 0x000FFC00, 0x000003FF, 0}, 32, {10, 10, 10}},
        {"12-12-8", {0xFFF00000, 0x000FFF00, 0x000000FF, 0}, 32, {12, 12, 8}},
        {"8-8-8-8: nothing past the rows", {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 32, {}},
        {"5-6-5: nothing past the rows", {0xF800, 0x07E0, 0x001F, 0}, 16, {}},
        {"a colour without a field", {0x3FF00000, 0x000FFC00, 0, 0}, 32, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BmpLayout s{.headerSize = 124,
                    .width = 2,
                    .height = 2,
                    .bitCount = c.bitCount,
                    .compression = BI_BITFIELDS,
                    .masks = c.masks};
        // Bottom row first; each value cut to its field.
        for (const int i : {2, 3, 0, 1}) {
            uint32_t pixel = 0;
            for (size_t k = 0; k < 4; ++k)
                if (c.masks[k] != 0)
                    pixel |= (values[i][k] << std::countr_zero(c.masks[k])) & c.masks[k];
            for (int b = 0; b < c.bitCount / 8; ++b)
                s.pixels.push_back(static_cast<uint8_t>(pixel >> (8 * b)));
        }
        if (c.bitCount == 16)
            s.pixels = PadRows(
                {{s.pixels.begin(), s.pixels.begin() + 4}, {s.pixels.begin() + 4, s.pixels.end()}});
        TBitmap bitmap;
        LoadBmp(bitmap, MakeBmp(s));
        const TDeepSamples* deep = bitmap.DeepSamples();
        // No deep samples when each channel fits in 8 bits or a colour has no field.
        if (c.bits.empty()) {
            EXPECT_EQ(deep, nullptr);
            continue;
        }
        ASSERT_NE(deep, nullptr);
        ASSERT_EQ(static_cast<size_t>(deep->Channels), c.bits.size());
        // SignificantBits is compared only up to Channels, one width per channel.
        EXPECT_EQ(std::vector<uint8_t>(deep->SignificantBits.begin(),
                                       deep->SignificantBits.begin() + deep->Channels),
                  c.bits);
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < deep->Channels; ++k) {
                const uint32_t field = c.masks[static_cast<size_t>(k)];
                // The expected value is cut to the field's width, as the stored pixel was.
                const uint32_t value = values[i][k] & (field >> std::countr_zero(field));
                // i counts pixels top row first, so row i / 2 and, within it, Channels values for
                // each pixel.
                EXPECT_EQ(deep->Row(i / 2)[(i % 2) * deep->Channels + k],
                          WidenSample(value, c.bits[static_cast<size_t>(k)]))
                    << "pixel " << i << ", channel " << k;
            }
    }
}

TEST(BmpReader, AnEmptyStreamGivesAnEmptyBitmap) {
    TBitmap bitmap;
    LoadBmp(bitmap, MakeBmp({.width = 2, .height = 2, .pixels = std::vector<uint8_t>(16)}));
    ASSERT_FALSE(bitmap.GetEmpty());
    TMemoryStream empty;
    // A stream with no bytes empties the bitmap instead of raising an error.
    bitmap.LoadFromStream(empty);
    EXPECT_TRUE(bitmap.GetEmpty());
}

TEST(BmpReader, MalformedHeadersRaiseTheInvalidBitmapError) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    auto bmp = [](BmpLayout s) { return MakeBmp(s); };
    cases.push_back({"not BM", [&] {
                         auto b = bmp({.width = 1, .height = 1, .pixels = {0, 0, 0, 0}});
                         // The signature must be BM; changing its first byte is enough.
                         b[0] = 'X';
                         return b;
                     }()});
    cases.push_back(
        {"planes 2", bmp({.width = 1, .height = 1, .planes = 2, .pixels = {0, 0, 0, 0}})});
    cases.push_back({"bit count 7", bmp({.width = 1, .height = 1, .bitCount = 7})});
    cases.push_back({"RLE8 with 24 bits", bmp({.width = 1, .height = 1, .compression = BI_RLE8})});
    cases.push_back({"compression 9", bmp({.width = 1, .height = 1, .compression = 9})});
    cases.push_back({"negative width", bmp({.width = -4, .height = 1})});
    cases.push_back({"top-down RLE", bmp({.width = 1,
                                          .height = -1,
                                          .bitCount = 8,
                                          .compression = BI_RLE8,
                                          .colorsUsed = 1,
                                          .colors = {0}})});
    // A header of 8 bytes is shorter than any header the reader accepts.
    cases.push_back({"header size 8", bmp({.headerSize = 8})});
    cases.push_back({"header larger than the file", [&] {
                         auto b = bmp({.width = 1, .height = 1, .pixels = {0, 0, 0, 0}});
                         // Bytes 14 and 15 are the low half of the header size: 0x0FA0, 4000
                         // bytes, far past the file's end.
                         b[14] = 0xA0;
                         b[15] = 0x0F;
                         return b;
                     }()});
    cases.push_back({"width × height overflows", bmp({.width = 0x7FFFFFFF, .height = 0x7FFFFFFF})});
    // 100000 × 100000 at 4 bytes is 40 billion bytes.
    cases.push_back({"absurd size", bmp({.width = 100000, .height = 100000, .bitCount = 32})});
    // 0x40000000 entries of 4 bytes each are far past the data.
    cases.push_back({"colour table beyond the data",
                     bmp({.width = 1, .height = 1, .bitCount = 8, .colorsUsed = 0x40000000})});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap bitmap;
        try {
            LoadBmp(bitmap, c.bytes);
            ADD_FAILURE() << "no error";
        } catch (const EInvalidGraphic& e) {
            // Every malformed header gives the same message.
            EXPECT_EQ(e.Message(), "ビットマップイメージが不正です");
        }
    }
}

TEST(BmpReader, ATruncatedHeaderIsAReadError) {
    auto bytes = MakeBmp({.width = 1, .height = 1});
    // Cut inside the file header, the data is short of a header at all: a read error, not an
    // invalid bitmap.
    bytes.resize(10);
    TBitmap bitmap;
    try {
        LoadBmp(bitmap, bytes);
        FAIL() << "no error";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "ストリームからの読み込みエラー");
    }
}

TEST(BmpReader, AFailedReadLeavesTheBitmapAsItWas) {
    TBitmap bitmap;
    LoadBmp(bitmap, MakeBmp({.width = 1, .height = 1, .pixels = {1, 2, 3, 0}}));
    EXPECT_THROW(LoadBmp(bitmap, MakeBmp({.width = 1, .height = 1, .planes = 3})), EInvalidGraphic);
    // The image read before stays: bytes 1, 2, 3 are blue, green, red, TColor 0x010203.
    EXPECT_EQ(bitmap.GetPixelColor(0, 0), 0x010203);
}

// ---- pictures larger than their data ----

// A BMP file of `size` bytes: the given header, then `fill` bytes. The bytes are made as
// they are read, so that a test of a large picture holds only the picture itself.
class HeaderThenFill : public TStream {
public:
    HeaderThenFill(std::vector<uint8_t> header, int64_t size, uint8_t fill)
        : FHeader(std::move(header)), FSize(size), FFill(fill) {}
    int64_t Read(void* buffer, int64_t count) override {
        // n is clamped to the bytes left before FSize and to 0 past it, so reads beyond the end
        // return 0.
        const int64_t n = std::max<int64_t>(0, std::min(count, FSize - FPosition));
        auto* out = static_cast<uint8_t*>(buffer);
        for (int64_t i = 0; i < n && FPosition + i < static_cast<int64_t>(FHeader.size()); ++i)
            out[i] = FHeader[static_cast<size_t>(FPosition + i)];
        // The part of the read still inside the header is copied from it; the remainder is `fill`.
        const int64_t fromHeader =
            std::clamp<int64_t>(static_cast<int64_t>(FHeader.size()) - FPosition, 0, n);
        std::memset(out + fromHeader, FFill, static_cast<size_t>(n - fromHeader));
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
    std::vector<uint8_t> FHeader;
    int64_t FSize;
    uint8_t FFill;
    int64_t FPosition = 0;
};

TEST(BmpReader, APictureFarLargerThanItsDataIsRefusedBeforeItIsMade) {
    // No user pixel cap is set, so every refusal below comes from the reader's own size checks.
    const ScopedEnvironment noCap("PELLORIA_MAX_PIXELS", nullptr);
    // A kilobyte of RLE8 runs, each 255 pixels of index 1 (a 20000 × 20000 picture would need
    // about three megabytes of them).
    std::vector<uint8_t> runs;
    // 512 runs of 255 pixels, 130560 pixels in all, then end of bitmap.
    while (runs.size() < 1024)
        runs.insert(runs.end(), {255, 1});
    runs.insert(runs.end(), {0, 1});
    // 8000 pixels at 3 bytes make 24000-byte rows.
    const std::vector<uint8_t> stored = MakeBmp({.width = 8000, .height = 8000, .bitCount = 24});
    struct Case {
        const char* name;
        std::vector<uint8_t> header;
        int64_t size; // of the whole file
    } cases[] = {
        {"54-byte file, 26000 × 26000 at 24 bits (2 GB)",
         MakeBmp({.width = 26000, .height = 26000, .bitCount = 24}), 54},
        {"1 KB of RLE8, 20000 × 20000",
         MakeBmp({.width = 20000,
                  .height = 20000,
                  .bitCount = 8,
                  .compression = BI_RLE8,
                  .colorsUsed = 2,
                  .colors = {0x000000, 0xFFFFFF},
                  .pixels = runs}),
         0},
        // 192 MB of rows: a file cut short reads as far as it goes only while it holds at
        // least a quarter of the picture beyond the 64 MiB that any file may claim.
        {"stored rows, too little of them", stored,
         (int64_t{8000} * 24000 - (int64_t{64} << 20)) / 4 - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap bitmap;
        // A 1 × 1 picture is loaded first to show that a refused load leaves it in place.
        LoadBmp(bitmap, MakeBmp({.width = 1, .height = 1, .pixels = {1, 2, 3, 0}}));
        // A size of 0 makes the file just the header, whose bytes already hold the RLE runs.
        HeaderThenFill file(c.header, c.size > 0 ? c.size : static_cast<int64_t>(c.header.size()),
                            0x80);
        try {
            bitmap.LoadFromStream(file);
            ADD_FAILURE() << "no error";
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(e.Message(), "ビットマップイメージが不正です");
        }
        EXPECT_EQ(bitmap.GetWidth(), 1);
        EXPECT_EQ(bitmap.GetPixelColor(0, 0), 0x010203);
    }
}

TEST(BmpReader, ALargeFileCutInHalfStillReadsAsFarAsItGoes) {
    const ScopedEnvironment noCap("PELLORIA_MAX_PIXELS", nullptr);
    // 6000 × 4000 at 24 bits: 72 MB of rows, more than any file may claim without data.
    const std::vector<uint8_t> header = MakeBmp({.width = 6000, .height = 4000, .bitCount = 24});
    // 18000 × 2000 bytes after the header is 2000 of the 4000 rows, each 6000 × 3 bytes.
    HeaderThenFill file(header, static_cast<int64_t>(header.size()) + 18000 * 2000, 0x80);
    TBitmap bitmap;
    bitmap.LoadFromStream(file);
    ASSERT_EQ(bitmap.GetWidth(), 6000);
    ASSERT_EQ(bitmap.GetHeight(), 4000);
    // Rows are stored bottom-up: the bottom half came with the file, the top half did not.
    EXPECT_EQ(bitmap.GetPixelColor(5999, 3999), 0x808080);
    EXPECT_EQ(bitmap.GetPixelColor(0, 2000), 0x808080);
    EXPECT_EQ(bitmap.GetPixelColor(0, 1999), 0x000000);
}

TEST(BmpReader, TheUserPixelCapRefusesLargerPictures) {
    const std::vector<uint8_t> picture =
        MakeBmp({.width = 3, .height = 2, .bitCount = 24, .pixels = std::vector<uint8_t>(2 * 12)});
    // The cap counts pixels: "6" admits exactly 3 × 2, "5" refuses it.
    for (auto [cap, reads] : {std::pair{"6", true}, {"5", false}}) {
        SCOPED_TRACE(cap);
        const ScopedEnvironment limit("PELLORIA_MAX_PIXELS", cap);
        TBitmap bitmap;
        if (reads) {
            LoadBmp(bitmap, picture);
            EXPECT_EQ(bitmap.GetWidth(), 3);
        } else {
            EXPECT_THROW(LoadBmp(bitmap, picture), EInvalidGraphic);
        }
    }
}

TEST(BmpWriter, SavedBitmapsReadBackAlike) {
    // Every storage form, pfCustom and pfDevice included, must come back with the same picture
    // after a save.
    for (const FormatCase& c : FormatCases()) {
        SCOPED_TRACE(c.name);
        TBitmap original;
        LoadBmp(original, MakeBmp(c.layout));
        TMemoryStream saved;
        original.SaveToStream(saved);
        saved.SetPosition(0);
        TBitmap copy;
        copy.LoadFromStream(saved);
        ExpectPicture(copy, kPicture);
    }
}

} // namespace
