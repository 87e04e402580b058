// Animated GIFs through our GIF plug-in, the plug-in host and the PNG writer: every frame of
// the animated PNG, composed as its rules say (the test support's composer over libpng),
// must equal the frame that giflib's decode composes by the GIF rules (transparent index
// drawn as nothing, disposal to the background as transparent, disposal to the previous
// picture), with its delay and the loop count as browsers read it. Then the memory rule over
// all frames together, and /1's first frame only.
#include "ApngComposer.h"
#include "PluginTestSupport.h"
#include "TestFiles.h"

#include "app/Driver.h"
#include "platform/Paths.h"
#include "png/PNG.h"
#include "spi/PluginCall.h"
#include "spi/SPIBmp.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

// One frame of a test GIF. The default pixel is x + 2y, reduced modulo the palette size at writing
// time. For example, x 3 and y 2 give 7, which with a four-colour table becomes index 3.
struct GifFrame {
    int left = 0, top = 0, width = 1, height = 1;
    std::vector<GifColorType> local; // empty: the global table
    // NO_TRANSPARENT_COLOR writes a control block with no transparent index, so every pixel is
    // drawn.
    int transparent = NO_TRANSPARENT_COLOR;
    int disposal = DISPOSAL_UNSPECIFIED;
    int delay = 0; // hundredths
    std::function<int(int x, int y)> pixel = [](int x, int y) { return x + 2 * y; };
};

struct GifAnimation {
    int width = 0, height = 0;
    std::vector<GifColorType> global;
    // A value is written as a NETSCAPE2.0 application block; the cases expect the animated PNG's
    // play count to follow from it.
    std::optional<int> loops; // the looping block's count; none: no block
    std::vector<GifFrame> frames;
};

// Entries are cast to bytes, so they wrap modulo 256. For i 3 and seed 1 that gives red 124, green
// 294 → 38, and blue 198. Each seed gives a different table, so a frame's local palette differs
// from the global one.
std::vector<GifColorType> Colours(int count, int seed) {
    std::vector<GifColorType> colors(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        colors[static_cast<size_t>(i)] = {static_cast<GifByteType>(i * 41 + seed),
                                          static_cast<GifByteType>(i * 97 + 3 * seed),
                                          static_cast<GifByteType>(250 - i * 17 - seed)};
    return colors;
}

// Writes the screen, then the looping block if any, then for each frame its control block,
// descriptor and rows, in that order. EGifSetGifVersion(true) makes the file a GIF89a so the
// extensions are allowed.
void WriteAnimatedGif(const std::string& path, const GifAnimation& a) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    ASSERT_NE(gif, nullptr) << error;
    EGifSetGifVersion(gif, true);
    ColorMapObject* global =
        GifMakeMapObject(static_cast<int>(a.global.size()), a.global.data());
    ASSERT_EQ(EGifPutScreenDesc(gif, a.width, a.height, 8, 0, global), GIF_OK);
    if (a.loops) {
        static const GifByteType kName[] = "NETSCAPE2.0";
        // The looping sub-block is id 1 followed by the count low byte first; loops 2 gives {1, 2,
        // 0}.
        const GifByteType count[3] = {1, static_cast<GifByteType>(*a.loops & 0xFF),
                                      static_cast<GifByteType>(*a.loops >> 8)};
        ASSERT_EQ(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE), GIF_OK);
        ASSERT_EQ(EGifPutExtensionBlock(gif, 11, kName), GIF_OK);
        ASSERT_EQ(EGifPutExtensionBlock(gif, 3, count), GIF_OK);
        ASSERT_EQ(EGifPutExtensionTrailer(gif), GIF_OK);
    }
    for (const GifFrame& f : a.frames) {
        GraphicsControlBlock control{};
        control.DisposalMode = f.disposal;
        control.DelayTime = f.delay;
        control.TransparentColor = f.transparent;
        GifByteType block[4];
        // The control block is converted to its extension bytes, and the returned size is what
        // EGifPutExtension writes.
        const size_t size = EGifGCBToExtension(&control, block);
        ASSERT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(size), block),
                  GIF_OK);
        ColorMapObject* local =
            f.local.empty() ? nullptr
                            : GifMakeMapObject(static_cast<int>(f.local.size()), f.local.data());
        // false: rows are not interlaced, so EGifPutLine receives them top to bottom.
        ASSERT_EQ(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, local), GIF_OK);
        // Indices are reduced by the size of the table the frame actually uses. A two-colour local
        // table therefore only sees 0 and 1.
        const int count = static_cast<int>((f.local.empty() ? a.global : f.local).size());
        std::vector<GifPixelType> line(static_cast<size_t>(f.width));
        for (int y = 0; y < f.height; ++y) {
            for (int x = 0; x < f.width; ++x)
                line[static_cast<size_t>(x)] = static_cast<GifPixelType>(f.pixel(x, y) % count);
            ASSERT_EQ(EGifPutLine(gif, line.data(), f.width), GIF_OK);
        }
        GifFreeMapObject(local);
    }
    ASSERT_EQ(EGifCloseFile(gif, &error), GIF_OK);
    GifFreeMapObject(global);
}

// giflib's decode composed by the GIF rules: the canvas as each frame shows it, RGBA.
std::vector<std::vector<uint8_t>> ComposeWithGiflib(const std::string& path) {
    // The canvas starts as all-zero RGBA, meaning fully transparent. Each frame is drawn clipped
    // to the screen and recorded, and only then disposed, so disposal shows up in the next frame.
    // A frame placed at left 11 on a ten-wide screen draws nothing. One at left 7 and six wide
    // draws only columns 7 to 9.
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    std::vector<std::vector<uint8_t>> shown;
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK) {
        ADD_FAILURE() << "giflib cannot read " << path;
        return shown;
    }
    const int w = gif->SWidth, h = gif->SHeight;
    std::vector<uint8_t> canvas(static_cast<size_t>(w) * h * 4, 0);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& frame = gif->SavedImages[i];
        GraphicsControlBlock control{};
        // Set first, so the field starts as no transparent index before giflib fills in the
        // frame's control block.
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, i, &control);
        const GifImageDesc& d = frame.ImageDesc;
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        // A copy of the canvas before this frame is drawn. DISPOSE_PREVIOUS restores the frame's
        // rectangle from it.
        const std::vector<uint8_t> before = canvas;
        for (int y = 0; y < d.Height && d.Top + y < h; ++y)
            for (int x = 0; x < d.Width && d.Left + x < w; ++x) {
                const int index = frame.RasterBits[y * d.Width + x];
                if (index == control.TransparentColor) continue;
                // An index past the table's count takes colour 0 instead of reading past the
                // table.
                const GifColorType& c = map->Colors[index < map->ColorCount ? index : 0];
                uint8_t* p = &canvas[(static_cast<size_t>(d.Top + y) * w + d.Left + x) * 4];
                p[0] = c.Red;
                p[1] = c.Green;
                p[2] = c.Blue;
                p[3] = 255;
            }
        // Recorded before disposal, because disposal changes only what the next frame starts from.
        shown.push_back(canvas);
        for (int y = 0; y < d.Height && d.Top + y < h; ++y)
            for (int x = 0; x < d.Width && d.Left + x < w; ++x) {
                const size_t at = (static_cast<size_t>(d.Top + y) * w + d.Left + x) * 4;
                // Background disposal clears to zero, i.e. transparent, not to a palette colour.
                // Other modes leave the pixels as drawn.
                if (control.DisposalMode == DISPOSE_BACKGROUND)
                    std::memset(&canvas[at], 0, 4);
                else if (control.DisposalMode == DISPOSE_PREVIOUS)
                    std::memcpy(&canvas[at], &before[at], 4);
            }
    }
    DGifCloseFile(gif, &error);
    return shown;
}

// Run with the plug-in in this process and in the decoder process.
class GifAnimationTest : public SpiTest, public ::testing::WithParamInterface<bool> {
protected:
    // The plug-in placement is set from the parameter before the plug-in list is built and loaded,
    // so the load sees it. The test stops if ifgif.spi is not found in the program folder.
    void SetUp() override {
        SpiTest::SetUp();
        SetPluginsApart(GetParam());
        InitializeSPIBmp();
        spis = std::make_unique<TSPIs>(nullptr);
        spis->SearchOptions = {spsAppDir};
        spis->Loaded();
        ASSERT_GE(spis->IndexOf(ProgramFolder() + "ifgif.spi"), 0);
    }
    // Teardown runs in reverse order of setup and puts the placement back to in-process for the
    // tests that follow.
    void TearDown() override {
        spis.reset();
        FinalizeSPIBmp();
        SetPluginsApart(false);
        SpiTest::TearDown();
    }
    // The file read through the host and written as PNG.
    std::vector<uint8_t> Convert(const std::string& path, bool frames = true) {
        TSPIBitmap bitmap;
        // With frames false the host reads only the first frame, as the /1 and pixel-cap tests
        // rely on.
        bitmap.FramesWanted = frames;
        bitmap.LoadFromFile(path);
        TPNGImage png;
        png.Assign(&bitmap);
        png.TimeStampNow = false;
        TMemoryStream stream;
        png.SaveToStream(stream);
        return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.GetSize());
    }
    std::unique_ptr<TSPIs> spis;
};

struct AnimationCase {
    const char* name;
    GifAnimation gif;
    int colorType;      // one shared palette (3) or RGBA (6)
    // The GIF loop counts map as follows: 0 stays 0, 1 becomes 2, 2 becomes 3, and no block
    // becomes 1, as the four cases below expect.
    uint32_t plays;     // as the animated PNG says it
};

std::vector<AnimationCase> Cases() {
    // For example, x 5 and y 1 give 3, the first case's transparent index, so these frames contain
    // transparent pixels.
    const auto stripes = [](int x, int y) { return (x / 2 + y) % 5; };
    // The cases expect palette output (colour type 3) only when every frame shares the global
    // table and one transparent index. Changing transparency or local tables expect RGBA (colour
    // type 6).
    return {
        {"every disposal method, a transparent index, frames smaller than the canvas",
         {.width = 12,
          .height = 9,
          .global = Colours(8, 1),
          .loops = 0,
          .frames = {{.width = 12, .height = 9, .transparent = 3, .disposal = DISPOSE_DO_NOT,
                      .delay = 10},
                     {.left = 2, .top = 1, .width = 5, .height = 4, .transparent = 3,
                      .disposal = DISPOSE_BACKGROUND, .delay = 20, .pixel = stripes},
                     {.left = 6, .top = 4, .width = 6, .height = 5, .transparent = 3,
                      .disposal = DISPOSE_PREVIOUS, .delay = 5},
                     {.left = 0, .top = 3, .width = 4, .height = 6, .transparent = 3,
                      .disposal = DISPOSAL_UNSPECIFIED, .delay = 0, .pixel = stripes},
                     {.left = 3, .top = 0, .width = 2, .height = 2, .transparent = 3,
                      .disposal = DISPOSE_PREVIOUS, .delay = 100}}},
         3, 0},
        {"a transparent index that changes from frame to frame",
         {.width = 7,
          .height = 6,
          .global = Colours(8, 8),
          .loops = 1,
          .frames = {{.width = 7, .height = 6, .transparent = 2, .delay = 10},
                     {.left = 1, .top = 2, .width = 5, .height = 4, .transparent = 5,
                      .disposal = DISPOSE_BACKGROUND, .delay = 20, .pixel = stripes},
                     {.left = 2, .top = 0, .width = 3, .height = 3, .delay = 30}}},
         6, 2},
        {"a local palette on every frame, a first frame short of the canvas, one off it",
         {.width = 10,
          .height = 7,
          .global = Colours(4, 2),
          .loops = 2,
          .frames = {{.left = 1, .top = 1, .width = 6, .height = 4, .local = Colours(16, 3),
                      .disposal = DISPOSE_BACKGROUND, .delay = 7},
                     {.left = 7, .top = 2, .width = 6, .height = 9, .local = Colours(2, 4),
                      .transparent = 1, .delay = 3},
                     {.left = 11, .top = 0, .width = 3, .height = 3, .local = Colours(8, 5),
                      .disposal = DISPOSE_BACKGROUND, .delay = 9},
                     {.width = 10, .height = 7, .local = Colours(256, 6),
                      .transparent = 200, .disposal = DISPOSE_PREVIOUS, .delay = 4}}},
         6, 3},
        {"no looping block: it plays once",
         {.width = 4,
          .height = 4,
          .global = Colours(2, 7),
          .frames = {{.width = 4, .height = 4, .delay = 50},
                     {.left = 1, .top = 1, .width = 2, .height = 2, .delay = 50}}},
         3, 1},
    };
}

TEST_P(GifAnimationTest, EveryFrameComposesAsGiflibsDecodeByTheGifRules) {
    // Every case writes the same path, so each conversion reads only the GIF just written.
    for (const AnimationCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/animation.gif";
        WriteAnimatedGif(path, c.gif);
        const std::vector<std::vector<uint8_t>> expected = ComposeWithGiflib(path);
        ComposedApng composed;
        std::string error;
        ASSERT_TRUE(ComposeApng(Convert(path), composed, error)) << error;
        EXPECT_EQ(composed.colorType, c.colorType);
        EXPECT_EQ(composed.plays, c.plays);
        ASSERT_EQ(composed.canvases.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i + 1));
            // GIF delays are in hundredths of a second, so each frame control must carry the same
            // numerator over 100.
            EXPECT_EQ(composed.controls[i].delayNumerator, c.gif.frames[i].delay);
            EXPECT_EQ(composed.controls[i].delayDenominator, 100);
            EXPECT_EQ(composed.canvases[i], expected[i]);
        }
    }
}

TEST_P(GifAnimationTest, TheFirstFrameOnlyWhenFramesAreNotWanted) {
    // The first case has five frames, so Held must be 5 while no frame is kept.
    const AnimationCase c = Cases()[0];
    const std::string path = dir + "/animation.gif";
    WriteAnimatedGif(path, c.gif);
    TSPIBitmap bitmap;
    bitmap.FramesWanted = false;
    bitmap.LoadFromFile(path);
    ASSERT_NE(bitmap.Animation(), nullptr);
    EXPECT_EQ(bitmap.Animation()->Held, c.gif.frames.size());
    EXPECT_TRUE(bitmap.Animation()->Frames.empty());
    const std::vector<uint8_t> png = Convert(path, false);
    // No acTL chunk means the PNG is a single picture, not an animation.
    EXPECT_EQ(std::string(png.begin(), png.end()).find("acTL"), std::string::npos);
}

// A frame of 20 × 20 is 400 pixels, under the 1000 cap. Ten frames make 4000 and must be refused
// as one whole, while the first frame alone still loads.
TEST_P(GifAnimationTest, AllFramesTogetherAreHeldToThePixelCap) {
    GifAnimation gif{.width = 20, .height = 20, .global = Colours(4, 1), .loops = 0};
    for (int i = 0; i < 10; ++i)
        gif.frames.push_back({.width = 20, .height = 20, .delay = 10});
    const std::string path = dir + "/animation.gif";
    WriteAnimatedGif(path, gif);
    // Each frame alone is well inside the cap; the ten of them are not.
    const ScopedEnvironment cap("PELLORIA_MAX_PIXELS", "1000");
    TSPIBitmap bitmap;
    // Loading must throw; reaching the next line means the cap did not apply to the frames
    // together.
    try {
        bitmap.LoadFromFile(path);
        ADD_FAILURE() << "read";
    } catch (const EInvalidGraphic& e) {
        EXPECT_NE(e.Reason().find("PELLORIA_MAX_PIXELS"), std::string::npos) << e.Reason();
    }
    TSPIBitmap first;
    first.FramesWanted = false;
    first.LoadFromFile(path);
    EXPECT_EQ(first.GetWidth(), 20);
}

TEST_P(GifAnimationTest, AFrameThatCannotBeReadEndsTheAnimationThere) {
    GifAnimation gif{.width = 8, .height = 8, .global = Colours(4, 1), .loops = 0};
    // The pixel function depends on i, so the three frames differ in content.
    for (int i = 0; i < 3; ++i)
        gif.frames.push_back({.width = 8, .height = 8, .delay = 10,
                              .pixel = [i](int x, int y) { return x * y + i; }});
    const std::string path = dir + "/animation.gif";
    WriteAnimatedGif(path, gif);
    // The file cut inside the last frame's image data.
    std::vector<uint8_t> bytes = ReadFile(path);
    bytes.resize(bytes.size() - 6);
    WriteFile(path, bytes);
    TSPIBitmap bitmap;
    bitmap.LoadFromFile(path);
    // The two frames before the cut are kept, and Shortfall names where the animation stops.
    ASSERT_NE(bitmap.Animation(), nullptr);
    EXPECT_EQ(bitmap.Animation()->Frames.size(), 2u);
    EXPECT_NE(bitmap.Animation()->Shortfall.find("after frame 2 of 3"), std::string::npos)
        << bitmap.Animation()->Shortfall;
}

TEST_P(GifAnimationTest, TheFirstFrameSwitchKeepsOnePictureAndSaysWhatItLeftOut) {
    const AnimationCase c = Cases()[0];
    const std::string path = dir + "/animation.gif";
    WriteAnimatedGif(path, c.gif);

    // With default settings the animation stays whole, and the run prints nothing.
    const BatchResult animated = ConvertInBatch(path, {});
    EXPECT_EQ(animated.failed, 0);
    EXPECT_EQ(animated.said, "");
    ComposedApng composed;
    std::string error;
    ASSERT_TRUE(ComposeApng(animated.png, composed, error)) << error;
    EXPECT_EQ(composed.controls.size(), c.gif.frames.size());
    // pngcheck knows the animation chunks: it finds nothing wrong with them.
    if (std::system("pngcheck -h > /dev/null 2>&1") == 0) {
        const std::string png = platform::ChangeFileExt(path, ".png");
        EXPECT_EQ(std::system(("pngcheck -q '" + png + "' > /dev/null").c_str()), 0);
    }

    ConversionSettings first;
    first.FirstFrameOnly = true;
    const BatchResult one = ConvertInBatch(path, first);
    EXPECT_EQ(one.failed, 0);
    // The notice gives the frame count of Cases()[0], which is five.
    EXPECT_EQ(one.said, path + ": it holds 5 frames: the PNG keeps the first (/1)\n");
    EXPECT_EQ(std::string(one.png.begin(), one.png.end()).find("acTL"), std::string::npos);
    // The first frame as the plug-in has always given it.
    TSPIBitmap bitmap;
    bitmap.FramesWanted = false;
    bitmap.LoadFromFile(path);
    TPNGImage png;
    png.Assign(&bitmap);
    TMemoryStream stream;
    png.SaveToStream(stream);
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> expected, got;
    ASSERT_TRUE(DecodeRgbaWithLibpng(
        std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.GetSize()), w, h, expected,
        error));
    ASSERT_TRUE(DecodeRgbaWithLibpng(one.png, w, h, got, error)) << error;
    EXPECT_EQ(got, expected);
}

// Runs every test twice: with the plug-in in this process (false) and apart in the decoder process
// (true).
INSTANTIATE_TEST_SUITE_P(, GifAnimationTest, ::testing::Bool(), PluginPlaceName);

// An animation that is null, or whose kept frames cover all it holds, gets no notice. Pages are
// reported without the /1 switch, and a first frame kept for lack of frames is reported with it. A
// cut animation reports its Shortfall text unchanged.
TEST(KeptFrames, TheNoticeSaysWhatThePngLeftOut) {
    TAnimation pages;
    pages.Held = 4;
    pages.Pages = true;
    TAnimation firstOnly;
    firstOnly.Held = 3;
    TAnimation whole;
    whole.Held = 2;
    whole.Frames.resize(2);
    // A copy of whole, so it keeps two frames while Held says three. That mismatch, together with
    // Shortfall, is the cut case.
    TAnimation cut = whole;
    cut.Held = 3;
    cut.Shortfall = "the animation ends after frame 2 of 3: frame 3 could not be read";
    EXPECT_EQ(KeptFramesNotice(nullptr), "");
    EXPECT_EQ(KeptFramesNotice(&pages), "it holds 4 pages: the PNG keeps the first");
    EXPECT_EQ(KeptFramesNotice(&firstOnly), "it holds 3 frames: the PNG keeps the first (/1)");
    EXPECT_EQ(KeptFramesNotice(&whole), "");
    EXPECT_EQ(KeptFramesNotice(&cut), cut.Shortfall);
}

} // namespace
