// The PNG reader on files built for one point each: how the image data may be split, which
// chunks are taken where, the transparency forms, the 16-bit rule, the row hooks, and every
// way a damaged or hostile file must end (its EZIZPNG message or a clean stop).
#include "DecoderSupport.h"
#include "TestBmp.h"
#include "image/Streams.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

namespace {

// Three entries, so a tRNS table longer than three bytes runs past the palette, and the row {0, 1,
// 2} uses each entry once.
const Bytes kPalette3 = {255, 0, 0, 0, 255, 0, 0, 0, 255}; // red, green, blue

// A 5 × 3 RGB picture with distinct pixels, as rows of red, green, blue.
std::vector<Bytes> RgbRows() {
    // Pixel (x, y) is (x*50, y*100, x+y). For example, (4, 2) gives (200, 200, 6). No value passes
    // 200, so nothing wraps in a byte, and the first two samples alone tell every pixel apart.
    std::vector<Bytes> rows;
    for (uint8_t y = 0; y < 3; ++y) {
        Bytes row;
        for (uint8_t x = 0; x < 5; ++x) {
            row.push_back(static_cast<uint8_t>(x * 50));
            row.push_back(static_cast<uint8_t>(y * 100));
            row.push_back(static_cast<uint8_t>(x + y));
        }
        rows.push_back(row);
    }
    return rows;
}

// The bitmap holds blue, green, red, so the expected triple is RgbRows' triple reversed. Pixel (4,
// 2) must read {6, 200, 200}.
void ExpectRgbPicture(const TBitmap& bitmap) {
    ASSERT_EQ(bitmap.GetWidth(), 5);
    ASSERT_EQ(bitmap.GetHeight(), 3);
    for (uint8_t y = 0; y < 3; ++y)
        for (uint8_t x = 0; x < 5; ++x)
            EXPECT_EQ(BgrAt(bitmap, x, y), (std::array<uint8_t, 3>{static_cast<uint8_t>(x + y),
                                                                   static_cast<uint8_t>(y * 100),
                                                                   static_cast<uint8_t>(x * 50)}));
}

// The reader's message for the file, or "" when it decodes without an error.
std::string ReadMessage(const Bytes& file, TZIZPNGReadStream& reader, TBitmap& bitmap,
                        TBitmap* alpha = nullptr) {
    // Only EZIZPNG is caught. Any other exception leaves this helper and fails the test, so a test
    // that ignores the result still checks that nothing else is thrown.
    try {
        ReadPng(reader, file, bitmap, alpha);
    } catch (const EZIZPNG& e) {
        return e.what();
    }
    return "";
}

// Uses a fresh reader and bitmap, and passes an alpha target so that files with transparency also
// take the mask path.
std::string ReadMessage(const Bytes& file) {
    TZIZPNGReadStream reader;
    TBitmap bitmap, alpha;
    return ReadMessage(file, reader, bitmap, &alpha);
}

// ---- how the image data arrives ----

TEST(PngReaderData, IdatSplitIntoSingleBytesAndEmptyChunksDecodesAlike) {
    // Each compressed byte gets its own IDAT and is followed by an empty one. The reader must
    // therefore keep its inflater state across chunk boundaries and across zero-length chunks.
    const Bytes z = Deflate(UnfilteredRows(RgbRows()));
    std::vector<PngChunk> chunks = {Ihdr(5, 3, 8, 2)};
    for (uint8_t byte : z) {
        chunks.push_back({"IDAT", {byte}});
        chunks.push_back({"IDAT", {}}); // empty IDAT chunks are legal
    }
    chunks.push_back(Iend());
    TZIZPNGReadStream reader;
    TBitmap bitmap;
    EXPECT_EQ(ReadMessage(PngFile(chunks), reader, bitmap), "");
    ExpectRgbPicture(bitmap);
    // The reader went on past the image data to IEND instead of stopping after the last row.
    EXPECT_TRUE(PNGReaderTestPeer::EndSeen(reader));
}

TEST(PngReaderData, AnIdatAfterTheLastRowIsPassedOverAndLaterChunksAreRead) {
    const Bytes z = Deflate(UnfilteredRows(RgbRows()));
    // The second IDAT holds bytes that are not valid zlib. The read succeeds only because data
    // after the final row is passed over without being inflated.
    const Bytes file = PngFile({Ihdr(5, 3, 8, 2),
                                {"IDAT", z},
                                {"IDAT", {1, 2, 3, 4}},
                                {"tEXt", Text(std::string("Comment\0after", 13))},
                                Iend()});
    TZIZPNGReadStream reader;
    TBitmap bitmap;
    EXPECT_EQ(ReadMessage(file, reader, bitmap), "");
    ExpectRgbPicture(bitmap);
    // "Comment\0after" is 13 bytes: the keyword, a NUL and the text. Each comment text gets a CRLF
    // appended.
    EXPECT_EQ(reader.Comment, "after\r\n");
    EXPECT_TRUE(PNGReaderTestPeer::EndSeen(reader));
}

TEST(PngReaderData, LargeImageReadThroughAFileStreamMatchesTheMemoryRead) {
    // Over 64 KiB of file and several 24 KiB inflater refills, in IDAT chunks of odd sizes.
    std::mt19937 random(3);
    // 300 rows of 900 bytes. Each value is a multiple of 40 from 0 to 240, a pattern that still
    // compresses to well over 64 KiB of file.
    std::vector<Bytes> rows(300, Bytes(3 * 300));
    for (Bytes& row : rows)
        for (uint8_t& v : row)
            v = static_cast<uint8_t>(random() % 7 * 40);
    const Bytes z = Deflate(UnfilteredRows(rows), 1);
    std::vector<PngChunk> chunks = {Ihdr(300, 300, 8, 2)};
    // Slices of 10007 bytes, with the last one clipped by min. A 25000-byte stream, for example,
    // becomes IDATs of 10007, 10007 and 4986 bytes.
    for (size_t at = 0; at < z.size(); at += 10007)
        chunks.push_back(
            {"IDAT", Bytes(z.begin() + static_cast<long>(at),
                           z.begin() + static_cast<long>(std::min(at + 10007, z.size())))});
    chunks.push_back(Iend());
    const Bytes file = PngFile(chunks);
    // Guards the test's premise: if compression made the file smaller than this, the large-stream
    // path would go untested.
    ASSERT_GT(file.size(), 65536u);

    const std::string name = TempDir() + "/large.png";
    WriteFile(name, file);
    // Reads from a file stream rather than memory, so the chunks arrive through the stream's own
    // buffering.
    TFileStream stream(name, fmOpenRead);
    TBitmap fromFile;
    TZIZPNGReadStream reader;
    reader.Read(fromFile, stream, 0);
    // The reader consumes exactly the whole file, through IEND's CRC, and leaves the stream at its
    // end.
    EXPECT_EQ(stream.GetPosition(), static_cast<int64_t>(file.size()));
    // Samples every 37th row and 13th column rather than all 90,000 pixels. RGB in the source
    // becomes BGR in the bitmap.
    for (int32_t y = 0; y < 300; y += 37)
        for (int32_t x = 0; x < 300; x += 13) {
            const Bytes& row = rows[static_cast<size_t>(y)];
            ASSERT_EQ(BgrAt(fromFile, x, y),
                      (std::array<uint8_t, 3>{row[3 * x + 2], row[3 * x + 1], row[3 * x]}));
        }
}

TEST(PngReaderData, MacBinaryHeaderInFrontIsPassedOver) {
    // A 128-byte block in front of the signature, filled with 0x41 except for bytes 0 and 74. The
    // reader must recognise it as a header and skip it.
    Bytes file(128, 0x41);
    file[0] = 0;
    file[74] = 0;
    const Bytes png = SimplePng(5, 3, 8, 2, RgbRows());
    file.insert(file.end(), png.begin(), png.end());
    TZIZPNGReadStream reader;
    TBitmap bitmap;
    EXPECT_EQ(ReadMessage(file, reader, bitmap), "");
    ExpectRgbPicture(bitmap);
    EXPECT_TRUE(reader.MacBinaryFound);

    TZIZPNGReadStream strict;
    strict.SkipMacBinary = false;
    // With skipping turned off, the same bytes no longer start with the PNG signature. The bitmap
    // is reused here, since the read fails before decoding.
    EXPECT_EQ(ReadMessage(file, strict, bitmap), SPNGNotPNG);
}

// ---- ancillary chunks ----

TEST(PngReaderChunks, CommentChunksAreJoinedWithLineBreaksAndOtherKeywordsDropped) {
    // Only the exact keyword "Comment" is collected; "Title" and the lower-case "comment" are
    // dropped. An empty Comment text still adds a line break, which gives the empty middle line
    // below.
    const Bytes file = SimplePng(5, 3, 8, 2, RgbRows(),
                                 {{"tEXt", Text(std::string("Comment\0abc", 11))},
                                  {"tEXt", Text(std::string("Title\0xyz", 9))},
                                  {"tEXt", Text(std::string("comment\0low", 11))},
                                  {"tEXt", Text(std::string("Comment\0", 8))},
                                  {"tEXt", Text(std::string("Comment\0def", 11))}});
    TZIZPNGReadStream reader;
    TBitmap bitmap;
    EXPECT_EQ(ReadMessage(file, reader, bitmap), "");
    EXPECT_EQ(reader.Comment, "abc\r\n\r\ndef\r\n");
}

TEST(PngReaderChunks, WhereEachAncillaryChunkIsTaken) {
    PngTimeRecord time;
    PngChromaticities chroma{};
    PngGIFControl gif{};
    const Bytes z = Deflate(UnfilteredRows({{0, 1, 2}}));
    // Each chunk sits on one side of PLTE or IDAT, so the expectations below show which position
    // the reader accepts for each kind.
    const Bytes file = PngFile({
        Ihdr(3, 1, 8, 3),
        {"cHRM", Concat({Be32(31270), Be32(32900), Be32(64000), Be32(33000), Be32(30000),
                         Be32(60000), Be32(15000), Be32(6000)})},
        {"gIFg", {2, 1, 0, 10}},
        {"sBIT", {5, 6, 5}},
        {"PLTE", kPalette3},
        {"gAMA", Be32(45455)},                                // after PLTE: ignored
        {"pHYs", Concat({Be32(2835), Be32(2836), Bytes{1}})}, // after PLTE: taken
        {"ABCD", {1, 2, 3}},                                  // unknown critical: skipped
        {"bKGD", {1}},
        {"IDAT", z},
        {"pHYs", Concat({Be32(1), Be32(1), Bytes{0}})},           // after IDAT: ignored
        {"tIME", Concat({Be16(2024), Bytes{2, 29, 23, 59, 60}})}, // read wherever it stands
        {"bKGD", {2}},                                            // late: stays a reference
        Iend(),
    });
    TZIZPNGReadStream reader;
    reader.TimeTarget = &time;
    reader.ChromaTarget = &chroma;
    reader.GifExtTarget = &gif;
    TBitmap bitmap;
    EXPECT_EQ(ReadMessage(file, reader, bitmap), "");
    // The gAMA came after PLTE, so Gamma keeps its default of 0.
    EXPECT_EQ(reader.Gamma, 0);
    EXPECT_EQ(reader.PixelsPerUnitX, 2835);
    EXPECT_EQ(reader.PixelsPerUnitY, 2836);
    EXPECT_EQ(reader.PixelUnit, 1);
    // sBIT packs red, green and blue into one word, red highest: 5, 6, 5 gives 0x050605.
    EXPECT_EQ(reader.SignificantBits, 0x050605u);
    EXPECT_EQ(chroma[0], 31270u);
    EXPECT_EQ(chroma[7], 6000u);
    EXPECT_EQ(gif, (PngGIFControl{2, 1, 0, 10}));
    EXPECT_EQ(int{time.Year}, 2024);
    EXPECT_EQ(time.Second, 60);
    // The early bKGD {1} would have been resolved to green (see the next test). The later one
    // after IDAT replaces it and is kept as an index tagged with PaletteIndexFlag rather than a
    // colour.
    EXPECT_EQ(reader.BackgroundColor, PaletteIndexFlag | 2);
    EXPECT_EQ(IndexAt(bitmap, 2, 0), 2u);
}

TEST(PngReaderChunks, BackgroundBeforeTheImageBecomesTheEntrysColour) {
    // A bKGD that comes before the image data is resolved through the palette: index 1 is green.
    const Bytes file = SimplePng(3, 1, 8, 3, {{0, 1, 2}}, {{"PLTE", kPalette3}, {"bKGD", {1}}});
    TZIZPNGReadStream reader;
    TBitmap bitmap;
    EXPECT_EQ(ReadMessage(file, reader, bitmap), "");
    EXPECT_EQ(reader.BackgroundColor, RGB(0, 255, 0));
}

TEST(PngReaderChunks, GammaBeforeThePaletteAndGrayLevelsOfTheRamp) {
    // A 4-bit gray background of level 5 names the ramp's colour 0x555555.
    const Bytes file = SimplePng(2, 1, 4, 0, {{0x5F}}, {{"gAMA", Be32(45455)}, {"bKGD", Be16(5)}});
    TZIZPNGReadStream reader;
    TBitmap bitmap;
    EXPECT_EQ(ReadMessage(file, reader, bitmap), "");
    EXPECT_DOUBLE_EQ(reader.Gamma, 0.45455);
    EXPECT_EQ(reader.BackgroundColor, 0x555555);
    EXPECT_EQ(IndexAt(bitmap, 0, 0), 5u);
    EXPECT_EQ(IndexAt(bitmap, 1, 0), 15u);
}

TEST(PngReaderChunks, NoImageDataLeavesTheBitmapButReportsTheHeader) {
    TBitmap bitmap;
    // The bitmap is preloaded 2 × 2 at 24 bits; each BMP row of 6 bytes is padded to 8, which
    // gives 16 bytes. A header with no image data must leave the bitmap as it was.
    LoadBmp(bitmap, MakeBmp({.width = 2, .height = 2, .bitCount = 24, .pixels = Bytes(16, 9)}));
    TZIZPNGReadStream reader;
    // The Ihdr arguments run width, height, depth, colour type, interlace. The header fields still
    // reach the reader's properties without any IDAT.
    EXPECT_EQ(ReadMessage(PngFile({Ihdr(7, 7, 2, 0, 1), Iend()}), reader, bitmap), "");
    EXPECT_EQ(bitmap.GetWidth(), 2);
    EXPECT_EQ(bitmap.GetPixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(reader.Interlace, 1);
    EXPECT_TRUE(reader.IsGray);
    EXPECT_EQ(reader.SourceBitCount, 2);
}

// ---- transparency ----

TEST(PngReaderTransparency, GrayAndRgbFormsGiveTheTransparentColour) {
    struct Case {
        const char* name;
        uint8_t depth, colorType;
        Bytes row, trns;
        int32_t expected;
    };
    // The expected values are in RGB() order, with red in the low byte. Gray samples below 8 bits
    // are scaled onto their ramp: a 4-bit 5 becomes 0x55, a 2-bit 1 becomes 85 (0x55), and a 1-bit
    // 1 becomes 0xFF. For 16-bit samples only the high byte counts, so 0x1234 gives 0x12.
    const Case cases[] = {
        {"gray16 high byte", 16, 0, {0x12, 0x34}, Be16(0x1234), 0x121212},
        {"gray8", 8, 0, {7}, Be16(7), 0x070707},
        {"gray4 on the ramp", 4, 0, {0x50}, Be16(5), 0x555555},
        {"gray2 on the ramp", 2, 0, {0x40}, Be16(1), 0x555555},
        {"gray1 on the ramp", 1, 0, {0x80}, Be16(1), 0xFFFFFF},
        {"rgb8 low bytes", 8, 2, {1, 2, 3}, Concat({Be16(1), Be16(2), Be16(3)}), 0x030201},
        {"rgb16 high bytes",
         16,
         2,
         {1, 0, 2, 0, 3, 0},
         Concat({Be16(0x0100), Be16(0x0200), Be16(0x0300)}),
         0x030201},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TZIZPNGReadStream reader;
        TBitmap bitmap;
        // Each row is the transparent colour itself, so the pixel check below also confirms that
        // the sample scaling matches the tRNS scaling.
        ASSERT_EQ(ReadMessage(SimplePng(1, 1, c.depth, c.colorType, {c.row}, {{"tRNS", c.trns}}),
                              reader, bitmap),
                  "");
        EXPECT_EQ(reader.TransparentColor, c.expected);
        EXPECT_TRUE(bitmap.GetTransparent());
        EXPECT_EQ(bitmap.GetTransparentColor() & 0xFFFFFF, c.expected);
        EXPECT_EQ(bitmap.GetPixelColor(0, 0), c.expected); // the pixel is that colour
        // Gray and RGB tRNS give a single transparent colour, never a mask.
        EXPECT_FALSE(reader.HasAlpha);
    }
}

TEST(PngReaderTransparency, PaletteTablesGiveATransparentEntryOrAMask) {
    struct Case {
        const char* name;
        Bytes trns;
        int32_t transparent; // -1: none
        Bytes mask;          // per index 0, 1, 2; empty: no mask
    };
    // One zero entry, with every other entry 255 or missing from a short table, becomes the
    // bitmap's transparent colour. A partial value or a second zero entry gives a mask instead,
    // which stores 255 minus alpha: alphas 0, 128, 255 become 255, 127, 0. Entries past the
    // palette are ignored.
    const Case cases[] = {
        {"one clear entry", {0, 255, 255}, RGB(255, 0, 0), {}},
        {"short table, clear middle", {255, 0}, RGB(0, 255, 0), {}},
        {"partial alpha", {0, 128, 255}, -1, {255, 127, 0}},
        {"two clear entries", {0, 0}, -1, {255, 255, 0}},
        {"longer than the palette", {255, 255, 0, 0}, RGB(0, 0, 255), {}},
        {"empty table", {}, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TZIZPNGReadStream reader;
        TBitmap bitmap, alpha;
        ASSERT_EQ(
            ReadMessage(SimplePng(3, 1, 8, 3, {{0, 1, 2}}, {{"PLTE", kPalette3}, {"tRNS", c.trns}}),
                        reader, bitmap, &alpha),
            "");
        EXPECT_EQ(IndexAt(bitmap, 2, 0), 2u); // the image was decoded in every case
        EXPECT_EQ(reader.TransparentColor, c.transparent);
        EXPECT_EQ(bitmap.GetTransparent(), c.transparent != -1);
        EXPECT_EQ(reader.HasAlpha, !c.mask.empty());
        if (!c.mask.empty()) {
            ASSERT_EQ(alpha.GetWidth(), 3);
            for (int32_t x = 0; x < 3; ++x)
                EXPECT_EQ(AlphaAt(alpha, x, 0), c.mask[x]);
        }
    }
}

// The row holds two RGBA pixels, the first opaque and the second clear. The tRNS matches the first
// pixel but must have no effect for a colour type that carries alpha.
TEST(PngReaderTransparency, AnAlphaChannelFillsTheMaskAndIgnoresTrns) {
    const Bytes file = SimplePng(2, 1, 8, 6, {{1, 2, 3, 255, 4, 5, 6, 0}},
                                 {{"tRNS", Concat({Be16(1), Be16(2), Be16(3)})}});
    TZIZPNGReadStream reader;
    TBitmap bitmap, alpha;
    ASSERT_EQ(ReadMessage(file, reader, bitmap, &alpha), "");
    EXPECT_TRUE(reader.HasAlpha);
    EXPECT_EQ(reader.TransparentColor, -1);
    EXPECT_FALSE(bitmap.GetTransparent());
    // Alpha 255 becomes 0 in the mask and alpha 0 becomes 255: the mask is inverted.
    EXPECT_EQ(AlphaAt(alpha, 0, 0), 0);
    EXPECT_EQ(AlphaAt(alpha, 1, 0), 255);
    EXPECT_EQ(alpha.GetPixelFormat(), TPixelFormat::pf8bit);
    // The mask is an 8-bit bitmap with a gray table where entry i is (i, i, i).
    EXPECT_EQ(alpha.ColorTable()[128], (TRGBQuad{128, 128, 128, 0}));
}

TEST(PngReaderTransparency, AMissingIendKeepsThePictureButNotTheTransparentColour) {
    Bytes file = SimplePng(1, 1, 8, 0, {{7}}, {{"tRNS", Be16(7)}});
    // An empty chunk takes 12 bytes: the length, the type and the CRC.
    file.erase(file.end() - 12, file.end()); // IEND
    TZIZPNGReadStream reader;
    TBitmap bitmap;
    EXPECT_EQ(ReadMessage(file, reader, bitmap), "");
    EXPECT_EQ(IndexAt(bitmap, 0, 0), 7u);
    EXPECT_TRUE(ReadStreamTestPeer::EndOfData(reader));
    // The pixels are kept, but the transparent colour from tRNS is applied only once IEND has been
    // read.
    EXPECT_FALSE(bitmap.GetTransparent());
}

// ---- formats ----

TEST(PngReaderFormats, TwoBitGrayWidensToFourBitIndicesOnAFourLevelRamp) {
    TZIZPNGReadStream reader;
    TBitmap bitmap;
    // 0x1B splits into the 2-bit values 0, 1, 2, 3, and 0xC0 starts with 3. Five pixels fill 10
    // bits, and the remaining bits are padding.
    ASSERT_EQ(ReadMessage(SimplePng(5, 1, 2, 0, {{0x1B, 0xC0}}), reader, bitmap), "");
    EXPECT_EQ(bitmap.GetPixelFormat(), TPixelFormat::pf4bit);
    ASSERT_EQ(bitmap.ColorTable().size(), 4u);
    EXPECT_EQ(bitmap.ColorTable()[1], (TRGBQuad{85, 85, 85, 0}));
    EXPECT_EQ(bitmap.ColorTable()[2], (TRGBQuad{170, 170, 170, 0}));
    const uint32_t expected[5] = {0, 1, 2, 3, 3};
    for (int32_t x = 0; x < 5; ++x)
        EXPECT_EQ(IndexAt(bitmap, x, 0), expected[x]);
}

TEST(PngReaderFormats, SixteenBitRuleTurnsFiveSixFiveRgbIntoA16BitBitmap) {
    struct Case {
        const char* name;
        bool option;
        uint8_t depth;
        Bytes sbit;
        TPixelFormat format;
        int32_t sourceBits;
    };
    // The option gives a 16-bit bitmap only for 8-bit RGB whose sBIT is 5-6-5 or 5-5-5.
    // SourceBitCount reports 16 or 15 accordingly. Both cases are expected to store the 5-6-5
    // packing below.
    const Case cases[] = {
        {"565", true, 8, {5, 6, 5}, TPixelFormat::pf16bit, 16},
        {"555", true, 8, {5, 5, 5}, TPixelFormat::pf16bit, 15},
        {"option off", false, 8, {5, 6, 5}, TPixelFormat::pf24bit, 24},
        {"other sBIT", true, 8, {5, 6, 6}, TPixelFormat::pf24bit, 24},
        {"16-bit samples stay 24-bit", true, 16, {5, 6, 5}, TPixelFormat::pf24bit, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pixel 0 is pure red at either depth: the 16-bit form is 0xFF01, 0, 0, and its high bytes
        // decide. Pixel 1 has the high bytes 0x12, 0x34, 0x56.
        const Bytes row = c.depth == 8 ? Bytes{255, 0, 0, 0x12, 0x34, 0x56}
                                       : Bytes{255, 1, 0, 0, 0, 0, 0x12, 0, 0x34, 0, 0x56, 0};
        TZIZPNGReadStream reader;
        reader.Use16BitFor555 = c.option;
        TBitmap bitmap;
        ASSERT_EQ(
            ReadMessage(SimplePng(2, 1, c.depth, 2, {row}, {{"sBIT", c.sbit}}), reader, bitmap),
            "");
        EXPECT_EQ(bitmap.GetPixelFormat(), c.format);
        EXPECT_EQ(reader.SourceBitCount, c.sourceBits);
        if (c.format == TPixelFormat::pf16bit) {
            EXPECT_EQ(Word16At(bitmap, 0, 0), 0xF800);
            // Shifts: 0x12 >> 3 = 2 into bits 11 to 15, 0x34 >> 2 = 13 into bits 5 to 10, and 0x56
            // >> 3 = 10 into bits 0 to 4, which gives 0x11AA.
            EXPECT_EQ(Word16At(bitmap, 1, 0),
                      ((0x12 >> 3) << 11) | ((0x34 >> 2) << 5) | (0x56 >> 3));
        } else {
            EXPECT_EQ(BgrAt(bitmap, 0, 0), (std::array<uint8_t, 3>{0, 0, 255}));
        }
    }
}

TEST(PngReaderFormats, SixteenBitRuleKeepsTheAlphaChannel) {
    TZIZPNGReadStream reader;
    reader.Use16BitFor555 = true;
    TBitmap bitmap, alpha;
    ASSERT_EQ(ReadMessage(SimplePng(1, 1, 8, 6, {{0, 255, 0, 64}}, {{"sBIT", {5, 6, 5, 8}}}),
                          reader, bitmap, &alpha),
              "");
    // Full green packs into the six middle bits: 63 << 5 = 0x07E0.
    EXPECT_EQ(Word16At(bitmap, 0, 0), 0x07E0);
    EXPECT_EQ(AlphaAt(alpha, 0, 0), 255 - 64);
    // The alpha's sBIT value takes the top byte above red, green and blue.
    EXPECT_EQ(reader.SignificantBits, 0x08050605u);
}

TEST(PngReaderFormats, ColourTypeBitsAboveTheLowThreeAreIgnored) {
    TZIZPNGReadStream reader;
    TBitmap bitmap;
    // Colour type 10 is read as 2 (RGB) and 12 as 4 (gray with alpha). The same masking turns type
    // 9 into 1, which the error test below rejects.
    EXPECT_EQ(ReadMessage(SimplePng(5, 3, 8, 10, RgbRows()), reader, bitmap), "");
    ExpectRgbPicture(bitmap);
    TBitmap gray, alpha;
    TZIZPNGReadStream grayReader;
    // Gray 9 with alpha 0 gives a mask value of 255.
    EXPECT_EQ(ReadMessage(SimplePng(1, 1, 8, 12, {{9, 0}}), grayReader, gray, &alpha), "");
    EXPECT_TRUE(grayReader.HasAlpha);
    EXPECT_EQ(AlphaAt(alpha, 0, 0), 255);
}

// ---- headers and damage ----

TEST(PngReaderErrors, HeaderValuesOutsideWhatIsReadRaiseTheirMessages) {
    const Bytes z = Deflate(UnfilteredRows({{0, 0, 0}}));
    struct Case {
        const char* name;
        std::vector<PngChunk> chunks;
        const char* message;
    };
    // The Ihdr arguments continue with compression and filter after interlace. The depth cases
    // carry an IDAT so that the read gets far enough to raise their messages. Compression 1 and
    // filter 1 are accepted without error.
    const Case cases[] = {
        {"two IHDR", {Ihdr(1, 1, 8, 2), Ihdr(1, 1, 8, 2)}, SPNGTwoIHDR},
        {"colour type 1", {Ihdr(1, 1, 8, 1)}, SPNGColorType},
        {"colour type 5", {Ihdr(1, 1, 8, 5)}, SPNGColorType},
        {"colour type 9", {Ihdr(1, 1, 8, 9)}, SPNGColorType},
        {"compression 2", {Ihdr(1, 1, 8, 2, 0, 2)}, SPNGCompression},
        {"filter 2", {Ihdr(1, 1, 8, 2, 0, 0, 2)}, SPNGFilter},
        {"interlace 2", {Ihdr(1, 1, 8, 2, 2)}, SPNGInterlace},
        {"gray depth 3", {Ihdr(1, 1, 3, 0), {"IDAT", z}}, SPNGGrayBitdepth},
        {"gray alpha depth 4", {Ihdr(1, 1, 4, 4), {"IDAT", z}}, SPNGAlphaChannel},
        {"rgb depth 4", {Ihdr(1, 1, 4, 2), {"IDAT", z}}, SPNGBitDepth},
        {"palette depth 16", {Ihdr(1, 1, 16, 3), {"IDAT", z}}, SPNGBitDepth},
        {"compression 1 and filter 1", {Ihdr(1, 1, 8, 2, 0, 1, 1), {"IDAT", z}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PngChunk> chunks = c.chunks;
        chunks.push_back(Iend());
        EXPECT_EQ(ReadMessage(PngFile(chunks)), c.message);
    }
    // Four bytes are too short to hold the whole signature.
    EXPECT_EQ(ReadMessage(Bytes{0x89, 'P', 'N', 'G'}), SPNGNotPNG);
}

TEST(PngReaderErrors, BrokenImageDataEndsInTheReadError) {
    const Bytes raw = UnfilteredRows(RgbRows());
    const Bytes z = Deflate(raw);
    // A zlib stream that ends after two of the three rows, followed by more bytes.
    const Bytes shortStream =
        Deflate(Bytes(raw.begin(), raw.begin() + static_cast<long>(2 * (1 + 15))));
    // A zlib stream that asks for a preset dictionary.
    Bytes withDictionary(200);
    {
        z_stream s{};
        deflateInit(&s, 6);
        const Bytes dictionary = {1, 2, 3, 4};
        // Setting a dictionary marks the zlib header as needing one. The reader cannot supply it
        // and fails.
        deflateSetDictionary(&s, dictionary.data(), 4);
        s.next_in = const_cast<uint8_t*>(raw.data());
        s.avail_in = static_cast<uInt>(raw.size());
        s.next_out = withDictionary.data();
        s.avail_out = 200;
        deflate(&s, Z_FINISH);
        // The 200-byte buffer is trimmed to what deflate wrote.
        withDictionary.resize(200 - s.avail_out);
        deflateEnd(&s);
    }
    Bytes badFilter = raw;
    // Offset 16 is the second row's filter byte. Filter types run from 0 to 4.
    badFilter[16] = 5; // the second row's filter type
    Bytes corrupt = z;
    corrupt[0] = 0x00; // not a zlib header
    struct Case {
        const char* name;
        std::vector<PngChunk> chunks;
    };
    const Case cases[] = {
        {"stream ends early, data follows", {{"IDAT", Concat({shortStream, Bytes(40, 7)})}}},
        {"stream ends early, then the data ends", {{"IDAT", shortStream}}},
        {"preset dictionary", {{"IDAT", withDictionary}}},
        {"filter type 5", {{"IDAT", Deflate(badFilter)}}},
        {"not zlib", {{"IDAT", corrupt}}},
        {"other chunk inside the image data",
         {{"IDAT", Bytes(z.begin(), z.begin() + 10)},
          {"tEXt", Text("a")},
          {"IDAT", Bytes(z.begin() + 10, z.end())}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PngChunk> chunks = {Ihdr(5, 3, 8, 2)};
        chunks.insert(chunks.end(), c.chunks.begin(), c.chunks.end());
        chunks.push_back(Iend());
        EXPECT_EQ(ReadMessage(PngFile(chunks)), SPNGReadError);
    }
    // A file cut inside the image data.
    const Bytes whole = SimplePng(5, 3, 8, 2, RgbRows());
    // The signature (8 bytes) and IHDR (25 bytes) end at 33, so a 50-byte cut falls 9 bytes into
    // the IDAT's data.
    EXPECT_EQ(ReadMessage(Bytes(whole.begin(), whole.begin() + 50)), SPNGReadError);
}

TEST(PngReaderErrors, SizesThatCannotBeHeldEndInTheReadError) {
    const Bytes z = Deflate(UnfilteredRows({{0, 0, 0}}));
    struct Case {
        uint32_t width, height;
        uint8_t depth, colorType;
    };
    // These sizes overflow, do not fit in 31 bits, or are zero. For example, 0x20000000 RGBA
    // pixels at 4 bytes each make a 0x80000000-byte row, and 100000 × 100000 RGB needs 30 GB. A
    // zero width or height also ends in the read error rather than a header message.
    const Case cases[] = {
        {0x7FFFFFFF, 0x7FFFFFFF, 16, 6},
        {0x80000000, 1, 8, 2},
        {1, 0xFFFFFFFF, 8, 0},
        {100000, 100000, 8, 2},
        {0x7FFFFFFF, 1, 16, 6},
        {0x20000000, 1, 8, 6},
        {0, 1, 8, 2},
        {1, 0, 8, 2},

    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        TZIZPNGReadStream reader;
        TBitmap bitmap, alpha;
        EXPECT_EQ(ReadMessage(
                      PngFile({Ihdr(c.width, c.height, c.depth, c.colorType), {"IDAT", z}, Iend()}),
                      reader, bitmap, &alpha),
                  SPNGReadError);
    }
}

TEST(PngReaderErrors, AChunkLengthPast31BitsIsADamagedFile) {
    // The PNG standard limits a chunk to 2^31 - 1 bytes.
    const Bytes z = Deflate(UnfilteredRows(RgbRows()));
    const Bytes header = ChunkBytes(Ihdr(5, 3, 8, 2));
    // A chunk whose length field says `length`, followed by a few bytes of data.
    auto lying = [](const char* type, uint32_t length) {
        // The length field, the type's bytes and 20 bytes of zeros. That is far fewer than the
        // length claims, so only the length check can decide.
        return Concat({Be32(length), Text(type), Bytes(20, 0)});
    };
    // PngFile with no chunks gives the signature bytes alone.
    const Bytes signature(PngFile({}));
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"IHDR of 0x80000000",
         Concat({signature, Be32(0x80000000), Bytes(header.begin() + 4, header.end())})},
        {"unknown chunk of 0xFFFFFFFF", Concat({signature, lying("abCD", 0xFFFFFFFF)})},
        {"tEXt of 0x80000001", Concat({signature, header, lying("tEXt", 0x80000001)})},
        {"bKGD of 0xFFFFFFF0", Concat({signature, header, lying("bKGD", 0xFFFFFFF0)})},
        {"IDAT of 0x80000000", Concat({signature, header, lying("IDAT", 0x80000000)})},
        {"second IDAT of 0x80000000",
         Concat({signature, header, ChunkBytes({"IDAT", Bytes(z.begin(), z.begin() + 10)}),
                 lying("IDAT", 0x80000000)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadMessage(c.file), SPNGReadError);
    }
}

TEST(PngReaderErrors, APictureFarLargerThanItsDataIsRefusedBeforeTheBitmapIsMade) {
    // With the pixel cap unset, only the check of picture size against available data can refuse
    // these files.
    const ScopedEnvironment noCap("PELLORIA_MAX_PIXELS", nullptr);
    const Bytes z = Deflate(UnfilteredRows({{0, 0, 0, 0}}));
    struct Case {
        const char* name;
        std::vector<PngChunk> chunks;
    } cases[] = {
        {"26000 × 26000 RGBA (2.6 GB) from 120 bytes", {Ihdr(26000, 26000, 8, 6), {"IDAT", z}}},
        {"0x14000003 wide, one gray row", {Ihdr(0x14000003, 1, 8, 0), {"IDAT", z}}},
        // 50 MB of 1-bit rows alone would be allowed; the 400 MB mask that a palette alpha
        // table fills counts too.
        {"1-bit 20000 × 20000 with a palette alpha table",
         {Ihdr(20000, 20000, 1, 3),
          {"PLTE", {0, 0, 0, 255, 255, 255}},
          {"tRNS", {0, 128}},
          {"IDAT", z}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PngChunk> chunks = c.chunks;
        chunks.push_back(Iend());
        TZIZPNGReadStream reader;
        TBitmap bitmap, alpha;
        // The bitmap is preloaded as 1 × 1 and the alpha is left empty. Both must be unchanged
        // afterwards, which shows the refusal comes before either is resized.
        LoadBmp(bitmap, MakeBmp({.width = 1, .height = 1, .pixels = {1, 2, 3, 0}}));
        EXPECT_EQ(ReadMessage(PngFile(chunks), reader, bitmap, &alpha), SPNGReadError);
        EXPECT_EQ(bitmap.GetWidth(), 1);
        EXPECT_TRUE(alpha.GetEmpty());
    }
}

TEST(PngReaderData, APictureAtDeflatesBestRatioStillReads) {
    const ScopedEnvironment noCap("PELLORIA_MAX_PIXELS", nullptr);
    // 9000 × 9000 gray, every byte 0: 81 MB of rows, more than any file may claim without
    // data, in about 80 KB of zlib data.
    constexpr uint32_t kSide = 9000;
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, Z_BEST_COMPRESSION), Z_OK);
    // One row is a zero filter byte plus 9000 zero samples. Output is drained through a 64 KiB
    // buffer into data.
    Bytes row(kSide + 1, 0), out(1 << 16), data;
    // Runs 9001 times: 9000 rows, then a pass with no input that finishes the stream.
    for (uint32_t y = 0; y <= kSide; ++y) {
        const bool last = y == kSide;
        z.next_in = row.data();
        z.avail_in = last ? 0 : static_cast<uInt>(row.size());
        int result;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            result = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            data.insert(data.end(), out.data(), z.next_out);
        } while (z.avail_out == 0 || (last && result != Z_STREAM_END));
    }
    deflateEnd(&z);
    const Bytes file = PngFile({Ihdr(kSide, kSide, 8, 0), {"IDAT", data}, Iend()});
    // More than 1000 pixels per file byte: the reader's size-versus-data check must still allow
    // the ratio this file reaches.
    ASSERT_GT(int64_t{kSide} * kSide / static_cast<int64_t>(file.size()), 1000);
    TZIZPNGReadStream reader;
    TBitmap bitmap;
    EXPECT_EQ(ReadMessage(file, reader, bitmap), "");
    ASSERT_EQ(bitmap.GetWidth(), static_cast<int32_t>(kSide));
    EXPECT_EQ(IndexAt(bitmap, kSide - 1, kSide - 1), 0u);
}

TEST(PngReaderErrors, TheUserPixelCapRefusesLargerPictures) {
    const Bytes file = SimplePng(5, 3, 8, 2, RgbRows());
    // The picture has 5 × 3 = 15 pixels. A cap of 15 lets it through, and 14 refuses it.
    for (auto [cap, message] : {std::pair{"15", ""}, {"14", SPNGReadError}}) {
        SCOPED_TRACE(cap);
        const ScopedEnvironment limit("PELLORIA_MAX_PIXELS", cap);
        EXPECT_EQ(ReadMessage(file), message);
    }
}

TEST(PngReaderErrors, EveryPrefixAndRandomDamageEndsInAnErrorOrACleanStop) {
    const Bytes file = PngSuiteFile("basi6a08.png");
    // Every length from 0 up to one byte short of the file. The result is ignored: the test passes
    // if each read ends with an EZIZPNG or a normal return.
    for (size_t size = 0; size < file.size(); ++size) {
        TZIZPNGReadStream reader;
        TBitmap bitmap, alpha;
        ReadMessage(Bytes(file.begin(), file.begin() + static_cast<long>(size)), reader, bitmap,
                    &alpha);
    }
    // Damage behind the header (hostile headers are the fuzzer's and the size test's part).
    std::mt19937 random(11);
    for (const char* name : {"basi3p02.png", "basn0g16.png", "tbrn2c08.png", "basi4a16.png"}) {
        const Bytes original = PngSuiteFile(name);
        for (int run = 0; run < 300; ++run) {
            Bytes damaged = original;
            for (int flips = 0; flips < 3; ++flips)
                damaged[33 + random() % (damaged.size() - 33)] = static_cast<uint8_t>(random());
            TZIZPNGReadStream reader;
            TBitmap bitmap, alpha;
            ReadMessage(damaged, reader, bitmap, &alpha); // any EZIZPNG is a normal answer
        }
    }
}

// ---- the row hooks, progress and the bitmap's events ----

TEST(PngReaderHooks, PasswordHookAndRowHookSeeTheRowsInOrder) {
    // Rows filtered with Up: if the row hook's changes fed the next row's reconstruction,
    // the second row would come out wrong.
    const Bytes raw = {2, 10, 20, 30, 2, 1, 1, 1};
    const Bytes file = PngFile({Ihdr(3, 2, 8, 0),
                                {"tpNg", {'Z', 'I', 'Z', '3', 1, 0, 0, 0}},
                                {"IDAT", Deflate(raw)},
                                Iend()});
    TZIZPNGReadStream reader;
    reader.Password = "secret";
    int passwordCalls = 0;
    // Called once before the rows. The password it sets is the one the row hook then receives.
    reader.OnPassword = [&](TObject* sender, std::string& password) {
        EXPECT_EQ(sender, &reader);
        EXPECT_EQ(password, "secret");
        password = "changed";
        ++passwordCalls;
    };
    std::vector<int32_t> indices;
    reader.OnDecodeRow = [&](TObject*, uint8_t* row, int32_t count, int32_t index,
                             const std::string& password) {
        EXPECT_EQ(password, "changed");
        EXPECT_EQ(count, 3);
        // Indices arrive in order, one call per row, with count equal to the row's width in
        // samples.
        indices.push_back(index);
        for (int32_t i = 0; i < count; ++i)
            row[i] ^= 0x80;
    };
    TBitmap bitmap;
    ASSERT_EQ(ReadMessage(file, reader, bitmap), "");
    EXPECT_EQ(passwordCalls, 1);
    EXPECT_EQ(indices, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(IndexAt(bitmap, 0, 0), 10u ^ 0x80);
    // Reconstruction used the unflipped 30, so the pixel is 31 with its high bit flipped. Feeding
    // the flipped row into the Up filter would have given a different value.
    EXPECT_EQ(IndexAt(bitmap, 2, 1), 31u ^ 0x80);
}

TEST(PngReaderHooks, NoPasswordNoRowHook) {
    TZIZPNGReadStream reader;
    bool called = false;
    reader.OnDecodeRow = [&](TObject*, uint8_t*, int32_t, int32_t, const std::string&) {
        called = true;
    };
    TBitmap bitmap;
    ASSERT_EQ(ReadMessage(SimplePng(5, 3, 8, 2, RgbRows()), reader, bitmap), "");
    // Without the tpNg chunk and a password, the row hook is never called.
    EXPECT_FALSE(called);
}

TEST(PngReaderHooks, ProgressRisesToAHundredAndChangeEventsWaitForTheEnd) {
    const Bytes file = PngSuiteFile("basi2c16.png");
    TBitmap bitmap;
    std::vector<int> percents;
    std::vector<TProgressStage> stages;
    bitmap.OnProgress = [&](TObject* sender, TProgressStage stage, uint8_t percent, bool,
                            const TRect&, const std::string&) {
        EXPECT_EQ(sender, &bitmap);
        percents.push_back(percent);
        stages.push_back(stage);
    };
    int changes = 0;
    bitmap.OnChange = [&](TObject*) { ++changes; };
    TZIZPNGReadStream reader;
    ReadPng(reader, file, bitmap, nullptr);
    // No change event fired during the read. The handler is still attached afterwards, so the
    // reader restores whatever it set aside.
    EXPECT_EQ(changes, 0);
    ASSERT_TRUE(bitmap.OnChange);
    ASSERT_GT(percents.size(), 5u);
    EXPECT_EQ(percents.front(), 0);
    EXPECT_EQ(stages.front(), TProgressStage::psStarting);
    EXPECT_EQ(percents.back(), 100);
    EXPECT_EQ(stages.back(), TProgressStage::psEnding);
    // Progress never falls. It starts at 0 in the starting stage and ends at 100 in the ending
    // stage, with more than five reports in all.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
}

} // namespace
