// The frames a plug-in hands over (GetFrameInfo, GetFrame), as the host takes them: every
// frame with its place and timing into the bitmap's animation; a frame the host cannot take
// (outside the canvas, blocks handed back wrong, a failure) ends the animation there with
// the reason, and every block of every call is freed either way; a canvas that is not the
// picture's leaves the frames out; pages are only counted. All of it whether the plug-in runs
// in this process or in the decoder process.
#include "SpiTestSupport.h"
#include "TestFiles.h"

#include "platform/LocalMemory.h"
#include "spi/PluginCall.h"
#include "spi/SPIBmp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ByteList = std::vector<uint8_t>;

// One frame of the test format: where it lies on the canvas, its size, a mode word that picks what
// the plug-in does with it, and a red value the frame's first pixel is checked against; by the
// cases below, mode 1 is a failed read and mode 2 one block handed back as both header and pixels.
struct FrameRecipe {
    int32_t left = 0, top = 0, width = 1, height = 1;
    uint32_t how = 0; // as FramesPlugin.c says
    uint8_t red = 0;
};

// The whole file: a 4x3 canvas by default, whose frames must lie within it; a nonzero widerBy
// gives a canvas that is not the picture's.
struct FramesRecipe {
    uint32_t width = 4, height = 3;
    uint32_t widerBy = 0;
    uint32_t flags = 0;
    std::vector<FrameRecipe> frames;
};

// Little-endian, as the plug-in reads it: 0x01020304 becomes 04 03 02 01.
void Put32(ByteList& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Lays out "FRMS", five header words (width, height, widerBy, frame count, flags), then 24 bytes
// per frame, so three frames make 24 + 72 = 96 bytes.
ByteList MakeFrames(const FramesRecipe& r) {
    ByteList out = {'F', 'R', 'M', 'S'};
    for (uint32_t v : {r.width, r.height, r.widerBy, static_cast<uint32_t>(r.frames.size()),
                       r.flags})
        Put32(out, v);
    for (const FrameRecipe& f : r.frames) {
        // Signed places go through as two's complement, so a left of -1 is written FF FF FF FF.
        for (int32_t v : {f.left, f.top, f.width, f.height})
            Put32(out, static_cast<uint32_t>(v));
        Put32(out, f.how);
        // The red value is padded to a full four-byte word.
        out.insert(out.end(), {f.red, 0, 0, 0});
    }
    return out;
}

// The bool parameter runs every test with the plug-in in this process (false) and in the decoder
// process (true).
class Frames : public SpiTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        SpiTest::SetUp();
        SetPluginsApart(GetParam());
        InitializeSPIBmp();
        spis = std::make_unique<TSPIs>(nullptr);
        spis->Add(CreateSPI(TestPlugin("frames")));
    }
    void TearDown() override {
        spis.reset();
        FinalizeSPIBmp();
        // Reset so that a later suite starts with plug-ins in this process, whichever way this one
        // ran.
        SetPluginsApart(false);
        SpiTest::TearDown();
    }
    // Writes to the same path each time, so one bitmap can be loaded again with a new recipe.
    void Load(TSPIBitmap& bitmap, const FramesRecipe& recipe) {
        const std::string path = dir + "/x.frms";
        WriteFile(path, MakeFrames(recipe));
        bitmap.InSPI = static_cast<TInSPI*>(spis->Items(0));
        bitmap.LoadFromFile(path);
    }
    std::unique_ptr<TSPIs> spis;
};

TEST_P(Frames, EveryFrameWithItsPlaceAndTimingReachesTheAnimation) {
    // Counted before the load: the same count after shows each block every call handed over was
    // freed.
    const size_t blocks = platform::LiveLocalBlockCount();
    FramesRecipe recipe;
    // The first frame covers the whole 4x3 canvas; the second, at (1,2) and 3x1, reaches exactly
    // the right and bottom edges.
    recipe.frames = {{0, 0, 4, 3, 0, 10}, {1, 2, 3, 1, 3, 20}, {3, 0, 1, 3, 0, 30}};
    TSPIBitmap bitmap;
    Load(bitmap, recipe);
    EXPECT_EQ(platform::LiveLocalBlockCount(), blocks);
    ASSERT_NE(bitmap.Animation(), nullptr);
    const TAnimation& a = *bitmap.Animation();
    EXPECT_EQ(a.Held, 3u);
    EXPECT_EQ(a.Shortfall, "");
    ASSERT_EQ(a.Frames.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const FrameRecipe& f = recipe.frames[i];
        EXPECT_EQ(a.Frames[i].Left, f.left);
        EXPECT_EQ(a.Frames[i].Top, f.top);
        EXPECT_EQ(a.Frames[i].Picture->GetWidth(), f.width);
        EXPECT_EQ(a.Frames[i].Picture->GetHeight(), f.height);
        EXPECT_EQ(a.Frames[i].Picture->GetPixelColor(0, 0), static_cast<TColor>(f.red));
        // The delays of 1, 2 and 3 tenths come from the plug-in, not from the recipe's red values.
        EXPECT_EQ(a.Frames[i].DelayNumerator, i + 1);
        EXPECT_EQ(a.Frames[i].DelayDenominator, 10u);
        EXPECT_EQ(a.Frames[i].Dispose, TFrameDispose::Background);
        EXPECT_EQ(a.Frames[i].Blend, TFrameBlend::Source);
    }
}

TEST_P(Frames, AFrameTheHostCannotTakeEndsTheAnimationThereAndLeavesNoBlock) {
    const struct {
        const char* what;
        FrameRecipe bad;
        const char* reason;
    } cases[] = {
        {"past the canvas's right edge", {2, 0, 3, 1}, "frame 3 lies outside the canvas"},
        {"at a negative place", {-1, 0, 1, 1}, "frame 3 lies outside the canvas"},
        {"a failure", {0, 0, 1, 1, 1}, "frame 3 could not be read: the data is broken"},
        {"one block as both", {0, 0, 1, 1, 2},
         "frame 3 was not read: the plug-in handed back one block as both header and pixels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t blocks = platform::LiveLocalBlockCount();
        FramesRecipe recipe;
        // The bad frame is third of four, so two frames are kept and the fourth, though sound, is
        // never taken.
        recipe.frames = {{0, 0, 4, 3}, {1, 1, 2, 2}, c.bad, {0, 0, 1, 1}};
        TSPIBitmap bitmap;
        Load(bitmap, recipe);
        EXPECT_EQ(platform::LiveLocalBlockCount(), blocks);
        ASSERT_NE(bitmap.Animation(), nullptr);
        EXPECT_EQ(bitmap.Animation()->Frames.size(), 2u);
        EXPECT_NE(bitmap.Animation()->Shortfall.find("ends after frame 2 of 4"), std::string::npos)
            << bitmap.Animation()->Shortfall;
        EXPECT_NE(bitmap.Animation()->Shortfall.find(c.reason), std::string::npos)
            << bitmap.Animation()->Shortfall;
    }
}

TEST_P(Frames, OneFrameReadOrACanvasNotThePicturesGivesThePictureAlone) {
    FramesRecipe first;
    // The second frame fails, so only the picture's own frame is read: not animated, with the
    // reason kept.
    first.frames = {{0, 0, 4, 3}, {0, 0, 1, 1, 1}};
    TSPIBitmap bitmap;
    Load(bitmap, first);
    ASSERT_NE(bitmap.Animation(), nullptr);
    EXPECT_FALSE(bitmap.Animation()->Animated());
    EXPECT_NE(bitmap.Animation()->Shortfall, "");

    FramesRecipe wider;
    wider.widerBy = 1;
    wider.frames = {{0, 0, 4, 3}, {0, 0, 1, 1}};
    Load(bitmap, wider);
    ASSERT_NE(bitmap.Animation(), nullptr);
    EXPECT_TRUE(bitmap.Animation()->Frames.empty());
    EXPECT_NE(bitmap.Animation()->Shortfall.find("not the picture's"), std::string::npos);

    FramesRecipe pages;
    pages.flags = SPI_FRAMES_PAGES;
    // With the pages flag all three frames are counted in Held, yet none is kept.
    pages.frames = {{0, 0, 4, 3}, {0, 0, 1, 1}, {0, 0, 1, 1}};
    Load(bitmap, pages);
    ASSERT_NE(bitmap.Animation(), nullptr);
    EXPECT_TRUE(bitmap.Animation()->Pages);
    EXPECT_EQ(bitmap.Animation()->Held, 3u);
    EXPECT_TRUE(bitmap.Animation()->Frames.empty());

    FramesRecipe single;
    single.frames = {{0, 0, 4, 3}};
    Load(bitmap, single);
    // A file of one frame gives no animation at all, not an empty one.
    EXPECT_EQ(bitmap.Animation(), nullptr);
}

// PluginPlaceName names each instance after where the plug-in runs.
INSTANTIATE_TEST_SUITE_P(, Frames, ::testing::Bool(), PluginPlaceName);

} // namespace
