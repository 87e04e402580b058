// TPNGImage loading: from files, through the format registry, from streams and form data,
// with the file's metadata taken into the object's settings and the alpha mask filled.
#include "DecoderSupport.h"
#include "TestBmp.h"
#include "image/GraphicRegistry.h"
#include "image/Streams.h"
#include "png/PNG.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Writes the bytes and rewinds to position 0 so that a load reads from the start, and returns the
// same stream so the call can be passed straight to a load.
TMemoryStream& StreamOf(TMemoryStream& stream, const Bytes& bytes) {
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
    return stream;
}

// The extension is looked up in upper case and must still resolve to TPNGImage. Create gives a
// plain TObject, which is cast to TGraphic before it is loaded.
TEST(PngImageLoad, LoadsAFileThroughTheRegistryByExtension) {
    RegisterPNGFormat();
    const TGraphicClass cls = TPicture::FindGraphicClassByExtension(".PNG");
    ASSERT_EQ(cls, &TPNGImage::ClassInfo);
    std::unique_ptr<TObject> object(cls->Create());
    auto* graphic = dynamic_cast<TGraphic*>(object.get());
    ASSERT_NE(graphic, nullptr);
    graphic->LoadFromFile(PngSuiteDir() + "/basn3p08.png");
    EXPECT_EQ(graphic->GetWidth(), 32);
    EXPECT_EQ(graphic->GetHeight(), 32);
    UnregisterPNGFormat();
}

// Two loads into one object. The second, a plain gray file, must replace what the first left
// behind: alpha, interlacing and the mask.
TEST(PngImageLoad, TakesTheFilesMetadataAndAlphaMask) {
    TPNGImage png;
    png.LoadFromFile(PngSuiteDir() + "/basi6a08.png");
    EXPECT_TRUE(png.UseAlpha);
    EXPECT_TRUE(png.Interlaced);
    EXPECT_FALSE(png.Grayscale);
    EXPECT_EQ(png.SourceBitCount, 24);
    EXPECT_EQ(png.Comment, "");
    const TBitmap& alpha = *png.AlphaBitmap();
    ASSERT_EQ(alpha.GetWidth(), 32);
    ASSERT_EQ(alpha.GetPixelFormat(), TPixelFormat::pf8bit);
    // basi6a08: the top row runs from fully transparent on the left to opaque on the right.
    EXPECT_EQ(AlphaAt(alpha, 0, 0), 255);
    EXPECT_EQ(AlphaAt(alpha, 31, 0), 0);

    // A 1x1 8-bit gray file carrying one of each metadata chunk. gAMA 100000 reads as Gamma 1.0,
    // and the bKGD gray 200 (0xC8) becomes 0xC8C8C8. The tEXt Comment keyword is followed by a NUL
    // and then its text.
    const Bytes file = SimplePng(
        1, 1, 8, 0, {{9}},
        {{"gAMA", Be32(100000)},
         {"cHRM", Concat({Be32(1), Be32(2), Be32(3), Be32(4), Be32(5), Be32(6), Be32(7), Be32(8)})},
         {"sBIT", {5, 5, 5}}, // gray's one byte, for red, green and blue
         {"pHYs", Concat({Be32(2835), Be32(2835), Bytes{1}})},
         {"tIME", Concat({Be16(1999), Bytes{12, 31, 23, 59, 58}})},
         {"tEXt", Text(std::string("Comment\0hello", 13))},
         {"bKGD", Be16(200)}});
    TMemoryStream stream;
    // Once the load is done, the stream stands at the end of the file, so every chunk through to
    // the last has been consumed.
    png.LoadFromStream(StreamOf(stream, file));
    EXPECT_FALSE(png.UseAlpha);
    EXPECT_FALSE(png.Interlaced);
    EXPECT_TRUE(png.Grayscale);
    EXPECT_EQ(png.SourceBitCount, 8);
    EXPECT_EQ(png.SignificantBits, (PngSignificantBits{5, 5, 5, 0}));
    EXPECT_DOUBLE_EQ(png.Gamma, 1.0);
    EXPECT_EQ(png.Chromaticities[7], 8u);
    EXPECT_EQ(png.PixelUnit, 1);
    EXPECT_EQ(png.PixelsPerUnitX, 2835);
    EXPECT_EQ(int{png.TimeStamp.Year}, 1999);
    EXPECT_EQ(png.TimeStamp.Second, 58);
    EXPECT_EQ(png.Comment, "hello\r\n");
    EXPECT_EQ(png.BackgroundColor, 0xC8C8C8);
    // The file has no tRNS, so it has no transparent colour; -1 stands for none.
    EXPECT_EQ(png.TransparentColor, -1);
    EXPECT_TRUE(png.AlphaBitmap()->GetEmpty()); // the old mask is gone
    EXPECT_EQ(stream.GetPosition(), static_cast<int64_t>(file.size()));
}

// A file's simple transparency sets the bitmap's Transparent flag and a TransparentColor. It does
// not set an alpha mask.
TEST(PngImageLoad, SimpleTransparencyReachesTheObject) {
    TPNGImage png;
    png.LoadFromFile(PngSuiteDir() + "/tbbn3p08.png");
    EXPECT_FALSE(png.UseAlpha);
    EXPECT_TRUE(png.Image()->GetTransparent());
    EXPECT_NE(png.TransparentColor, -1);
}

// The first load shows that the file is interlaced. ReadData, the form data path, leaves
// Interlaced at its default instead, drops the external bitmap, loads into Image and fires
// OnChange.
TEST(PngImageLoad, FormDataLeavesInterlacedAsItWas) {
    const Bytes file = PngSuiteFile("basi0g08.png");
    TPNGImage png;
    TMemoryStream first;
    png.LoadFromStream(StreamOf(first, file));
    EXPECT_TRUE(png.Interlaced);

    TPNGImage fromForm;
    int changes = 0;
    fromForm.OnChange = [&](TObject*) { ++changes; };
    TBitmap other;
    fromForm.SetExternalBitmap(&other);
    TMemoryStream second;
    fromForm.ReadData(StreamOf(second, file));
    EXPECT_FALSE(fromForm.Interlaced);
    EXPECT_EQ(fromForm.ExternalBitmap(), nullptr);
    EXPECT_TRUE(other.GetEmpty()); // read into Image, not the former external bitmap
    EXPECT_EQ(fromForm.GetWidth(), 32);
    EXPECT_GT(changes, 0);
}

// While an external bitmap is set, the load fills that bitmap and Image stays empty.
TEST(PngImageLoad, ExternalBitmapReceivesTheLoad) {
    TBitmap target;
    TPNGImage png;
    png.SetExternalBitmap(&target);
    png.LoadFromFile(PngSuiteDir() + "/basn2c08.png");
    EXPECT_EQ(target.GetWidth(), 32);
    EXPECT_TRUE(png.Image()->GetEmpty());
}

// OnProgress is lent to the bitmap only while it reads. It must be cleared again even when the
// read throws, here on three bytes that are no PNG at all.
TEST(PngImageLoad, ProgressIsLentToTheBitmapForTheReadOnly) {
    TPNGImage png;
    int calls = 0;
    png.OnProgress = [&](TObject*, TProgressStage, uint8_t, bool, const TRect&,
                         const std::string&) { ++calls; };
    png.LoadFromFile(PngSuiteDir() + "/basn2c08.png");
    EXPECT_GT(calls, 2);
    EXPECT_FALSE(png.Image()->OnProgress);

    TMemoryStream bad;
    EXPECT_THROW(png.LoadFromStream(StreamOf(bad, {1, 2, 3})), EZIZPNG);
    EXPECT_FALSE(png.Image()->OnProgress);
}

// The file's colour type is rejected, and that error must come out as the reader's own message.
TEST(PngImageLoad, ReaderFailuresPassOn) {
    TPNGImage png;
    TMemoryStream stream;
    try {
        png.LoadFromStream(StreamOf(stream, PngSuiteFile("xc1n0g08.png")));
        FAIL() << "no error";
    } catch (const EZIZPNG& e) {
        EXPECT_STREQ(e.what(), SPNGColorType);
    }
}

// A gray image with alpha must save as colour type 4 and load back with the same alpha and
// indices.
TEST(PngImageLoad, ALoadedAlphaImageSavesWithItsAlphaAgain) {
    TPNGImage png;
    png.LoadFromFile(PngSuiteDir() + "/basn4a08.png"); // gray with alpha
    ASSERT_TRUE(png.UseAlpha);
    ASSERT_TRUE(png.Grayscale);
    TMemoryStream saved;
    png.SaveToStream(saved);
    const Bytes bytes(saved.Memory(), saved.Memory() + saved.GetSize());
    ASSERT_GT(bytes.size(), 26u);
    // Offset 25 is IHDR's colour type byte: 8 signature bytes, then the chunk's 4 length and 4
    // type bytes, then 4 for width, 4 for height and 1 for bit depth.
    EXPECT_EQ(bytes[25], 4); // IHDR colour type: gray with alpha

    TPNGImage again;
    TMemoryStream stream;
    again.LoadFromStream(StreamOf(stream, bytes));
    ASSERT_TRUE(again.UseAlpha);
    // The check samples a grid of every fifth row and every third column. It does not compare
    // every pixel.
    for (int32_t y = 0; y < 32; y += 5)
        for (int32_t x = 0; x < 32; x += 3) {
            EXPECT_EQ(AlphaAt(*again.AlphaBitmap(), x, y), AlphaAt(*png.AlphaBitmap(), x, y));
            EXPECT_EQ(IndexAt(*again.Image(), x, y), IndexAt(*png.Image(), x, y));
        }
}

} // namespace
