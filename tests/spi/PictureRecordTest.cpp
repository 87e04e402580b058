// The second and third parts of GetPictureEx's record as the host reads them (the test
// plug-ins tests/spiplugins/ExtrasPlugin.c and DeepPlugin.c hand back what each case states):
// the colour fields, the ICC, EXIF and XMP blocks and the deep samples reach the bitmap and
// the PNG, every block is freed once, and a plug-in that hands a block back twice, a handle
// that is no block or deep samples that do not fit its picture give no picture.
#include "SpiTestSupport.h"
#include "TestFiles.h"

#include "platform/LocalMemory.h"
#include "png/PNG.h"
#include "spi/PictureRecord.h"
#include "spi/SPIBmp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using ByteList = std::vector<uint8_t>;

// Writes the file and loads it through the first plug-in; the failure's reason, or "" when it
// loaded.
std::string LoadThrough(TSPIBitmap& bitmap, TSPIs& spis, const std::string& path,
                        const ByteList& file) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    bitmap.InSPI = static_cast<TInSPI*>(spis.Items(0));
    try {
        bitmap.LoadFromFile(path);
    } catch (const Exception& e) {
        return e.Reason().empty() ? e.Message() : e.Reason();
    }
    return {};
}

void Put32(ByteList& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct ExtrasRecipe {
    uint32_t how = 0;
    uint32_t colour = 0;
    uint8_t codePoints[4] = {0, 0, 0, 0};
    uint8_t intent = 0;
    ByteList icc, exif;
    std::string xmp;
};

ByteList MakeExtras(const ExtrasRecipe& s) {
    ByteList out = {'X', 'T', 'R', 'A'};
    Put32(out, s.how);
    Put32(out, s.colour);
    out.insert(out.end(), s.codePoints, s.codePoints + 4);
    out.insert(out.end(), {s.intent, 0, 0, 0});
    Put32(out, static_cast<uint32_t>(s.icc.size()));
    Put32(out, static_cast<uint32_t>(s.exif.size()));
    Put32(out, static_cast<uint32_t>(s.xmp.size()));
    out.insert(out.end(), s.icc.begin(), s.icc.end());
    out.insert(out.end(), s.exif.begin(), s.exif.end());
    out.insert(out.end(), s.xmp.begin(), s.xmp.end());
    return out;
}

// A small big-endian EXIF block whose first directory holds Orientation 6 and Make.
const ByteList kExif = {'M',  'M',  0, 42, 0, 0, 0, 8, 0,   2,           // header, 2 entries
                        0x01, 0x0F, 0, 2,  0, 0, 0, 4, 'A', 'c', 'm', 0, // Make "Acm"
                        0x01, 0x12, 0, 3,  0, 0, 0, 1, 0,   6,   0,   0, // Orientation 6
                        0,    0,    0, 0};

class PictureRecord : public SpiTest {
protected:
    void SetUp() override {
        SpiTest::SetUp();
        InitializeSPIBmp();
        spis = std::make_unique<TSPIs>(nullptr);
        spis->Add(CreateSPI(TestPlugin("extras")));
        profile = ReadFile(std::string(PELLORIA_COLOUR_DATA_DIR) + "/p3.icc");
        ASSERT_FALSE(profile.empty());
    }
    void TearDown() override {
        spis.reset();
        FinalizeSPIBmp();
        SpiTest::TearDown();
    }
    // Loads the file through the extras plug-in; the failure's reason, or "" when it loaded.
    std::string Load(TSPIBitmap& bitmap, const ExtrasRecipe& recipe) {
        return LoadThrough(bitmap, *spis, dir + "/x.xtra", MakeExtras(recipe));
    }

    std::unique_ptr<TSPIs> spis;
    ByteList profile;
};

TEST_F(PictureRecord, ColourAndBlocksReachTheBitmapAndThePngAndEveryBlockIsFreed) {
    const size_t blocks = platform::LiveLocalBlockCount();
    ExtrasRecipe recipe;
    recipe.colour = SPI_COLOUR_CODE_POINTS;
    recipe.codePoints[0] = 12, recipe.codePoints[1] = 13, recipe.codePoints[2] = 6,
    recipe.codePoints[3] = 1;
    recipe.icc = profile;
    recipe.exif = kExif;
    recipe.xmp = "<x:xmpmeta><tiff:Orientation>6</tiff:Orientation></x:xmpmeta>";
    TSPIBitmap bitmap;
    ASSERT_EQ(Load(bitmap, recipe), "");
    EXPECT_EQ(platform::LiveLocalBlockCount(), blocks);
    const TPictureMetadata& m = bitmap.Metadata();
    EXPECT_EQ(m.IccProfile, profile);
    EXPECT_EQ(m.Exif, kExif);
    EXPECT_EQ(m.Xmp, recipe.xmp);
    ASSERT_TRUE(m.HasCodePoints);
    EXPECT_EQ(m.CodePoints, (TColourCodePoints{12, 13, 6, true}));
    EXPECT_FALSE(m.Srgb);

    // The PNG: cICP, the file's own profile (not one made from the code points), eXIf and
    // the XMP packet, both upright, and libpng reads it without a word.
    const WrittenPng w = WritePng(bitmap);
    EXPECT_EQ(FindChunk(w.chunks, "cICP").data, (ByteList{12, 13, 0, 1}));
    const ByteList& iccp = FindChunk(w.chunks, "iCCP").data;
    const std::string name = "P3 D65 test profile";
    ASSERT_GT(iccp.size(), name.size() + 2);
    EXPECT_EQ(std::string(iccp.begin(), iccp.begin() + static_cast<ptrdiff_t>(name.size())), name);
    EXPECT_EQ(Inflate(ByteList(iccp.begin() + static_cast<ptrdiff_t>(name.size()) + 2, iccp.end())),
              profile);
    ByteList upright = kExif;
    upright[31] = 1;
    EXPECT_EQ(FindChunk(w.chunks, "eXIf").data, upright);
    const ByteList& itxt = FindChunk(w.chunks, "iTXt").data;
    const std::string text(itxt.begin(), itxt.end());
    EXPECT_EQ(text, std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) +
                        "<x:xmpmeta><tiff:Orientation>1</tiff:Orientation></x:xmpmeta>");
    EXPECT_FALSE(HasChunk(w.chunks, "sRGB"));
}

TEST_F(PictureRecord, SrgbSaidByThePluginBecomesTheSrgbChunk) {
    ExtrasRecipe recipe;
    recipe.colour = SPI_COLOUR_SRGB;
    recipe.intent = 1;
    TSPIBitmap bitmap;
    ASSERT_EQ(Load(bitmap, recipe), "");
    EXPECT_TRUE(bitmap.Metadata().Srgb);
    const WrittenPng w = WritePng(bitmap);
    EXPECT_EQ(FindChunk(w.chunks, "sRGB").data, ByteList{1});
    EXPECT_FALSE(HasChunk(w.chunks, "iCCP"));
    EXPECT_FALSE(HasChunk(w.chunks, "cICP"));
}

TEST_F(PictureRecord, APluginThatKnowsOnlyTheFirstPartGivesThePictureAsBefore) {
    ExtrasRecipe recipe;
    recipe.how = 4;
    recipe.icc = profile;
    TSPIBitmap bitmap;
    ASSERT_EQ(Load(bitmap, recipe), "");
    EXPECT_TRUE(bitmap.Metadata().Empty());
    const WrittenPng w = WritePng(bitmap);
    EXPECT_EQ(ChunkTypes(w.chunks),
              (std::vector<std::string>{"IHDR", "tIME", "tpNg", "IDAT", "IEND"}));
}

TEST_F(PictureRecord, BlocksHandedBackTwiceOrForeignGiveNoPictureAndLeaveNoBlock) {
    const struct {
        const char* what;
        uint32_t how;
        const char* reason;
    } cases[] = {
        {"the EXIF block is the bits block", 1, "handed back one block twice"},
        {"the XMP block is the EXIF block", 2, "handed back one block twice"},
        {"a profile that is no block", 3, "handed back handles that are not blocks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t blocks = platform::LiveLocalBlockCount();
        ExtrasRecipe recipe;
        recipe.how = c.how;
        recipe.icc = profile;
        recipe.exif = kExif;
        recipe.xmp = "<x/>";
        TSPIBitmap bitmap;
        const std::string reason = Load(bitmap, recipe);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        EXPECT_EQ(platform::LiveLocalBlockCount(), blocks);
    }
}

TEST(PictureRecordTable, ListsEveryHandleOfTheRecordOnceInItsOrder) {
    // The record's handles, as the header declares them: the table must name each, or a
    // transport that goes over it would leave one behind.
    const size_t handles[] = {offsetof(SPI_PICTURE_EX, iccProfile), offsetof(SPI_PICTURE_EX, exif),
                              offsetof(SPI_PICTURE_EX, xmp), offsetof(SPI_PICTURE_EX, deepSamples)};
    ASSERT_EQ(std::size(kSPIRecordHandles), std::size(handles));
    for (size_t i = 0; i < std::size(handles); ++i)
        EXPECT_EQ(kSPIRecordHandles[i].offset, handles[i]) << kSPIRecordHandles[i].name;
    EXPECT_EQ(offsetof(SPI_PICTURE_EX, deepSamples) + sizeof(HLOCAL), sizeof(SPI_PICTURE_EX));
}

// ---- the third part: deep samples (tests/spiplugins/DeepPlugin.c) ----

struct DeepRecipe {
    uint32_t how = 0, channels = 3, bits = 12, width = 5, height = 3;
};

// A file of the deep test format: every sample a distinct value of the recipe's bits.
ByteList MakeDeepFile(const DeepRecipe& r, std::vector<uint16_t>& samples) {
    ByteList out = {'D', 'E', 'E', 'P'};
    for (const uint32_t v : {r.how, r.channels, r.bits, r.width, r.height})
        Put32(out, v);
    samples.clear();
    const uint32_t top = (1u << r.bits) - 1;
    for (uint32_t i = 0; i < r.width * r.height * r.channels; ++i) {
        samples.push_back(static_cast<uint16_t>((i * 40503u + 7) & top));
        out.push_back(static_cast<uint8_t>(samples.back()));
        out.push_back(static_cast<uint8_t>(samples.back() >> 8));
    }
    return out;
}

class DeepRecord : public SpiTest {
protected:
    void SetUp() override {
        SpiTest::SetUp();
        InitializeSPIBmp();
        spis = std::make_unique<TSPIs>(nullptr);
        spis->Add(CreateSPI(TestPlugin("deep")));
    }
    void TearDown() override {
        spis.reset();
        FinalizeSPIBmp();
        SpiTest::TearDown();
    }
    // Loads the file through the deep plug-in; the failure's reason, or "" when it loaded.
    std::string Load(TSPIBitmap& bitmap, const DeepRecipe& recipe) {
        return LoadThrough(bitmap, *spis, dir + "/x.deep", MakeDeepFile(recipe, samples));
    }

    std::unique_ptr<TSPIs> spis;
    std::vector<uint16_t> samples; // of the last file, as stored
};

TEST_F(DeepRecord, SamplesReachThePngWidenedWithTheirSignificantBitsAndEveryBlockIsFreed) {
    const struct {
        uint32_t channels, bits;
        int colorType;
    } cases[] = {{1, 16, 0}, {2, 10, 4}, {3, 12, 2}, {4, 9, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.channels << " channels of " << c.bits << " bits");
        const size_t blocks = platform::LiveLocalBlockCount();
        DeepRecipe recipe;
        recipe.channels = c.channels;
        recipe.bits = c.bits;
        TSPIBitmap bitmap;
        ASSERT_EQ(Load(bitmap, recipe), "");
        EXPECT_EQ(platform::LiveLocalBlockCount(), blocks);
        ASSERT_NE(bitmap.DeepSamples(), nullptr);
        const WrittenPng w = WritePng(bitmap);
        EXPECT_EQ(w.stored.bitDepth, 16);
        EXPECT_EQ(w.stored.colorType, c.colorType);
        ASSERT_EQ(w.stored.samples.size(), samples.size());
        for (size_t i = 0; i < samples.size(); ++i)
            ASSERT_EQ(w.stored.samples[i], WidenSample(samples[i], static_cast<int>(c.bits))) << i;
        EXPECT_EQ(FindChunk(w.chunks, "sBIT").data,
                  ByteList(c.channels, static_cast<uint8_t>(c.bits)));
    }
}

TEST_F(DeepRecord, APluginThatKnowsOnlyTheFirstTwoPartsGivesTheEightBitPicture) {
    DeepRecipe recipe;
    recipe.how = 3;
    TSPIBitmap bitmap;
    ASSERT_EQ(Load(bitmap, recipe), "");
    EXPECT_EQ(bitmap.DeepSamples(), nullptr);
    const WrittenPng w = WritePng(bitmap);
    EXPECT_EQ(w.stored.bitDepth, 8);
    EXPECT_FALSE(HasChunk(w.chunks, "sBIT"));
}

TEST_F(DeepRecord, SamplesThatDoNotDescribeThePictureGiveNoPictureAndLeaveNoBlock) {
    const struct {
        const char* what;
        DeepRecipe recipe;
        const char* reason;
    } cases[] = {
        {"a sample short", {1}, "deep samples that do not fill their picture (5x3 pixels)"},
        {"the block is the bits block", {2}, "handed back one block twice"},
        {"fields without a block", {4}, "deep samples that do not fill their picture"},
        {"8 bits", {0, 3, 8}, "deep samples of 8 bits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t blocks = platform::LiveLocalBlockCount();
        TSPIBitmap bitmap;
        const std::string reason = Load(bitmap, c.recipe);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        EXPECT_EQ(platform::LiveLocalBlockCount(), blocks);
    }
}

} // namespace
