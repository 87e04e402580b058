// The second part of GetPictureEx's record as the host reads it (the test plug-in
// tests/spiplugins/ExtrasPlugin.c hands back what each case states): the colour fields and
// the ICC, EXIF and XMP blocks reach the bitmap and the PNG, every block is freed once, and
// a plug-in that hands a block back twice, or a handle that is no block, gives no picture.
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
        const std::string path = dir + "/x.xtra";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(MakeExtras(recipe).data()),
                   static_cast<std::streamsize>(MakeExtras(recipe).size()));
        bitmap.InSPI = static_cast<TInSPI*>(spis->Items(0));
        try {
            bitmap.LoadFromFile(path);
        } catch (const Exception& e) {
            return e.Reason().empty() ? e.Message() : e.Reason();
        }
        return {};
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
    // The record's handles are the fields from iccProfile to its end: the table must name
    // each, or a transport that goes over it would leave one behind.
    size_t expected = offsetof(SPI_PICTURE_EX, iccProfile);
    for (const TSPIRecordHandle& handle : kSPIRecordHandles) {
        EXPECT_EQ(handle.offset, expected) << handle.name;
        expected += sizeof(HLOCAL);
    }
    EXPECT_EQ(expected, sizeof(SPI_PICTURE_EX));
}

} // namespace
