// Our GIF plug-in: GIFs written with giflib's encoder, loaded through TSPIBitmap with the
// collection searching the program's folder, must give exactly giflib's own decode of the
// first frame on the logical screen. Then the plug-in's C interface on its own: its texts,
// the signature test, malformed and truncated data, progress and stopping.
#include "SpiTestSupport.h"
#include "TestBmp.h"

#include "spi/SPIBmp.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

namespace {

// One single-frame GIF for WriteGif: the logical screen with its background index, an optional
// global table, the frame's rectangle on that screen, an optional local table and interlacing. The
// tests use designated initializers, so any field a case leaves out stays zero, empty or false.
struct GifLayout {
    int screenWidth = 0, screenHeight = 0, background = 0;
    std::vector<GifColorType> global; // empty: no global colour table
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<GifColorType> local; // empty: no local colour table
    bool interlace = false;
    // The frame's index at (x, y) before it is reduced to the table's size.
    std::function<int(int x, int y)> pixel = [](int x, int y) { return x * 3 + y * 5 + x * y; };
};

// Each entry comes from a formula on its index and `seed`, so tables made with different seeds
// differ. The casts keep only the low byte, so values wrap instead of overflowing: index 3 with
// seed 1 gives red 112, green 305 − 256 = 49 and blue 255 − 39 − 1 = 215.
std::vector<GifColorType> Palette(int count, int seed) {
    std::vector<GifColorType> colors(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        colors[static_cast<size_t>(i)] = {static_cast<GifByteType>(i * 37 + seed),
                                          static_cast<GifByteType>(i * 101 + 2 * seed),
                                          static_cast<GifByteType>(255 - i * 13 - seed)};
    return colors;
}

// Writes the GIF with giflib's encoder; an interlaced frame's rows go in pass order.
void WriteGif(const std::string& path, const GifLayout& layout) {
    // With false as giflib's test-existence flag, an existing file is overwritten, which lets the
    // tests write the same name again and again.
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    // A fatal assertion here returns only from WriteGif and not from the test, so the giflib
    // decode that follows is what reports the failure.
    ASSERT_NE(gif, nullptr) << error;
    // true selects the GIF89a version for the header.
    EGifSetGifVersion(gif, true);
    // An empty colour list gives a null map, so no table of that kind is written. giflib's map
    // object accepts only power-of-two sizes, and every palette in these tests has one.
    auto map = [](const std::vector<GifColorType>& colors) -> ColorMapObject* {
        return colors.empty() ? nullptr
                              : GifMakeMapObject(static_cast<int>(colors.size()), colors.data());
    };
    ColorMapObject* global = map(layout.global);
    ColorMapObject* local = map(layout.local);
    // Every index has to fit the table the frame actually uses: the local one when it exists, else
    // the global one. This size is the modulus applied to each pixel below.
    const int count =
        static_cast<int>((layout.local.empty() ? layout.global : layout.local).size());
    // The background index is written unchanged and is not checked against any table.
    ASSERT_EQ(EGifPutScreenDesc(gif, layout.screenWidth, layout.screenHeight, 8, layout.background,
                                global),
              GIF_OK);
    // A null local map makes the frame use the global table.
    ASSERT_EQ(EGifPutImageDesc(gif, layout.left, layout.top, layout.width, layout.height,
                               layout.interlace, local),
              GIF_OK);
    // The encoder takes rows in file order. An interlaced frame therefore sends rows 0, 8, 16…
    // first, then 4, 12…, then 2, 6…, then the odd rows. With height 3 the order is 0, then 2 (the
    // pass starting at 4 is empty), then 1.
    std::vector<int> order;
    if (layout.interlace) {
        for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
            for (int y = start; y < layout.height; y += step)
                order.push_back(y);
    } else {
        order.resize(static_cast<size_t>(layout.height));
        std::iota(order.begin(), order.end(), 0);
    }
    std::vector<GifPixelType> line(static_cast<size_t>(layout.width));
    // Each row is built in `line` and then reduced to the table: the default pixel at (2, 1) is 6
    // + 5 + 2 = 13, which becomes 1 with a 4-colour table.
    for (int y : order) {
        for (int x = 0; x < layout.width; ++x)
            line[static_cast<size_t>(x)] = static_cast<GifPixelType>(layout.pixel(x, y) % count);
        ASSERT_EQ(EGifPutLine(gif, line.data(), layout.width), GIF_OK);
    }
    // The maps are freed after the file is closed. giflib's GifFreeMapObject also accepts the null
    // map left by a missing table.
    ASSERT_EQ(EGifCloseFile(gif, &error), GIF_OK);
    GifFreeMapObject(global);
    GifFreeMapObject(local);
}

// giflib's decode of the first frame, placed on the logical screen and cut at its edges,
// whose uncovered part shows the background index; colours come from the frame's table
// (local, else global).
struct Picture {
    int width = 0, height = 0;
    std::vector<TColor> colors;
};
// DGifSlurp reads every frame, but only the first is used. If the file cannot be read, a non-fatal
// failure is recorded and a 0 × 0 picture is returned, so the caller's size assertions then stop
// that case.
Picture DecodeWithGiflib(const std::string& path) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    Picture picture;
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
        ADD_FAILURE() << "giflib cannot read " << path;
        return picture;
    }
    const SavedImage& frame = gif->SavedImages[0];
    // The table is chosen the same way WriteGif chose its modulus: the frame's local table first,
    // then the global one.
    const ColorMapObject* map =
        frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    // An index beyond the table's size falls back to entry 0 rather than reading past the colours.
    auto color = [&](int index) {
        const GifColorType& c = map->Colors[index < map->ColorCount ? index : 0];
        return RGB(c.Red, c.Green, c.Blue);
    };
    // The picture takes the logical screen's size, not the frame's.
    picture.width = gif->SWidth;
    picture.height = gif->SHeight;
    // The background index is looked up in the frame's own table, so with a local table it names a
    // local colour.
    picture.colors.assign(static_cast<size_t>(picture.width * picture.height),
                          color(gif->SBackGroundColor));
    const GifImageDesc& d = frame.ImageDesc;
    // Both loops stop at the screen's right and bottom edges. A frame at left 6 and 8 wide on a
    // 10-wide screen copies only its columns 0 to 3. A frame at 65535, 65279 copies nothing, so
    // the picture is all background.
    for (int y = 0; y < d.Height && d.Top + y < picture.height; ++y)
        for (int x = 0; x < d.Width && d.Left + x < picture.width; ++x)
            picture.colors[static_cast<size_t>((d.Top + y) * picture.width + d.Left + x)] =
                color(frame.RasterBits[y * d.Width + x]);
    DGifCloseFile(gif, &error);
    return picture;
}

// SetUp builds a plug-in collection that searches the program's folder and picks ifgif.spi from
// it. `ifgif` points at an item owned by `spis`, so it is valid only until TearDown resets the
// collection.
class GifPlugin : public SpiTest {
protected:
    void SetUp() override {
        SpiTest::SetUp();
        InitializeSPIBmp();
        spis = std::make_unique<TSPIs>(nullptr);
        // The search option is set before Loaded is called.
        spis->SearchOptions = {spsAppDir};
        spis->Loaded();
        // A negative index means the plug-in was not found. A fatal failure in SetUp keeps
        // googletest from running the test body.
        const int index = spis->IndexOf(ProgramFolder() + "ifgif.spi");
        ASSERT_GE(index, 0) << "ifgif.spi is not beside the program";
        ifgif = static_cast<TInSPI*>(spis->Items(index));
    }
    // The steps run in the reverse order of SetUp: the collection is released before
    // FinalizeSPIBmp.
    void TearDown() override {
        spis.reset();
        FinalizeSPIBmp();
        SpiTest::TearDown();
    }
    // Every call writes to the same name in the test's folder, so each call replaces the previous
    // file before its bytes are read back.
    std::vector<uint8_t> GifBytes(const GifLayout& layout) {
        const std::string path = dir + "/bytes.gif";
        WriteGif(path, layout);
        return ReadFile(path);
    }

    std::unique_ptr<TSPIs> spis;
    TInSPI* ifgif = nullptr;
};

// The expected pixel format follows the size of the frame's table: 2 colours give 1 bit, 4 to 16
// colours give 4 bits and 256 colours give 8 bits.
TEST_F(GifPlugin, TheFirstFrameIsExactlyWhatGiflibDecodes) {
    const auto gray2 = Palette(2, 0);
    struct Case {
        const char* name;
        GifLayout layout;
        TPixelFormat format;
    } cases[] = {
        {"2 colours",
         {.screenWidth = 13, .screenHeight = 7, .global = Palette(2, 1), .width = 13, .height = 7},
         TPixelFormat::pf1bit},
        {"16 colours",
         {.screenWidth = 9, .screenHeight = 9, .global = Palette(16, 2), .width = 9, .height = 9},
         TPixelFormat::pf4bit},
        {"256 colours",
         {.screenWidth = 40,
          .screenHeight = 30,
          .global = Palette(256, 3),
          .width = 40,
          .height = 30},
         TPixelFormat::pf8bit},
        {"interlaced",
         {.screenWidth = 17,
          .screenHeight = 23,
          .global = Palette(256, 4),
          .width = 17,
          .height = 23,
          .interlace = true},
         TPixelFormat::pf8bit},
        {"interlaced, 4 colours, 3 rows",
         {.screenWidth = 5,
          .screenHeight = 3,
          .global = Palette(4, 5),
          .width = 5,
          .height = 3,
          .interlace = true},
         TPixelFormat::pf4bit},
        {"local palette only",
         {.screenWidth = 11, .screenHeight = 5, .width = 11, .height = 5, .local = Palette(16, 6)},
         TPixelFormat::pf4bit},
        {"1 x 1",
         {.screenWidth = 1,
          .screenHeight = 1,
          .global = gray2,
          .width = 1,
          .height = 1,
          .pixel = [](int, int) { return 1; }},
         TPixelFormat::pf1bit},
        {"frame smaller than the screen",
         {.screenWidth = 20,
          .screenHeight = 15,
          .background = 3,
          .global = Palette(8, 7),
          .left = 4,
          .top = 5,
          .width = 7,
          .height = 6},
         TPixelFormat::pf4bit},
        // The background index is taken in the frame's own table.
        {"smaller interlaced frame, local palette",
         {.screenWidth = 12,
          .screenHeight = 19,
          .background = 5,
          .global = Palette(4, 8),
          .left = 3,
          .top = 1,
          .width = 9,
          .height = 17,
          .local = Palette(256, 9),
          .interlace = true},
         TPixelFormat::pf8bit},
        // What lies outside the screen is cut off; rows below it are decoded all the same.
        {"interlaced frame reaching past the screen",
         {.screenWidth = 10,
          .screenHeight = 6,
          .background = 1,
          .global = Palette(16, 10),
          .left = 6,
          .top = 2,
          .width = 8,
          .height = 9,
          .interlace = true},
         TPixelFormat::pf4bit},
        {"frame wholly outside the screen",
         {.screenWidth = 3,
          .screenHeight = 5,
          .background = 1,
          .global = Palette(2, 11),
          .left = 65535,
          .top = 65279,
          .width = 1,
          .height = 1},
         TPixelFormat::pf1bit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case reuses one file name; WriteGif overwrites it.
        const std::string path = dir + "/picture.gif";
        WriteGif(path, c.layout);
        const Picture expected = DecodeWithGiflib(path);

        TSPIBitmap bitmap;
        bitmap.LoadFromFile(path);
        // The format check is non-fatal. The sizes are asserted because the pixel loop indexes
        // `expected.colors` by the expected size.
        EXPECT_EQ(bitmap.GetPixelFormat(), c.format);
        ASSERT_EQ(bitmap.GetWidth(), expected.width);
        ASSERT_EQ(bitmap.GetHeight(), expected.height);
        // `wrong++` runs only for a differing pixel, and a message is printed only while fewer
        // than five have been counted. Twelve bad pixels therefore print five messages and leave
        // `wrong` at 12.
        int wrong = 0;
        for (int y = 0; y < expected.height; ++y)
            for (int x = 0; x < expected.width; ++x)
                if (bitmap.GetPixelColor(x, y) !=
                        expected.colors[static_cast<size_t>(y * expected.width + x)] &&
                    wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y;
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(GifPlugin, ItsTextsAndItsSignatureTest) {
    EXPECT_EQ(ifgif->APIVersion(), "00IN");
    EXPECT_FALSE(ifgif->PluginInfo().empty());
    EXPECT_EQ(ifgif->Extensions(), std::vector<std::string>{"*.gif"});
    EXPECT_EQ(ifgif->Descriptions(), std::vector<std::string>{"GIF image"});

    // Only GIF87a and GIF89a are accepted. GIF88a, the lower-case head and the head starting with
    // BM must be refused. Each head fills the first six bytes of a 2048-byte zeroed buffer.
    for (const char* head : {"GIF87a", "GIF89a", "GIF88a", "gif89a", "BM\x36\0\0\0"}) {
        std::vector<char> data(2048, 0);
        std::memcpy(data.data(), head, 6);
        // std::string stops at the first zero byte, which is harmless because it is only compared
        // with the two accepted heads.
        const bool gif = std::string(head) == "GIF87a" || std::string(head) == "GIF89a";
        EXPECT_EQ(ifgif->IsSupported("x.gif", data.data()) != 0, gif) << head;
    }
}

// The frame reaches 6 + 8 = 14 columns on a 10-wide screen and 2 + 5 = 7 rows on a 4-high one. The
// information must still report the 10 × 4 screen at 0, 0, with depth 8 for 64 colours.
TEST_F(GifPlugin, PictureInfoDescribesTheScreenItDelivers) {
    // A frame reaching past the screen is cut off: the picture is the screen.
    const auto bytes = GifBytes({.screenWidth = 10,
                                 .screenHeight = 4,
                                 .global = Palette(64, 1),
                                 .left = 6,
                                 .top = 2,
                                 .width = 8,
                                 .height = 5});
    PictureInfo info{};
    ASSERT_EQ(ifgif->GetPictureInfo(bytes.data(), static_cast<int32_t>(bytes.size()),
                                    SPI_INPUT_MEMORY, &info),
              SPI_ALL_RIGHT);
    EXPECT_EQ(info.left, 0);
    EXPECT_EQ(info.top, 0);
    EXPECT_EQ(info.width, 10);
    EXPECT_EQ(info.height, 4);
    EXPECT_EQ(info.colorDepth, 8);
    const HLOCAL text = info.hInfo; // a packed member is read by value
    // The plug-in attaches no text to the information.
    EXPECT_EQ(text, nullptr);

    HLOCAL infoBlock = nullptr, bitsBlock = nullptr;
    ASSERT_EQ(ifgif->GetPicture(bytes.data(), static_cast<int32_t>(bytes.size()), SPI_INPUT_MEMORY,
                                &infoBlock, &bitsBlock, nullptr, 0),
              SPI_ALL_RIGHT);
    // The information block is a 40-byte header followed by 4 bytes for each of the 64 colours: 40
    // + 256 = 296.
    EXPECT_EQ(LocalSize(infoBlock), 40u + 4 * 64);
    // At one byte per pixel, each 10-byte row is padded to 12 bytes, and 4 rows make 48.
    EXPECT_EQ(LocalSize(bitsBlock), 12u * 4);
    LocalFree(infoBlock);
    LocalFree(bitsBlock);

    const char notGif[] = "BM not a gif at all";
    // `sizeof notGif` counts the terminating zero as data.
    EXPECT_EQ(ifgif->GetPictureInfo(notGif, sizeof notGif, SPI_INPUT_MEMORY, &info),
              SPI_NOT_SUPPORT);
    // File input is answered with SPI_NO_FUNCTION even for valid bytes; only memory input is
    // served.
    EXPECT_EQ(ifgif->GetPictureInfo(bytes.data(), static_cast<int32_t>(bytes.size()),
                                    SPI_INPUT_FILE, &info),
              SPI_NO_FUNCTION);
}

// Every prefix of a file is tried, from 0 bytes up to the whole file. The file has local and
// global tables, interlacing and a frame smaller than the screen, so cuts land in each kind of
// section.
TEST_F(GifPlugin, MalformedAndTruncatedDataGiveErrorCodes) {
    const auto bytes = GifBytes({.screenWidth = 21,
                                 .screenHeight = 13,
                                 .background = 2,
                                 .global = Palette(16, 3),
                                 .left = 2,
                                 .top = 1,
                                 .width = 17,
                                 .height = 11,
                                 .local = Palette(128, 4),
                                 .interlace = true});
    // Every cut of the file: an error code and no blocks, or (once the image data is
    // complete) the picture.
    for (size_t length = 0; length <= bytes.size(); ++length) {
        HLOCAL info = nullptr, bits = nullptr;
        const int32_t result = ifgif->GetPicture(bytes.data(), static_cast<int32_t>(length),
                                                 SPI_INPUT_MEMORY, &info, &bits, nullptr, 0);
        if (result == SPI_ALL_RIGHT) {
            // A picture may come only when at most the last two bytes are missing. In a GIF these
            // are the image data's zero-length terminator and the trailer.
            EXPECT_GE(length, bytes.size() - 2) << "a picture from " << length << " bytes";
            LocalFree(info);
            LocalFree(bits);
        } else {
            EXPECT_TRUE(result == SPI_NOT_SUPPORT || result == SPI_OUT_OF_ORDER) << result;
            // After an error both handles must still be null, so a failed call hands out no blocks
            // for the caller to free.
            EXPECT_EQ(info, nullptr);
            EXPECT_EQ(bits, nullptr);
        }
    }
    // A GIF whose trailer comes before any frame holds no picture.
    std::vector<uint8_t> noFrame(bytes.begin(), bytes.begin() + 13 + 16 * 3);
    noFrame.push_back(';');
    HLOCAL info = nullptr, bits = nullptr;
    EXPECT_EQ(ifgif->GetPicture(noFrame.data(), static_cast<int32_t>(noFrame.size()),
                                SPI_INPUT_MEMORY, &info, &bits, nullptr, 0),
              SPI_OUT_OF_ORDER);
}

// Each file is under 1000 bytes yet declares a screen of hundreds of megabytes or more. The
// refusal must therefore rest on the declared size, with no blocks handed out, and not on the
// file's length.
TEST_F(GifPlugin, AScreenFarLargerThanTheFileIsRefused) {
    // The variable is given nullptr for the span of this test, so any cap the user sets takes no
    // part in these results.
    const ScopedEnvironment noCap("PELLORIA_MAX_PIXELS", nullptr);
    struct Case {
        const char* name;
        GifLayout layout;
    } cases[] = {
        {"65535 × 65535, 2 colours (537 MB)",
         {.screenWidth = 65535,
          .screenHeight = 65535,
          .global = Palette(2, 1),
          .width = 1,
          .height = 1}},
        {"40000 × 40000, 256 colours (1.6 GB)",
         {.screenWidth = 40000,
          .screenHeight = 40000,
          .global = Palette(256, 2),
          .width = 1,
          .height = 1}},
        // A screen of no size takes the frame's edges, and those are far out too.
        {"no screen, a frame at 65535, 65279",
         {.global = Palette(2, 3), .left = 65535, .top = 65279, .width = 1, .height = 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = GifBytes(c.layout);
        // Asserting the small size keeps each case a contrast between a tiny file and a huge
        // screen.
        ASSERT_LT(bytes.size(), 1000u);
        PictureInfo info{};
        EXPECT_EQ(ifgif->GetPictureInfo(bytes.data(), static_cast<int32_t>(bytes.size()),
                                        SPI_INPUT_MEMORY, &info),
                  SPI_NO_MEMORY);
        HLOCAL infoBlock = nullptr, bitsBlock = nullptr;
        EXPECT_EQ(ifgif->GetPicture(bytes.data(), static_cast<int32_t>(bytes.size()),
                                    SPI_INPUT_MEMORY, &infoBlock, &bitsBlock, nullptr, 0),
                  SPI_NO_MEMORY);
        EXPECT_EQ(infoBlock, nullptr);
        EXPECT_EQ(bitsBlock, nullptr);
    }
}

// The screen is 13 × 7 = 91 pixels, so a cap of 91 still decodes and a cap of 90 refuses.
TEST_F(GifPlugin, TheUserPixelCapRefusesLargerScreens) {
    const auto bytes = GifBytes(
        {.screenWidth = 13, .screenHeight = 7, .global = Palette(4, 1), .width = 13, .height = 7});
    for (auto [cap, result] : {std::pair{"91", SPI_ALL_RIGHT}, {"90", SPI_NO_MEMORY}}) {
        SCOPED_TRACE(cap);
        const ScopedEnvironment limit("PELLORIA_MAX_PIXELS", cap);
        HLOCAL infoBlock = nullptr, bitsBlock = nullptr;
        EXPECT_EQ(ifgif->GetPicture(bytes.data(), static_cast<int32_t>(bytes.size()),
                                    SPI_INPUT_MEMORY, &infoBlock, &bitsBlock, nullptr, 0),
                  result);
        LocalFree(infoBlock);
        LocalFree(bitsBlock);
    }
}

// Records every progress call. Its return value asks the plug-in to stop once the number of calls
// reaches `stopAt`; SIZE_MAX means it never asks.
struct ProgressCalls {
    std::vector<std::pair<int32_t, int32_t>> calls;
    size_t stopAt = SIZE_MAX;
    // The `context` integer carries this object's address, passed as the last argument to
    // GetPicture.
    static int32_t Callback(int32_t numerator, int32_t denominator, intptr_t context) {
        auto* self = reinterpret_cast<ProgressCalls*>(context);
        self->calls.emplace_back(numerator, denominator);
        // With `stopAt` 3, the first two calls return 0 and the third returns 1.
        return self->calls.size() >= self->stopAt ? 1 : 0;
    }
};

// A 250-row interlaced frame gives enough rows for several progress steps.
TEST_F(GifPlugin, ProgressRunsFromNoRowsToAllAndStopsWhenAsked) {
    const auto bytes = GifBytes({.screenWidth = 30,
                                 .screenHeight = 250,
                                 .global = Palette(32, 6),
                                 .width = 30,
                                 .height = 250,
                                 .interlace = true});
    ProgressCalls progress;
    HLOCAL info = nullptr, bits = nullptr;
    ASSERT_EQ(ifgif->GetPicture(bytes.data(), static_cast<int32_t>(bytes.size()), SPI_INPUT_MEMORY,
                                &info, &bits, ProgressCalls::Callback,
                                reinterpret_cast<intptr_t>(&progress)),
              SPI_ALL_RIGHT);
    LocalFree(info);
    LocalFree(bits);
    ASSERT_GE(progress.calls.size(), 3u);
    // Progress starts at 0 of 250 rows and ends at all 250. The 102-call limit keeps reports
    // coarse, and the strictly rising numerators below forbid repeats or steps back.
    EXPECT_EQ(progress.calls.front(), std::make_pair(0, 250));
    EXPECT_EQ(progress.calls.back(), std::make_pair(250, 250));
    EXPECT_LE(progress.calls.size(), 102u);
    for (size_t i = 1; i < progress.calls.size(); ++i)
        EXPECT_GT(progress.calls[i].first, progress.calls[i - 1].first);

    // The third call asks to stop. GetPicture must then return SPI_ABORT, make no further calls
    // and hand out no blocks.
    ProgressCalls stopping;
    stopping.stopAt = 3;
    // The handles are reset so that nulls seen afterwards come from the aborted call.
    info = bits = nullptr;
    EXPECT_EQ(ifgif->GetPicture(bytes.data(), static_cast<int32_t>(bytes.size()), SPI_INPUT_MEMORY,
                                &info, &bits, ProgressCalls::Callback,
                                reinterpret_cast<intptr_t>(&stopping)),
              SPI_ABORT);
    EXPECT_EQ(stopping.calls.size(), 3u);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(bits, nullptr);
}

} // namespace
