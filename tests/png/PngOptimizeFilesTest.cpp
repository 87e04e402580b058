// The PNG optimizer on files made by hand: what it does with chunks it does not know, with
// colour chunks that tie a picture to its kind, with 16-bit samples and with broken input.
// Each file is a 4×2 palette picture of four grays, which the optimizer turns into a 2-bit
// gray picture when nothing stands in the way.
#include "LibpngReference.h"
#include "PngBuilder.h"

#include "image/ByteOrder.h"
#include "png/PNGTypes.h"
#include "png/PngOptimizer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Builds a 4×2, 8-bit palette PNG with the extra chunks between IHDR and PLTE. Its four entries
// are the grays 0, 85, 170 and 255, and each row uses every index once, so the picture fits 2-bit
// gray exactly.
Bytes GrayPalettePng(const std::vector<PngChunk>& extra) {
    std::vector<PngChunk> chunks = {Ihdr(4, 2, 8, 3)};
    chunks.insert(chunks.end(), extra.begin(), extra.end());
    chunks.push_back({"PLTE", {0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}});
    chunks.push_back({"IDAT", Deflate(UnfilteredRows({{0, 1, 2, 3}, {3, 2, 1, 0}}))});
    chunks.push_back(Iend());
    return PngFile(chunks);
}

// Optimizes on two threads, the one setting every test here uses.
OptimizeResult Optimize(const Bytes& file) {
    OptimizeSettings settings;
    settings.Parallel.Threads = 2;
    return OptimizePng(file.data(), file.size(), settings);
}

// The chunks in order, whole (type, data and CRC), without those of the layout, which the
// optimizer writes anew.
std::vector<std::string> OtherChunks(const Bytes& file) {
    std::vector<std::string> chunks;
    // Starts after the 8-byte signature. Each chunk takes 12 bytes for length, type and CRC plus
    // its data, so a 3-byte chunk at 33 ends at 48. A cut-off last chunk is clipped to the file's
    // end, and the walk stops when fewer than 12 bytes remain.
    for (size_t at = 8; at + 12 <= file.size();) {
        const size_t end = at + 12 + LoadBe32(file.data() + at);
        const std::string type(file.begin() + static_cast<ptrdiff_t>(at + 4),
                               file.begin() + static_cast<ptrdiff_t>(at + 8));
        if (type != "IHDR" && type != "PLTE" && type != "tRNS" && type != "IDAT")
            chunks.emplace_back(file.begin() + static_cast<ptrdiff_t>(at + 4),
                                file.begin() + static_cast<ptrdiff_t>(std::min(end, file.size())));
        at = end;
    }
    return chunks;
}

// Both files must decode with libpng to the same width, height and RGBA bytes.
void ExpectSamePixels(const Bytes& a, const Bytes& b) {
    uint32_t w1, h1, w2, h2;
    std::vector<uint8_t> rgba1, rgba2;
    std::string error;
    ASSERT_TRUE(DecodeRgbaWithLibpng(a, w1, h1, rgba1, error)) << error;
    ASSERT_TRUE(DecodeRgbaWithLibpng(b, w2, h2, rgba2, error)) << error;
    EXPECT_EQ(w1, w2);
    EXPECT_EQ(h1, h2);
    EXPECT_EQ(rgba1, rgba2);
}

// Each case puts chunks before PLTE, then checks the colour type the optimizer picks, that every
// chunk outside the layout comes through whole and in order, and that the pixels match.
TEST(PngOptimizeFiles, ChunksAndWhatTheyAllow) {
    struct Case {
        const char* name;
        std::vector<PngChunk> extra;
        int colorType; // of the result
    };
    const std::vector<Case> cases = {
        {"nothing in the way", {}, 0},
        {"a chunk safe to copy is carried, the layout changes", {{"prVt", {1, 2, 3}}}, 0},
        {"a chunk tied to the image data keeps the layout", {{"prVT", {1, 2, 3}}}, 3},
        {"a suggested palette keeps the layout", {{"sPLT", Concat({Text("p"), {0, 8}})}}, 3},
        {"a colour profile keeps a colour picture colour",
         {{"iCCP", Concat({Text("c"), {0, 0}, Deflate({1, 2})})}},
         3},
        {"gamma and sRGB allow gray", {{"gAMA", Be32(45455)}, {"sRGB", {0}}}, 0},
        {"code points keep a colour picture colour", {{"cICP", {1, 13, 0, 1}}}, 3},
        {"EXIF and XMP are carried, the layout changes",
         {{"eXIf", Concat({Text("MM"), {0, 42, 0, 0, 0, 8, 0, 0}})},
          {"iTXt", Concat({Text("XML:com.adobe.xmp"), {0, 0, 0, 0, 0}, Text("<x:xmpmeta/>")})}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes input = GrayPalettePng(c.extra);
        const OptimizeResult result = Optimize(input);
        // Offset 25 is IHDR's colour-type byte: 8 signature bytes, 8 bytes for IHDR's length and
        // type, then 9 into its data, past width, height and bit depth.
        EXPECT_EQ(result.Png.at(8 + 8 + 9), c.colorType) << result.Choice;
        EXPECT_EQ(OtherChunks(input), OtherChunks(result.Png));
        ExpectSamePixels(input, result.Png);
    }
}

// A 3×2 16-bit gray input must stay 16-bit after optimizing, with the same samples libpng reads
// from the input.
TEST(PngOptimizeFiles, SixteenBitSamplesKeepTheirLayout) {
    const Bytes input =
        PngFile({Ihdr(3, 2, 16, 0),
                 {"IDAT", Deflate(UnfilteredRows({{0, 1, 2, 3, 255, 255}, {1, 0, 3, 2, 0, 0}}))},
                 Iend()});
    const OptimizeResult result = Optimize(input);
    ReferenceImage a, b;
    std::string error;
    ASSERT_TRUE(DecodeStrict(result.Png, b, error)) << error;
    ASSERT_TRUE(DecodeWithLibpng(input, a, error)) << error;
    EXPECT_EQ(b.bitDepth, 16);
    EXPECT_EQ(a.samples, b.samples);
}

// Each input must raise EZIZPNG: three bytes that are not a PNG, a file with its 12-byte IEND cut
// off, a one-entry palette with one of two rows, and a pixel row whose filter byte is 9, beyond
// the five PNG filter types.
TEST(PngOptimizeFiles, BrokenInputIsAFailedWrite) {
    const Bytes good = GrayPalettePng({});
    const Bytes noEnd(good.begin(), good.end() - 12);
    const Bytes shortData = PngFile({Ihdr(4, 2, 8, 3),
                                     {"PLTE", {0, 0, 0}},
                                     {"IDAT", Deflate(UnfilteredRows({{0, 0, 0, 0}}))},
                                     Iend()});
    const Bytes badFilter = PngFile({Ihdr(1, 1, 8, 0), {"IDAT", Deflate({9, 0})}, Iend()});
    for (const Bytes& input : {Bytes{1, 2, 3}, noEnd, shortData, badFilter})
        EXPECT_THROW(Optimize(input), EZIZPNG);
}

} // namespace
