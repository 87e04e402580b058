// Scanline packing: the Adam7 passes that exist for small images, the rows progress counts,
// the channel widening and gray levels, the alpha inversion, the 1-bit gray flip and the
// pixel swap of every variant.
#include "png/ScanlinePacker.h"
#include "png/SwapToRgb.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> PassesWithPixels(int width, int height) {
    std::vector<int> passes;
    for (int p = 0; p < Adam7Passes; ++p)
        if (Adam7Pass(p, width, height).HasPixels()) passes.push_back(p);
    return passes;
}

TEST(ScanlinePacker, Adam7PassesOfSmallImages) {
    EXPECT_EQ(PassesWithPixels(1, 1), (std::vector<int>{0}));
    EXPECT_EQ(PassesWithPixels(4, 4), (std::vector<int>{0, 3, 4, 5, 6}));
    EXPECT_EQ(PassesWithPixels(1, 8), (std::vector<int>{0, 2, 4, 6}));
    EXPECT_EQ(PassesWithPixels(8, 8), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));

    const PassGeometry p5 = Adam7Pass(5, 33, 7); // odd columns of even rows
    EXPECT_EQ(p5.PassWidth, 16);
    EXPECT_EQ(p5.PassHeight, 4);
    EXPECT_EQ(p5.ImageRow(3), 6);
    EXPECT_EQ(p5.StartColumn, 1);
    EXPECT_EQ(p5.ColumnStep, 2);

    EXPECT_EQ(PassRowsByHeight(false, 7), 7);
    EXPECT_EQ(PassRowsByHeight(true, 1), 4); // passes 0, 1, 3 and 5 count one row each by height
    EXPECT_EQ(PassRowsByHeight(true, 8), 1 + 1 + 1 + 2 + 2 + 4 + 4);
    // The reader counts only the rows the data holds: a pass without columns has none.
    EXPECT_EQ(PassRowsWithPixels(false, 1, 7), 7);
    EXPECT_EQ(PassRowsWithPixels(true, 1, 1), 1);
    EXPECT_EQ(PassRowsWithPixels(true, 1, 8), 1 + 1 + 2 + 4); // passes 0, 2, 4 and 6
    EXPECT_EQ(PassRowsWithPixels(true, 8, 8), PassRowsByHeight(true, 8));
}

struct Pixel {
    PixelSource source;
    std::vector<uint8_t> bytes;
    bool gray;
    std::vector<uint8_t> expected;
    const char* what;
};

TEST(ScanlinePacker, ChannelsAreWidenedReorderedAndGrayed) {
    const Pixel cases[] = {
        {PixelSource::Rgb565, {0xFF, 0xFF}, false, {255, 255, 255}, "16-bit white"},
        {PixelSource::Rgb565,
         {0x41, 0x08},
         false,
         {8, 8, 8},
         "16-bit 0x0841: red 1, green 2, blue 1"},
        {PixelSource::Rgb555, {0xFF, 0x7F}, false, {255, 255, 255}, "15-bit white"},
        {PixelSource::Rgb555, {0x00, 0x7C}, false, {255, 0, 0}, "15-bit red"},
        {PixelSource::Bgr24, {0x10, 0x20, 0x30}, false, {0x30, 0x20, 0x10}, "24-bit order"},
        {PixelSource::Bgr24, {0x10, 0x20, 0x30}, true, {35}, "24-bit gray"},
        {PixelSource::Bgrx32, {0x10, 0x20, 0x30, 0x99}, false, {0x30, 0x20, 0x10}, "32-bit"},
    };
    for (const Pixel& c : cases) {
        ScanlinePacker packer;
        packer.Source = c.source;
        packer.IsGray = c.gray;
        std::vector<uint8_t> out(8, 0xEE);
        packer.PackRow(c.bytes.data(), nullptr, out.data(), PassGeometry{1, 1});
        out.resize(c.expected.size());
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

TEST(ScanlinePacker, AlphaIsTheMaskInverted) {
    ScanlinePacker packer;
    packer.Source = PixelSource::Bgr24;
    packer.HasAlpha = true;
    const uint8_t row[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const uint8_t mask[3] = {0, 255, 100};
    uint8_t out[12] = {};
    packer.PackRow(row, mask, out, PassGeometry{3, 1});
    EXPECT_EQ(std::vector<uint8_t>(out, out + 12),
              (std::vector<uint8_t>{3, 2, 1, 255, 6, 5, 4, 0, 9, 8, 7, 155}));

    // Interlaced: pass 1 takes column 4 of every eighth row, mask byte 4 with it.
    uint8_t wide[3 * 9] = {};
    uint8_t wideMask[9] = {};
    wide[12] = 0x33;
    wideMask[4] = 10;
    packer.PackRow(wide, wideMask, out, Adam7Pass(1, 9, 1));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0, 0, 0x33, 245}));
}

TEST(ScanlinePacker, OneBitGrayMakesTheLighterEntryOne) {
    ScanlinePacker packer;
    packer.Source = PixelSource::Index1;
    packer.SourceBits = 1;
    packer.IsGray = true;
    packer.SourceStride = 4;
    const uint8_t row[4] = {0b1010'0000, 0, 0, 0};
    uint8_t out[4];

    const TRGBQuad whiteBlack[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    packer.BuildGrayMap(whiteBlack, 2);
    packer.PackRow(row, nullptr, out, WholeImagePass(3, 1));
    EXPECT_EQ(out[0], 0b0101'1111); // black pixels (index 1) become 0

    const TRGBQuad blackWhite[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    packer.BuildGrayMap(blackWhite, 2);
    packer.PackRow(row, nullptr, out, WholeImagePass(3, 1));
    EXPECT_EQ(out[0], 0b1010'0000);

    // Interlaced rows pack only the pass's pixels, zero bits after them.
    packer.IsGray = false;
    const uint8_t wide[4] = {0b1111'1111, 0b1000'0000, 0, 0};
    packer.PackRow(wide, nullptr, out, Adam7Pass(0, 9, 1)); // columns 0 and 8
    EXPECT_EQ(out[0], 0b1100'0000);
}

TEST(ScanlinePacker, FourBitGrayMapsEachNibble) {
    ScanlinePacker packer;
    packer.Source = PixelSource::Index4;
    packer.SourceBits = 4;
    packer.IsGray = true;
    packer.SourceStride = 4;
    TRGBQuad palette[16] = {};
    for (int i = 0; i < 16; ++i)
        palette[i] = {0, 0, static_cast<uint8_t>(255 - i * 17), 0};
    packer.BuildGrayMap(palette, 16); // red only: Y = red × 77 / 256
    const uint8_t row[4] = {0x0F, 0x30, 0, 0};
    uint8_t out[4];
    packer.PackRow(row, nullptr, out, WholeImagePass(3, 1));
    EXPECT_EQ(out[0], (255 * 77 / 256 / 16) << 4 | (0 * 77 / 256 / 16));
    EXPECT_EQ(out[1] >> 4, (255 - 3 * 17) * 77 / 256 / 16);

    // Without palette entries the levels are the indices themselves.
    packer.BuildGrayMap(nullptr, 0);
    packer.PackRow(row, nullptr, out, WholeImagePass(3, 1));
    EXPECT_EQ(out[0], 0x0F);
}

} // namespace

namespace {

TEST(ScanlinePacker, WholeColourRowsOfEveryLengthAreReordered) {
    // Every row length from 1 pixel up, so that each length of the tail after the wide
    // steps is met, for both 3- and 4-byte pixels: through the packer, which takes the
    // processor's best swap, and through every swap variant the processor runs, each of
    // which must leave the bytes after the row as they were.
    for (PixelSource source : {PixelSource::Bgr24, PixelSource::Bgrx32}) {
        const int bytes = source == PixelSource::Bgr24 ? 3 : 4;
        for (int32_t width = 1; width <= 24; ++width) {
            std::vector<uint8_t> row(static_cast<size_t>(width * bytes + 3) / 4 * 4);
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = static_cast<uint8_t>(i * 29 + 5);
            std::vector<uint8_t> expected;
            for (int32_t x = 0; x < width; ++x)
                expected.insert(expected.end(),
                                {row[x * bytes + 2], row[x * bytes + 1], row[x * bytes]});
            ScanlinePacker packer;
            packer.Source = source;
            std::vector<uint8_t> out(static_cast<size_t>(width * 3 + 3) / 4 * 4, 0xEE);
            packer.PackRow(row.data(), nullptr, out.data(), WholeImagePass(width, 1));
            ASSERT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 3 * width), expected)
                << bytes << "-byte pixels, width " << width;
            // Exactly the row's pixels, so that the sanitizer build sees any read past them.
            const std::vector<uint8_t> pixels(row.begin(), row.begin() + width * bytes);
            for (const auto& swap : SwapToRgbVariants()) {
                std::vector<uint8_t> swapped(3 * static_cast<size_t>(width) + 16, 0xEE);
                swap.Run(pixels.data(), swapped.data(), width, bytes);
                expected.resize(swapped.size(), 0xEE);
                ASSERT_EQ(swapped, expected)
                    << swap.Name << ", " << bytes << "-byte pixels, width " << width;
                expected.resize(3 * static_cast<size_t>(width));
            }
        }
    }
}

} // namespace
