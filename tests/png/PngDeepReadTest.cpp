// 16-bit PNGs read by our reader keep their samples: the bitmap carries them as deep samples
// beside its 8-bit rows, so that saving the picture again writes exactly the file's samples,
// with its significant bits and the 16-bit colours of its tRNS and bKGD; asked for 8 bits the
// save gives what the 8-bit rows alone give.
#include "DecoderSupport.h"
#include "LibpngReference.h"

#include "image/Streams.h"
#include "png/PNG.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

Bytes SaveBytes(TPNGImage& png) {
    TMemoryStream stream;
    png.SaveToStream(stream);
    const auto* data = stream.Memory();
    return Bytes(data, data + stream.GetSize());
}

void LoadBytes(TPNGImage& png, const Bytes& file) {
    TMemoryStream stream;
    stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    stream.SetPosition(0);
    png.LoadFromStream(stream);
}

// The first chunk's data of that type, empty when the file has none.
Bytes ChunkData(const Bytes& file, const std::string& type) {
    for (size_t at = 8; at + 12 <= file.size();) {
        const size_t length = size_t{file[at]} << 24 | size_t{file[at + 1]} << 16 |
                              size_t{file[at + 2]} << 8 | file[at + 3];
        if (at + 12 + length > file.size()) break;
        if (std::string(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                        file.begin() + static_cast<std::ptrdiff_t>(at + 8)) == type)
            return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                         file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        at += 12 + length;
    }
    return {};
}

// Every 16-bit file of the PngSuite: gray, gray and alpha, RGB, RGBA, plain and interlaced,
// with sBIT, tRNS colour keys and bKGD.
TEST(PngDeepRead, SixteenBitFilesSaveAgainWithExactlyTheirSamples) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(PngSuiteDir())) {
        const std::string name = entry.path().filename().string();
        if (name[0] == 'x' || entry.path().extension() != ".png") continue;
        const Bytes source = PngSuiteFile(name);
        ReferenceImage ref;
        std::string error;
        ASSERT_TRUE(DecodeWithLibpng(source, ref, error)) << name << ": " << error;
        if (ref.bitDepth != 16) continue;
        SCOPED_TRACE(name);
        ++files;

        TPNGImage png;
        LoadBytes(png, source);
        const TDeepSamples* deep = png.Image()->DeepSamples();
        ASSERT_NE(deep, nullptr);
        EXPECT_EQ(deep->Channels, ref.channels);
        EXPECT_TRUE(deep->Samples == ref.samples);

        const Bytes saved = SaveBytes(png);
        ReferenceImage again;
        ASSERT_TRUE(DecodeStrict(saved, again, error)) << error;
        EXPECT_EQ(again.bitDepth, 16);
        EXPECT_EQ(again.colorType, ref.colorType);
        EXPECT_TRUE(again.samples == ref.samples);
        EXPECT_EQ(again.hasTransparentColor, ref.hasTransparentColor);
        EXPECT_EQ(again.transparentColor, ref.transparentColor);
        EXPECT_EQ(ChunkData(saved, "bKGD"), ChunkData(source, "bKGD"));
        // sBIT as the file gives it, or every bit significant.
        std::vector<uint8_t> bits = ChunkData(source, "sBIT");
        if (bits.empty()) bits.assign(static_cast<size_t>(ref.channels), 16);
        EXPECT_EQ(ChunkData(saved, "sBIT"), bits);

        // Eight bits: exactly the file the 8-bit rows give without the deep samples, which
        // libpng reads without a complaint.
        png.EightBit = true;
        const Bytes eight = SaveBytes(png);
        ASSERT_TRUE(DecodeStrict(eight, again, error)) << error;
        EXPECT_EQ(again.bitDepth, 8);
        TPNGImage rows;
        rows.Assign(&png);
        rows.UseAlpha = png.UseAlpha;
        rows.Image()->SetDeepSamples(nullptr);
        rows.EightBit = false;
        EXPECT_EQ(SaveBytes(rows), eight);
    }
    EXPECT_GE(files, 30);
}

// A colour key names one 16-bit colour: the pixel beside it with the same top bytes stays
// opaque once the picture is saved again; so does the background keep its low bytes.
TEST(PngDeepRead, AColourKeyStaysExactlyTheFilesKey) {
    const std::vector<Bytes> rows = {Concat({Be16(0x1234), Be16(0x5678), Be16(0x9ABC),
                                             Be16(0x1200), Be16(0x5600), Be16(0x9A00)})};
    const Bytes key = Concat({Be16(0x1234), Be16(0x5678), Be16(0x9ABC)});
    const Bytes background = Concat({Be16(0x0102), Be16(0x0304), Be16(0x0506)});
    const Bytes source = SimplePng(2, 1, 16, 2, rows, {{"tRNS", key}, {"bKGD", background}});
    TPNGImage png;
    LoadBytes(png, source);
    const Bytes saved = SaveBytes(png);
    EXPECT_EQ(ChunkData(saved, "tRNS"), key);
    EXPECT_EQ(ChunkData(saved, "bKGD"), background);
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    std::string error;
    ASSERT_TRUE(DecodeRgbaWithLibpng(saved, width, height, rgba, error)) << error;
    ASSERT_EQ(rgba.size(), 8u);
    EXPECT_EQ(rgba[3], 0);   // the key's own pixel
    EXPECT_EQ(rgba[7], 255); // same top bytes, another colour

    // A transparent colour the caller chose instead is written as before, widened.
    png.Image()->SetTransparentColor(RGB(0x12, 0x56, 0x9B));
    EXPECT_EQ(ChunkData(SaveBytes(png), "tRNS"),
              Concat({Be16(0x1212), Be16(0x5656), Be16(0x9B9B)}));
}

// A gray picture's sBIT counts as the other colour types' does: its gray bits stand for
// red, green and blue, its alpha bits for alpha, and they reach a 16-bit save.
TEST(PngDeepRead, AGrayPicturesSignificantBitsAreRead) {
    struct Case {
        uint8_t depth, colorType;
        Bytes sbit;
        uint32_t expected;
    } cases[] = {
        {8, 0, {5}, 0x050505},
        {8, 4, {5, 7}, 0x07050505},
        {16, 0, {12}, 0x0C0C0C},
        {16, 4, {10, 3}, 0x030A0A0A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.depth} * 10 + c.colorType);
        const size_t samples = (c.colorType == 4 ? 2u : 1u) * 3 * c.depth / 8;
        const Bytes source =
            SimplePng(3, 1, c.depth, c.colorType, {Bytes(samples, 0x80)}, {{"sBIT", c.sbit}});
        TBitmap bitmap, alpha;
        TZIZPNGReadStream reader;
        ReadPng(reader, source, bitmap, &alpha);
        EXPECT_EQ(reader.SignificantBits, c.expected);
        if (c.depth != 16) {
            EXPECT_EQ(bitmap.DeepSamples(), nullptr);
            continue;
        }
        TPNGImage png;
        LoadBytes(png, source);
        EXPECT_EQ(ChunkData(SaveBytes(png), "sBIT"), c.sbit);
    }
}

// Deep samples come only with every row: a file cut inside its image data is read as far as
// it goes into the 8-bit rows alone; so is a read that was told not to keep them.
TEST(PngDeepRead, NoDeepSamplesWithoutEveryRowOrWhenNotWanted) {
    std::vector<Bytes> rows;
    for (int y = 0; y < 64; ++y) {
        Bytes row;
        for (int x = 0; x < 64; ++x)
            row = Concat({row, Be16(static_cast<uint16_t>(x * 977 + y * 131))});
        rows.push_back(row);
    }
    const Bytes whole = SimplePng(64, 64, 16, 0, rows);
    {
        TBitmap bitmap;
        TZIZPNGReadStream reader;
        ReadPng(reader, whole, bitmap, nullptr);
        EXPECT_NE(bitmap.DeepSamples(), nullptr);
    }
    {
        TBitmap bitmap;
        TZIZPNGReadStream reader;
        reader.KeepDeepSamples = false;
        ReadPng(reader, whole, bitmap, nullptr);
        EXPECT_EQ(bitmap.DeepSamples(), nullptr);
        EXPECT_EQ(bitmap.GetWidth(), 64);
    }
    TBitmap bitmap;
    TZIZPNGReadStream reader;
    try {
        ReadPng(reader, Bytes(whole.begin(), whole.begin() + whole.size() / 2), bitmap, nullptr);
    } catch (const EZIZPNG&) {
    }
    EXPECT_EQ(bitmap.DeepSamples(), nullptr);
}

} // namespace
