// The optimized save against the plain one: over a table of picture kinds, libpng must read
// the optimized file without a single complaint and find the same RGBA in every pixel, every
// chunk that is not the layout's own must come through unchanged and in order, the
// background and significant bits must say the same, and the file may not grow. Files made
// by hand are in PngOptimizeFilesTest.cpp; the joining of deflate pieces is checked here on
// its own.
#include "EncoderSupport.h"
#include "LibpngReference.h"

#include "image/ByteOrder.h"
#include "png/DeflateJoin.h"
#include "png/PNG.h"
#include "png/PngOptimizer.h"
#include "png/TrialDeflater.h"
#include "png/ZlibTrial.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

namespace {

// Saves with or without the optimizer. TimeStampNow is turned off before both saves, so the time
// settings are the same for the two files being compared.
std::vector<uint8_t> Save(TPNGImage& png, bool optimize) {
    png.Optimize = optimize;
    png.TimeStampNow = false;
    TMemoryStream stream;
    png.SaveToStream(stream);
    return Bytes(stream);
}

// The chunks that describe the pixels' encoding, which the optimizer writes anew.
const std::set<std::string> kLayoutChunks = {"IHDR", "PLTE", "tRNS", "IDAT", "bKGD", "sBIT"};

// Keeps every chunk that is not in kLayoutChunks, in file order.
std::vector<Chunk> OtherChunks(const std::vector<Chunk>& chunks) {
    std::vector<Chunk> out;
    for (const Chunk& c : chunks)
        if (!kLayoutChunks.count(c.type)) out.push_back(c);
    return out;
}

// bKGD as 8-bit red, green, blue, whatever the layout.
std::array<int, 3> Background(const std::vector<Chunk>& chunks) {
    const Chunk& ihdr = FindChunk(chunks, "IHDR");
    const Chunk& bkgd = FindChunk(chunks, "bKGD");
    const int depth = ihdr.data[8], type = ihdr.data[9];
    if (type == 3) {
        const Chunk& plte = FindChunk(chunks, "PLTE");
        const size_t i = bkgd.data.at(0);
        return {plte.data.at(3 * i), plte.data.at(3 * i + 1), plte.data.at(3 * i + 2)};
    }
    if (type == 0 || type == 4) {
        const int g = LoadBe16(bkgd.data.data()) * 255 / ((1 << depth) - 1);
        return {g, g, g};
    }
    return {LoadBe16(bkgd.data.data()), LoadBe16(bkgd.data.data() + 2),
            LoadBe16(bkgd.data.data() + 4)};
}

// sBIT as red, green, blue (gray in all three) and alpha, 0 when it has none.
std::array<int, 4> SignificantBits(const std::vector<Chunk>& chunks) {
    // sBIT's length follows the colour type: one byte for gray, two for gray with alpha, three for
    // palette or RGB and four for RGBA. The alpha slot stays 0 without alpha.
    const int type = FindChunk(chunks, "IHDR").data[9];
    const auto& d = FindChunk(chunks, "sBIT").data;
    if (type == 0 || type == 4) return {d.at(0), d.at(0), d.at(0), type == 4 ? d.at(1) : 0};
    return {d.at(0), d.at(1), d.at(2), type == 6 ? d.at(3) : 0};
}

// The two files show the same thing in different layouts.
void ExpectSamePicture(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& optimized) {
    ReferenceImage reference;
    std::string error;
    ASSERT_TRUE(DecodeStrict(optimized, reference, error)) << error;
    uint32_t w1, h1, w2, h2;
    std::vector<uint8_t> rgba1, rgba2;
    ASSERT_TRUE(DecodeRgbaWithLibpng(plain, w1, h1, rgba1, error)) << error;
    ASSERT_TRUE(DecodeRgbaWithLibpng(optimized, w2, h2, rgba2, error)) << error;
    ASSERT_EQ(w1, w2);
    ASSERT_EQ(h1, h2);
    // i/4 is the pixel index: % w1 gives x and / w1 gives y, so i = 4*(2*w1 + 3) reports pixel
    // 3,2.
    for (size_t i = 0; i < rgba1.size(); i += 4)
        ASSERT_TRUE(std::equal(rgba1.begin() + i, rgba1.begin() + i + 4, rgba2.begin() + i))
            << "pixel " << i / 4 % w1 << "," << i / 4 / w1;

    const auto a = ParseChunks(plain), b = ParseChunks(optimized);
    const auto otherA = OtherChunks(a), otherB = OtherChunks(b);
    ASSERT_EQ(ChunkTypes(otherA), ChunkTypes(otherB));
    for (size_t i = 0; i < otherA.size(); ++i)
        EXPECT_EQ(otherA[i].data, otherB[i].data) << otherA[i].type;
    EXPECT_EQ(FindChunk(a, "IHDR").data[12], FindChunk(b, "IHDR").data[12]) << "interlace";
    ASSERT_EQ(HasChunk(a, "bKGD"), HasChunk(b, "bKGD"));
    if (HasChunk(a, "bKGD")) {
        EXPECT_EQ(Background(a), Background(b));
    }
    ASSERT_EQ(HasChunk(a, "sBIT"), HasChunk(b, "sBIT"));
    if (HasChunk(a, "sBIT")) {
        const auto sa = SignificantBits(a), sb = SignificantBits(b);
        EXPECT_TRUE(std::equal(sa.begin(), sa.begin() + 3, sb.begin()));
        // Alpha bits are compared only when the optimized file keeps an alpha count; after alpha
        // is dropped its slot reads 0.
        if (sb[3] != 0) {
            EXPECT_EQ(sa[3], sb[3]);
        }
    }
    EXPECT_LE(optimized.size(), plain.size());
}

// Packs red into the lowest byte, green into the next and blue into the third, so Rgb(1, 2, 3) is
// 0x030201.
TColor Rgb(int r, int g, int b) {
    return static_cast<TColor>(r | g << 8 | b << 16);
}

// Gives levels grays step apart: 16 at step 17 end exactly at 255, and 256 at step 1 cover every
// 8-bit gray.
std::vector<TColor> GrayRamp(int levels, int step) {
    std::vector<TColor> p;
    for (int i = 0; i < levels; ++i)
        p.push_back(Rgb(i * step, i * step, i * step));
    return p;
}

// Row-major: rows[y][x] holds f(x, y), so the outer size is height and each row has width entries.
std::vector<std::vector<int>> Indices(int width, int height,
                                      const std::function<int(int, int)>& f) {
    std::vector<std::vector<int>> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rows[static_cast<size_t>(y)].push_back(f(x, y));
    return rows;
}

std::vector<std::vector<TColor>> Colours(int width, int height,
                                         const std::function<TColor(int, int)>& f) {
    std::vector<std::vector<TColor>> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rows[static_cast<size_t>(y)].push_back(f(x, y));
    return rows;
}

// The mask (255 fully transparent) from a function of the pixel.
void SetMask(TPNGImage& png, int width, int height, const std::function<int(int, int)>& f) {
    // The mask is filled one byte per pixel from f. UseAlpha is then switched on, so saves include
    // the mask.
    TBitmap& mask = *png.AlphaBitmap();
    MakeMask(mask, width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = mask.GetScanline(y);
        for (int x = 0; x < width; ++x)
            row[x] = static_cast<uint8_t>(f(x, y));
    }
    png.UseAlpha = true;
}

// A picture setup for the table. colorType and bitDepth are what the optimized IHDR must state; -1
// leaves that value unchecked.
struct Kind {
    const char* name;
    std::function<void(TPNGImage&)> make;
    int colorType = -1; // what the optimized file must have; -1 any
    int bitDepth = -1;
};

// Lets gtest print a parameter by its name, so a failure shows which kind it came from.
std::ostream& operator<<(std::ostream& out, const Kind& k) {
    return out << k.name;
}

const std::vector<Kind>& Kinds() {
    static const std::vector<Kind> kinds = {
        {"photo-like RGB keeps RGB",
         [](TPNGImage& p) { MakePicture(*p.Image(), Source::Rgb24, 67, 41); }, 2, 8},
        {"gray ramp palette becomes gray",
         [](TPNGImage& p) {
             MakeIndexed(*p.Image(), 8, GrayRamp(256, 1),
                         Indices(64, 32, [](int x, int y) { return (x * 3 + y * 5) % 256; }));
         },
         0, 8},
        {"sixteen grays become 4-bit gray",
         [](TPNGImage& p) {
             MakeIndexed(*p.Image(), 8, GrayRamp(16, 17),
                         Indices(40, 30, [](int x, int y) { return (x + y) % 16; }));
         },
         0, 4},
        {"black and white becomes 1-bit",
         [](TPNGImage& p) {
             // Entry 2 is never used, so black and white alone fit 1 bit; the colour type is left
             // open.
             MakeIndexed(*p.Image(), 8, {Rgb(0, 0, 0), Rgb(255, 255, 255), Rgb(9, 9, 9)},
                         Indices(33, 17, [](int x, int y) { return (x / 3 + y) % 2; }));
         },
         -1, 1},
        {"two colours of 256 become a 1-bit palette",
         [](TPNGImage& p) {
             // Only indices 7 and 200 appear, so two of the 256 entries are enough for a 1-bit
             // palette.
             MakeIndexed(*p.Image(), 8, PicturePalette(256),
                         Indices(50, 20, [](int x, int y) { return (x ^ y) & 1 ? 200 : 7; }));
         },
         3, 1},
        {"RGB of a few colours becomes a palette",
         [](TPNGImage& p) {
             const TColor c[5] = {Rgb(200, 10, 10), Rgb(10, 200, 10), Rgb(10, 10, 200),
                                  Rgb(1, 2, 3), Rgb(250, 240, 230)};
             // Five colours need 3 bits, and the next PNG palette depth is 4, hence the expected
             // 4-bit palette.
             MakeRgb(*p.Image(), Colours(45, 23, [&](int x, int y) { return c[(x / 4 + y) % 5]; }));
         },
         3, 4},
        {"4-bit palette, interlaced",
         [](TPNGImage& p) {
             MakePicture(*p.Image(), Source::Index4, 29, 19);
             p.Interlaced = true;
         }},
        {"1-bit palette", [](TPNGImage& p) { MakePicture(*p.Image(), Source::Index1, 37, 11); }},
        {"RGB, interlaced",
         [](TPNGImage& p) {
             MakePicture(*p.Image(), Source::Rgb24, 23, 17);
             p.Interlaced = true;
         },
         2, 8},
        {"alpha all opaque is dropped",
         [](TPNGImage& p) {
             MakePicture(*p.Image(), Source::Rgb24, 31, 20);
             SetMask(p, 31, 20, [](int, int) { return 0; });
         },
         2, 8},
        {"alpha of one clear colour becomes tRNS",
         [](TPNGImage& p) {
             // Many colours, and where the mask is clear always the one colour no opaque
             // pixel has.
             auto clear = [](int x, int y) { return (x + 2 * y) % 7 == 0; };
             MakeRgb(*p.Image(), Colours(40, 30, [&](int x, int y) {
                 return clear(x, y) ? Rgb(1, 254, 3) : PictureColor(x, y);
             }));
             SetMask(p, 40, 30, [&](int x, int y) { return clear(x, y) ? 255 : 0; });
         },
         2, 8},
        {"alpha of a clear colour that opaque pixels also have stays alpha",
         [](TPNGImage& p) {
             MakeRgb(*p.Image(), Colours(40, 30, [](int x, int y) { return PictureColor(x, y); }));
             SetMask(p, 40, 30, [](int x, int) { return x < 20 ? 255 : 0; });
         },
         6, 8},
        {"varied alpha keeps its alpha",
         [](TPNGImage& p) {
             MakePicture(*p.Image(), Source::Rgb24, 35, 22);
             SetMask(p, 35, 22, [](int x, int y) { return (x * 7 + y * 3) % 256; });
         },
         6, 8},
        {"varied alpha over few colours becomes a palette with tRNS",
         [](TPNGImage& p) {
             MakeRgb(*p.Image(), Colours(64, 64, [](int x, int y) {
                 return (x * x + y) % 2 ? Rgb(255, 0, 0) : Rgb(0, 0, 255);
             }));
             // Alpha takes the 16 values 0, 16, ..., 240 over two colours, so at most 32 colour
             // and alpha pairs need palette entries.
             SetMask(p, 64, 64, [](int x, int y) { return (x * 7 + y * y * 3) % 16 * 16; });
         },
         3, -1},
        {"gray with alpha becomes gray and alpha",
         [](TPNGImage& p) {
             MakeRgb(*p.Image(), Colours(64, 20, [](int x, int y) {
                 // Red, green and blue are equal and reach at most 63*4 + 2 = 254, so every pixel
                 // is gray.
                 return Rgb(x * 4 + y % 3, x * 4 + y % 3, x * 4 + y % 3);
             }));
             SetMask(p, 64, 20, [](int x, int y) { return (x + y) * 3 % 256; });
         },
         4, 8},
        {"a palette's clear entry whose colour also stands opaque stays apart",
         [](TPNGImage& p) {
             // As a GIF's: entry 2 is entry 0's colour, transparent.
             MakeIndexed(*p.Image(), 8, {Rgb(10, 20, 30), Rgb(200, 100, 0), Rgb(10, 20, 30)},
                         Indices(64, 48, [](int x, int y) { return (x * x + y) % 3; }));
             // Entries 0 and 2 share a colour, but only entry 2 is clear. Keeping them apart needs
             // three entries, which is the expected 2-bit palette.
             p.PaletteAlpha = {255, 255, 0};
         },
         3, 2},
        {"transparent colour of an RGB picture",
         [](TPNGImage& p) {
             MakePicture(*p.Image(), Source::Rgb24, 30, 18);
             p.TransparentColor = PictureColor(3, 4);
         }},
        {"background, gamma, comment, chromaticities, pHYs",
         [](TPNGImage& p) {
             MakeIndexed(*p.Image(), 8, GrayRamp(256, 1),
                         Indices(30, 10, [](int x, int y) { return x * 8 + y; }));
             p.BackgroundColor = Rgb(3, 3, 3);
             p.Gamma = 0.45455;
             p.Comment = "kept as it was";
             p.Chromaticities = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
             p.PixelUnit = 1;
             p.PixelsPerUnitX = 2835;
             p.PixelsPerUnitY = 2835;
         },
         0, 8},
        {"background outside a palette of few colours gets an entry",
         [](TPNGImage& p) {
             const TColor c[3] = {Rgb(200, 10, 10), Rgb(10, 200, 10), Rgb(10, 10, 200)};
             MakeRgb(*p.Image(),
                     Colours(64, 64, [&](int x, int y) { return c[(x * x + y * y) % 3]; }));
             // This colour is none of the three used, so the palette needs a fourth entry for bKGD
             // and still fits 2 bits.
             p.BackgroundColor = Rgb(90, 91, 92);
         },
         3, 2},
        {"16-bit 5-6-5 keeps its significant bits",
         [](TPNGImage& p) { MakePicture(*p.Image(), Source::Rgb16, 26, 14); }},
        {"gray option",
         [](TPNGImage& p) {
             MakePicture(*p.Image(), Source::Rgb24, 27, 13);
             p.Grayscale = true;
         }},
    };
    return kinds;
}

// Runs the test below once for each entry in Kinds.
class OptimizeKinds : public ::testing::TestWithParam<Kind> {};

TEST_P(OptimizeKinds, SamePixelsAndChunksNoLargerFile) {
    // Each pass builds a new image, so the settings made by make start from defaults on both one
    // and two threads.
    for (const int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        TPNGImage png;
        png.Parallel.Threads = threads;
        GetParam().make(png);
        const std::vector<uint8_t> plain = Save(png, false);
        const std::vector<uint8_t> optimized = Save(png, true);
        ExpectSamePicture(plain, optimized);
        const std::vector<Chunk> chunks = ParseChunks(optimized);
        const Chunk& ihdr = FindChunk(chunks, "IHDR");
        if (GetParam().colorType >= 0) {
            EXPECT_EQ(ihdr.data[9], GetParam().colorType);
        }
        if (GetParam().bitDepth >= 0) {
            EXPECT_EQ(ihdr.data[8], GetParam().bitDepth);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, OptimizeKinds, ::testing::ValuesIn(Kinds()));

TEST(PngOptimize, LargePictureJoinedFromPiecesOnThreads) {
    // Enough rows for the kept stream to be written in pieces on two threads.
    TPNGImage png;
    png.Parallel.Threads = 2;
    MakePicture(*png.Image(), Source::Rgb24, 700, 600);
    const std::vector<uint8_t> plain = Save(png, false);
    ExpectSamePicture(plain, Save(png, true));
}

TEST(PngOptimize, RowHookKeepsTheLayout) {
    // Rows a hook changed are not pixels: their layout must stay what the hook worked on.
    TPNGImage png;
    MakeIndexed(*png.Image(), 8, GrayRamp(256, 1),
                Indices(20, 10, [](int x, int y) { return x + y; }));
    png.Password = "secret";
    // The hook alters every byte of each row, so the optimizer must keep the same IHDR and PLTE,
    // and libpng must still read matching pixels from both files.
    png.OnEncodeRow = [](TObject*, uint8_t* row, int32_t length, int32_t, const std::string&) {
        for (int32_t i = 0; i < length; ++i)
            row[i] ^= 0x5A;
    };
    const std::vector<uint8_t> plain = Save(png, false);
    const std::vector<uint8_t> optimized = Save(png, true);
    const auto a = ParseChunks(plain), b = ParseChunks(optimized);
    EXPECT_EQ(FindChunk(a, "IHDR").data, FindChunk(b, "IHDR").data);
    EXPECT_EQ(FindChunk(a, "PLTE").data, FindChunk(b, "PLTE").data);
    ExpectSamePicture(plain, optimized);
}

// Gray rows of faint noise over a slow ramp, as scanned paper has: matches found in them cost
// more than they save, and literal streams beat every matching coder.
std::vector<std::vector<int>> PaperNoise(int width, int height) {
    // The fixed seed makes the noise repeatable. grain is the sum of two values in 0..2 minus 2,
    // so it lies in -2..2. The base rises from 150 by less than 60 across a row, so x = width/2
    // gives 180 plus grain.
    std::mt19937 random(11);
    return Indices(width, height, [&](int x, int) {
        const int grain = static_cast<int>(random() % 3 + random() % 3) - 2;
        return 150 + x * 60 / width + grain;
    });
}

TEST(PngOptimize, NoisyRowsAreCodedAsLiterals) {
    struct Case {
        int width, height, threads;
    };
    // Written whole, on one thread or beside a second trial; and large enough for the choice
    // to be made on sampled rows, with two threads and with one.
    for (const Case c :
         {Case{200, 150, 1}, Case{200, 150, 2}, Case{1100, 1000, 2}, Case{1100, 1000, 1}}) {
        SCOPED_TRACE(std::to_string(c.width) + " wide, threads " + std::to_string(c.threads));
        TPNGImage png;
        MakeIndexed(*png.Image(), 8, GrayRamp(256, 1), PaperNoise(c.width, c.height));
        const std::vector<uint8_t> plain = Save(png, false);
        OptimizeSettings settings;
        settings.Parallel.Threads = c.threads;
        // The optimizer reads the plain file directly, with the thread count from the case;
        // result.Choice names the coding it picked.
        const OptimizeResult result = OptimizePng(plain.data(), plain.size(), settings);
        EXPECT_NE(result.Choice.find("literals"), std::string::npos) << result.Choice;
        ExpectSamePicture(plain, result.Png);
    }
}

// ---- literal streams ----

TEST(LiteralStreams, CountedAsWrittenAndInflatedToTheData) {
    // The values lie in 128..134, and with 300000 of them the count must run through its buffer
    // many times.
    std::mt19937 random(3);
    std::vector<uint8_t> grain(300000); // coded, far more than the counting buffer
    for (uint8_t& b : grain)
        b = static_cast<uint8_t>(128 + random() % 7);
    std::vector<uint8_t> runs(100000);
    // Runs of 700 equal bytes cycle through 0, 1 and 2.
    for (size_t i = 0; i < runs.size(); ++i)
        runs[i] = static_cast<uint8_t>(i / 700 % 3);
    for (const std::vector<uint8_t>& data :
         {grain, runs, std::vector<uint8_t>{9}, std::vector<uint8_t>{}}) {
        SCOPED_TRACE(data.size());
        // ChooseLiterals gives the coded size and a memory level, and SIZE_MAX would mean no
        // choice. LiteralStream at that level must give exactly that size. Raw inflate (window
        // bits -15, no zlib header) must then reach the stream's end with no bytes left over and
        // return the data.
        const LiteralChoice choice = ChooseLiterals(data.data(), data.size());
        ASSERT_NE(choice.Size, SIZE_MAX);
        const std::vector<uint8_t> raw =
            LiteralStream(data.data(), data.size(), choice.MemoryLevel);
        EXPECT_EQ(raw.size(), choice.Size);
        const Inflated back = InflateStream(raw, -15);
        EXPECT_TRUE(back.ended);
        EXPECT_EQ(back.rest, 0u);
        EXPECT_EQ(back.bytes, data);
    }
}

// ---- joined deflate pieces ----

TEST(DeflateJoin, PiecesJoinedInflateToTheWhole) {
    std::mt19937 random(7);
    std::vector<uint8_t> noise(70000);
    for (uint8_t& b : noise)
        b = static_cast<uint8_t>(random());
    std::vector<uint8_t> runs(50000);
    for (size_t i = 0; i < runs.size(); ++i)
        runs[i] = static_cast<uint8_t>(i / 300 % 5);
    // Pieces that end in every kind of block: stored (noise), Huffman-coded, tiny, empty.
    using Data = std::vector<uint8_t>;
    // In the third set, pieces of one, two and zero bytes sit among the others; the last set
    // starts with 300000 equal bytes, then an empty piece.
    const std::vector<std::vector<Data>> sets = {
        {runs, noise, runs},
        {noise, noise},
        {{1}, {2, 2}, {}, {3, 3, 3}, runs},
        {Data(300000, 0x41), {}, noise},
    };
    for (const auto& pieces : sets) {
        Data joined, whole;
        TrialDeflater deflater;
        for (size_t i = 0; i < pieces.size(); ++i) {
            std::vector<uint8_t> raw = deflater.BestStream(pieces[i].data(), pieces[i].size());
            ASSERT_FALSE(raw.empty());
            // Each piece except the last must have its final block reopened by OpenDeflateEnd, so
            // the joined stream runs on into the next piece; the last keeps its end.
            if (i + 1 < pieces.size()) {
                ASSERT_TRUE(OpenDeflateEnd(raw));
            }
            joined.insert(joined.end(), raw.begin(), raw.end());
            whole.insert(whole.end(), pieces[i].begin(), pieces[i].end());
        }
        const Inflated back = InflateStream(joined, -15);
        EXPECT_TRUE(back.ended);
        EXPECT_EQ(back.rest, 0u);
        EXPECT_EQ(back.bytes, whole);
    }
}

// A stream cut by one byte, one with an extra byte, and an empty one are each refused and left
// byte for byte as they were.
TEST(DeflateJoin, RefusesWhatIsNotOneWholeStream) {
    TrialDeflater deflater;
    const std::vector<uint8_t> data(1000, 7);
    const std::vector<uint8_t> raw = deflater.BestStream(data.data(), data.size());
    std::vector<uint8_t> cut(raw.begin(), raw.end() - 1), longer = raw, empty;
    longer.push_back(0);
    for (auto* bad : {&cut, &longer, &empty}) {
        const std::vector<uint8_t> before = *bad;
        EXPECT_FALSE(OpenDeflateEnd(*bad));
        EXPECT_EQ(*bad, before);
    }
}

} // namespace
