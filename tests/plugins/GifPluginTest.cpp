// Our GIF plug-in: GIFs written with giflib's encoder, loaded through TSPIBitmap with the
// collection searching the program's folder, must give exactly giflib's own decode of the
// first frame on the logical screen. Then the plug-in's C interface on its own: its texts,
// the signature test, malformed and truncated data, progress and stopping. Last, the
// transparent index of the frame's control block, through GetPictureEx into the PNG.
#include "SpiTestSupport.h"
#include "TestBmp.h"

#include "spi/SPIBmp.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <optional>

namespace {

// One GIF with a single frame, as WriteGif writes it: the screen descriptor, an optional global
// table, the frame's place and size, an optional local table and interlacing. The frame's indices
// are taken from the local table if there is one, else from the global one.
struct GifLayout {
    int screenWidth = 0, screenHeight = 0, background = 0;
    std::vector<GifColorType> global; // empty: no global colour table
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<GifColorType> local; // empty: no local colour table
    bool interlace = false;
    // A graphic control block before the frame with this transparent index (-1: one that
    // makes nothing transparent); none when unset.
    std::optional<int> transparent;
    // The frame's index at (x, y) before it is reduced to the table's size.
    std::function<int(int x, int y)> pixel = [](int x, int y) { return x * 3 + y * 5 + x * y; };
};

// Deterministic colours made from the entry number and the seed. Each channel wraps modulo 256
// through the byte cast: entry 7 with seed 1 gives red 260 → 4 and blue 255 − 91 − 1 = 163.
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
    int error = 0;
    // With false for giflib's existence test, an existing file at the path is overwritten. The
    // tests rely on this because they reuse one file name for every case.
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    ASSERT_NE(gif, nullptr) << error;
    // Marks the file as GIF89, the version that carries the graphic control extension written
    // below.
    EGifSetGifVersion(gif, true);
    // An empty table gives a null map, so giflib writes no table of that kind. Every table size
    // used in this file is a power of two, which GifMakeMapObject requires.
    auto map = [](const std::vector<GifColorType>& colors) -> ColorMapObject* {
        return colors.empty() ? nullptr
                              : GifMakeMapObject(static_cast<int>(colors.size()), colors.data());
    };
    ColorMapObject* global = map(layout.global);
    ColorMapObject* local = map(layout.local);
    // The frame's indices are reduced modulo this size further down, so they always fall inside
    // the table the decoder will look them up in. ScreenIndex repeats the same choice.
    const int count =
        static_cast<int>((layout.local.empty() ? layout.global : layout.local).size());
    // The background index is written as given and is not reduced to any table. The colour
    // resolution is fixed at 8.
    ASSERT_EQ(EGifPutScreenDesc(gif, layout.screenWidth, layout.screenHeight, 8, layout.background,
                                global),
              GIF_OK);
    // The control block must come before the image descriptor to apply to this frame. The other
    // GCB fields stay zero. A value of -1 is giflib's NO_TRANSPARENT_COLOR, so such a block makes
    // nothing transparent.
    if (layout.transparent) {
        GraphicsControlBlock control{};
        control.TransparentColor = *layout.transparent;
        GifByteType block[4];
        const size_t size = EGifGCBToExtension(&control, block);
        ASSERT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(size), block),
                  GIF_OK);
    }
    ASSERT_EQ(EGifPutImageDesc(gif, layout.left, layout.top, layout.width, layout.height,
                               layout.interlace, local),
              GIF_OK);
    // giflib's encoder stores lines in the order they are given, so an interlaced frame must be
    // fed pass by pass. For 3 rows this gives 0 (pass 1), none from pass 2, 2 (pass 3) and 1 (pass
    // 4), so the order is 0, 2, 1.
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
    for (int y : order) {
        for (int x = 0; x < layout.width; ++x)
            line[static_cast<size_t>(x)] = static_cast<GifPixelType>(layout.pixel(x, y) % count);
        ASSERT_EQ(EGifPutLine(gif, line.data(), layout.width), GIF_OK);
    }
    // Closing flushes the last LZW data and the trailer. The maps are freed only afterwards, once
    // giflib has finished with the descriptors.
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
// This is the reference the plug-in is compared against. If giflib cannot read the file, a failure
// is recorded and a 0 × 0 picture is returned, so the caller's size assertions fail instead of
// reading empty data.
Picture DecodeWithGiflib(const std::string& path) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    Picture picture;
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
        ADD_FAILURE() << "giflib cannot read " << path;
        return picture;
    }
    const SavedImage& frame = gif->SavedImages[0];
    const ColorMapObject* map =
        frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    auto color = [&](int index) {
        // An index past the table falls back to entry 0. This matters for the background index,
        // which WriteGif never reduces.
        const GifColorType& c = map->Colors[index < map->ColorCount ? index : 0];
        return RGB(c.Red, c.Green, c.Blue);
    };
    picture.width = gif->SWidth;
    picture.height = gif->SHeight;
    // The whole screen starts as the background colour. Only the part the frame covers is
    // overwritten below.
    picture.colors.assign(static_cast<size_t>(picture.width * picture.height),
                          color(gif->SBackGroundColor));
    const GifImageDesc& d = frame.ImageDesc;
    // Both loops stop at the screen's edge, so any part of the frame to the right of or below the
    // screen is dropped. A frame at left 65535 on a 3-wide screen writes nothing at all.
    for (int y = 0; y < d.Height && d.Top + y < picture.height; ++y)
        for (int x = 0; x < d.Width && d.Left + x < picture.width; ++x)
            picture.colors[static_cast<size_t>((d.Top + y) * picture.width + d.Left + x)] =
                color(frame.RasterBits[y * d.Width + x]);
    DGifCloseFile(gif, &error);
    return picture;
}

class GifPlugin : public SpiTest {
protected:
    // The SPI bitmap support is initialised before the collection is built, and only the program's
    // folder is searched. The plug-in is then found by its full path after Loaded(). If it is
    // absent, every test in the fixture stops here.
    void SetUp() override {
        SpiTest::SetUp();
        InitializeSPIBmp();
        spis = std::make_unique<TSPIs>(nullptr);
        spis->SearchOptions = {spsAppDir};
        spis->Loaded();
        const int index = spis->IndexOf(ProgramFolder() + "ifgif.spi");
        ASSERT_GE(index, 0) << "ifgif.spi is not beside the program";
        ifgif = static_cast<TInSPI*>(spis->Items(index));
    }
    // Teardown runs in the reverse order of SetUp. The collection goes before FinalizeSPIBmp, and
    // ifgif, which is not owned, must not be used after spis is reset.
    void TearDown() override {
        spis.reset();
        FinalizeSPIBmp();
        SpiTest::TearDown();
    }
    // Every call writes the same bytes.gif, so the returned bytes are the only lasting copy of the
    // file.
    std::vector<uint8_t> GifBytes(const GifLayout& layout) {
        const std::string path = dir + "/bytes.gif";
        WriteGif(path, layout);
        return ReadFile(path);
    }

    // Owns the loaded plug-ins. ifgif points into this collection.
    std::unique_ptr<TSPIs> spis;
    TInSPI* ifgif = nullptr;
};

// The expected pixel format follows the frame's table size: 2 colours give pf1bit, 4 to 16 give
// pf4bit, and 256 give pf8bit.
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
    // One file path is rewritten for each case, and SCOPED_TRACE names the case in any failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/picture.gif";
        WriteGif(path, c.layout);
        const Picture expected = DecodeWithGiflib(path);

        TSPIBitmap bitmap;
        bitmap.LoadFromFile(path);
        EXPECT_EQ(bitmap.GetPixelFormat(), c.format);
        ASSERT_EQ(bitmap.GetWidth(), expected.width);
        ASSERT_EQ(bitmap.GetHeight(), expected.height);
        // Every mismatching pixel is counted, but only the first five are reported. The &&
        // short-circuit increments the count only for a mismatch.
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

    // Each header is padded with zeros to 2048 bytes. Only "GIF87a" and "GIF89a" must be accepted.
    // The header case, an unknown year and a BMP header must all be refused.
    for (const char* head : {"GIF87a", "GIF89a", "GIF88a", "gif89a", "BM\x36\0\0\0"}) {
        std::vector<char> data(2048, 0);
        std::memcpy(data.data(), head, 6);
        const bool gif = std::string(head) == "GIF87a" || std::string(head) == "GIF89a";
        EXPECT_EQ(ifgif->IsSupported("x.gif", data.data()) != 0, gif) << head;
    }
}

// The frame covers x 6..13 and y 2..6 on a 10 × 4 screen, so the delivered picture is exactly the
// screen.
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
    // With a 64-entry table the picture is given as 8 bits per pixel.
    EXPECT_EQ(info.colorDepth, 8);
    // gtest's EXPECT_EQ takes its arguments by reference, and a member of a packed struct cannot
    // be bound that way, so it is copied first.
    const HLOCAL text = info.hInfo; // a packed member is read by value
    EXPECT_EQ(text, nullptr);

    HLOCAL infoBlock = nullptr, bitsBlock = nullptr;
    ASSERT_EQ(ifgif->GetPicture(bytes.data(), static_cast<int32_t>(bytes.size()), SPI_INPUT_MEMORY,
                                &infoBlock, &bitsBlock, nullptr, 0),
              SPI_ALL_RIGHT);
    // The info block is a 40-byte header followed by 64 four-byte palette entries. Each 10-pixel
    // row at 8 bits is padded to 12 bytes, and 4 rows give 48 bytes of bits.
    EXPECT_EQ(LocalSize(infoBlock), 40u + 4 * 64);
    EXPECT_EQ(LocalSize(bitsBlock), 12u * 4);
    LocalFree(infoBlock);
    LocalFree(bitsBlock);

    const char notGif[] = "BM not a gif at all";
    // Data that is not a GIF is refused by its signature, and file input is answered with
    // SPI_NO_FUNCTION.
    EXPECT_EQ(ifgif->GetPictureInfo(notGif, sizeof notGif, SPI_INPUT_MEMORY, &info),
              SPI_NOT_SUPPORT);
    EXPECT_EQ(ifgif->GetPictureInfo(bytes.data(), static_cast<int32_t>(bytes.size()),
                                    SPI_INPUT_FILE, &info),
              SPI_NO_FUNCTION);
}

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
            // A GIF ends with the image data's zero-length block and then the trailer. Only a cut
            // that drops at most these last two bytes may still give a picture.
            EXPECT_GE(length, bytes.size() - 2) << "a picture from " << length << " bytes";
            LocalFree(info);
            LocalFree(bits);
        } else {
            // A failed load must return one of these two codes and must leave both handles null.
            EXPECT_TRUE(result == SPI_NOT_SUPPORT || result == SPI_OUT_OF_ORDER) << result;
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

TEST_F(GifPlugin, AScreenFarLargerThanTheFileIsRefused) {
    // The variable PELLORIA_MAX_PIXELS is scoped so that the refusals below come from the
    // plug-in's own size check and not from a user cap.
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
        // Each file stays under 1000 bytes, so the refusal must be based on the declared size and
        // not on the data present.
        ASSERT_LT(bytes.size(), 1000u);
        PictureInfo info{};
        EXPECT_EQ(ifgif->GetPictureInfo(bytes.data(), static_cast<int32_t>(bytes.size()),
                                        SPI_INPUT_MEMORY, &info),
                  SPI_NO_MEMORY);
        HLOCAL infoBlock = nullptr, bitsBlock = nullptr;
        EXPECT_EQ(ifgif->GetPicture(bytes.data(), static_cast<int32_t>(bytes.size()),
                                    SPI_INPUT_MEMORY, &infoBlock, &bitsBlock, nullptr, 0),
                  SPI_NO_MEMORY);
        // Even when the picture is refused, no blocks may be handed out.
        EXPECT_EQ(infoBlock, nullptr);
        EXPECT_EQ(bitsBlock, nullptr);
    }
}

TEST_F(GifPlugin, TheUserPixelCapRefusesLargerScreens) {
    // The screen here is 13 × 7 = 91 pixels. A cap of 91 still admits it, and a cap of 90 refuses
    // it, so the cap is inclusive and counts screen pixels.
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

// A progress callback that records every (numerator, denominator) pair. It returns nonzero, which
// asks the plug-in to stop, from the stopAt-th call onwards. With the default SIZE_MAX it never
// stops. The context value carries the object's address.
struct ProgressCalls {
    std::vector<std::pair<int32_t, int32_t>> calls;
    size_t stopAt = SIZE_MAX;
    static int32_t Callback(int32_t numerator, int32_t denominator, intptr_t context) {
        auto* self = reinterpret_cast<ProgressCalls*>(context);
        self->calls.emplace_back(numerator, denominator);
        return self->calls.size() >= self->stopAt ? 1 : 0;
    }
};

// There are 250 interlaced rows, but at most 102 calls are allowed, so progress is not reported
// for each row. The numerators must strictly increase from 0 to 250.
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
    EXPECT_EQ(progress.calls.front(), std::make_pair(0, 250));
    EXPECT_EQ(progress.calls.back(), std::make_pair(250, 250));
    EXPECT_LE(progress.calls.size(), 102u);
    for (size_t i = 1; i < progress.calls.size(); ++i)
        EXPECT_GT(progress.calls[i].first, progress.calls[i - 1].first);

    ProgressCalls stopping;
    // The third call returns 1. The plug-in must then give SPI_ABORT, call the callback no further
    // and leave both handles null.
    stopping.stopAt = 3;
    info = bits = nullptr;
    EXPECT_EQ(ifgif->GetPicture(bytes.data(), static_cast<int32_t>(bytes.size()), SPI_INPUT_MEMORY,
                                &info, &bits, ProgressCalls::Callback,
                                reinterpret_cast<intptr_t>(&stopping)),
              SPI_ABORT);
    EXPECT_EQ(stopping.calls.size(), 3u);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(bits, nullptr);
}

// The palette index of screen pixel (x, y) as the plug-in delivers it: the frame's pixel
// reduced to its table, the background index where the frame does not reach.
int ScreenIndex(const GifLayout& layout, int x, int y) {
    // The same table choice and modulo as WriteGif. The background index outside the frame is
    // returned unreduced, as it was written.
    const int count =
        static_cast<int>((layout.local.empty() ? layout.global : layout.local).size());
    if (x < layout.left || y < layout.top || x >= layout.left + layout.width ||
        y >= layout.top + layout.height)
        return layout.background;
    return layout.pixel(x - layout.left, y - layout.top) % count;
}

// The colours with entry `second` made a copy of entry `first`.
std::vector<GifColorType> Twice(std::vector<GifColorType> colors, size_t first, size_t second) {
    // Taken by value, so the caller's palette is left unchanged. The duplicated colour lets the
    // tests tell an index apart from its colour.
    colors[second] = colors[first];
    return colors;
}

TEST_F(GifPlugin, GetPictureExSaysTheTransparentIndexOfTheFramesControlBlock) {
    struct Case {
        const char* name;
        std::optional<int> control; // the control block's transparent index (-1: none)
        int colors;
        uint32_t recordSize;
        int transparent; // expected; -1: nothing transparent
    } cases[] = {
        {"no control block", std::nullopt, 16, sizeof(SPI_TRANSPARENCY), -1},
        {"a control block without transparency", -1, 16, sizeof(SPI_TRANSPARENCY), -1},
        {"index 5 of 16", 5, 16, sizeof(SPI_TRANSPARENCY), 5},
        {"index 0 of 2", 0, 2, sizeof(SPI_TRANSPARENCY), 0},
        {"index 255 of 256", 255, 256, sizeof(SPI_TRANSPARENCY), 255},
        {"an index past the colour table", 20, 16, sizeof(SPI_TRANSPARENCY), -1},
        {"a record too small for the table", 5, 16, 12, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = GifBytes({.screenWidth = 9,
                                     .screenHeight = 4,
                                     .global = Palette(c.colors, 3),
                                     .width = 9,
                                     .height = 4,
                                     .transparent = c.control});
        const auto length = static_cast<int32_t>(bytes.size());
        HLOCAL plainInfo = nullptr, plainBits = nullptr, info = nullptr, bits = nullptr;
        ASSERT_EQ(ifgif->GetPicture(bytes.data(), length, SPI_INPUT_MEMORY, &plainInfo, &plainBits,
                                    nullptr, 0),
                  SPI_ALL_RIGHT);
        SPI_TRANSPARENCY record{};
        // The caller states the record's size, and the plug-in must leave that field as it is.
        record.size = c.recordSize;
        ASSERT_EQ(ifgif->GetPictureEx(bytes.data(), length, SPI_INPUT_MEMORY, &info, &bits, nullptr,
                                      0, &record),
                  SPI_ALL_RIGHT);
        // The same picture as GetPicture's, whatever is transparent.
        for (auto [a, b] : {std::pair{plainInfo, info}, {plainBits, bits}}) {
            ASSERT_EQ(LocalSize(a), LocalSize(b));
            EXPECT_EQ(std::memcmp(LocalLock(a), LocalLock(b), LocalSize(a)), 0);
            LocalFree(a);
            LocalFree(b);
        }
        EXPECT_EQ(record.size, c.recordSize);
        if (c.transparent < 0) {
            EXPECT_EQ(record.kind, SPI_TRANSPARENCY_NONE);
            EXPECT_EQ(record.count, 0u);
            continue;
        }
        EXPECT_EQ(record.kind, SPI_TRANSPARENCY_PALETTE);
        // The alpha table has one entry per colour: 0 at the transparent index and 255 everywhere
        // else.
        ASSERT_EQ(record.count, static_cast<uint32_t>(c.colors));
        for (int i = 0; i < c.colors; ++i)
            EXPECT_EQ(record.paletteAlpha[i], i == c.transparent ? 0 : 255) << i;
    }
}

TEST_F(GifPlugin, ATransparentIndexIsWrittenAsTrnsByIndexWhereverItsColourRepeats) {
    // Each palette holds the transparent entry's colour a second time, at another index.
    struct Case {
        const char* name;
        GifLayout layout;
    } cases[] = {
        {"2 colours, both alike",
         {.screenWidth = 11,
          .screenHeight = 3,
          .global = Twice(Palette(2, 1), 0, 1),
          .width = 11,
          .height = 3,
          .transparent = 1}},
        {"16 colours",
         {.screenWidth = 9,
          .screenHeight = 6,
          .global = Twice(Palette(16, 2), 3, 9),
          .width = 9,
          .height = 6,
          .transparent = 9}},
        {"256 colours, interlaced",
         {.screenWidth = 20,
          .screenHeight = 17,
          .global = Twice(Palette(256, 3), 7, 200),
          .width = 20,
          .height = 17,
          .interlace = true,
          .transparent = 7,
          .pixel = [](int x, int y) { return (x * 37 + y * 11) % 3 == 0 ? 200 : x * 7 + y; }}},
        {"a frame smaller than the screen on a transparent background",
         {.screenWidth = 12,
          .screenHeight = 8,
          .background = 4,
          .global = Twice(Palette(16, 4), 4, 12),
          .left = 3,
          .top = 2,
          .width = 6,
          .height = 5,
          .transparent = 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/picture.gif";
        WriteGif(path, c.layout);
        TSPIBitmap bitmap;
        bitmap.LoadFromFile(path);
        const int t = *c.layout.transparent;
        // The tRNS chunk holds t entries of 255 followed by a 0, so its length is t + 1; PNG
        // treats entries past its end as opaque. With t = 9 this is nine bytes of 255 and then 0.
        std::vector<uint8_t> trns(static_cast<size_t>(t), 255);
        trns.push_back(0);
        for (const bool interlaced : {false, true}) {
            // Both the plain and the interlaced PNG must keep the GIF's table entry for entry,
            // including the repeated colour, and every pixel's index.
            const WrittenPng w = WritePng(bitmap, 3, interlaced);
            ASSERT_EQ(w.stored.colorType, 3);
            ASSERT_EQ(w.stored.palette.size(), c.layout.global.size());
            for (size_t i = 0; i < c.layout.global.size(); ++i) {
                const GifColorType& g = c.layout.global[i];
                EXPECT_EQ(w.stored.palette[i], (std::array<uint8_t, 3>{g.Red, g.Green, g.Blue}));
            }
            EXPECT_EQ(FindChunk(w.chunks, "tRNS").data, trns);
            for (int y = 0; y < c.layout.screenHeight; ++y)
                for (int x = 0; x < c.layout.screenWidth; ++x) {
                    const int index = ScreenIndex(c.layout, x, y);
                    EXPECT_EQ(w.stored.Sample(uint32_t(x), uint32_t(y), 0), index);
                    // Alpha follows the index, not the colour. In the last case the uncovered
                    // background uses index 4 and is therefore transparent, while index 12 with
                    // the same colour stays opaque.
                    EXPECT_EQ(w.Alpha(x, y), index == t ? 0 : 255) << x << "," << y;
                }
        }
    }
}

TEST_F(GifPlugin, WithoutTransparencyTheFileIsThatOfThePlainPicture) {
    // The first layout has no control block. The second has a block that makes nothing
    // transparent, and it uses a duplicated colour at indices 7 and 200.
    const GifLayout layouts[] = {
        {.screenWidth = 13, .screenHeight = 7, .global = Palette(16, 5), .width = 13, .height = 7},
        {.screenWidth = 10,
         .screenHeight = 9,
         .global = Twice(Palette(256, 6), 7, 200),
         .width = 10,
         .height = 9,
         .transparent = -1, // a control block that makes nothing transparent
         .pixel = [](int x, int y) { return x % 2 ? 200 : 7 + y; }},
    };
    for (const GifLayout& layout : layouts) {
        const auto bytes = GifBytes(layout);
        const std::string path = dir + "/picture.gif";
        WriteFile(path, bytes);
        TSPIBitmap bitmap;
        bitmap.LoadFromFile(path);
        const WrittenPng converted = WritePng(bitmap);

        // The DIB of the plain GetPicture, read as a BMP file and written the same way.
        HLOCAL info = nullptr, bits = nullptr;
        ASSERT_EQ(ifgif->GetPicture(bytes.data(), static_cast<int32_t>(bytes.size()),
                                    SPI_INPUT_MEMORY, &info, &bits, nullptr, 0),
                  SPI_ALL_RIGHT);
        // A 14-byte BMP file header is placed before the DIB: "BM" (0x4D42 little-endian), the
        // total file size, a zero reserved field and the pixel offset of 14 plus the info block's
        // size. With these, LoadBmp can read the DIB as a file.
        std::vector<uint8_t> bmp;
        Put16(bmp, 0x4D42);
        Put32(bmp, static_cast<uint32_t>(14 + LocalSize(info) + LocalSize(bits)));
        Put32(bmp, 0);
        Put32(bmp, static_cast<uint32_t>(14 + LocalSize(info)));
        const auto* infoBytes = static_cast<const uint8_t*>(LocalLock(info));
        const auto* bitsBytes = static_cast<const uint8_t*>(LocalLock(bits));
        bmp.insert(bmp.end(), infoBytes, infoBytes + LocalSize(info));
        bmp.insert(bmp.end(), bitsBytes, bitsBytes + LocalSize(bits));
        LocalFree(info);
        LocalFree(bits);
        TBitmap plain;
        LoadBmp(plain, bmp);
        const WrittenPng expected = WritePng(plain);

        // Without transparency, no tRNS chunk may appear. Every other chunk must match the PNG
        // written from the DIB, except tIME, which holds the time of writing.
        EXPECT_FALSE(HasChunk(converted.chunks, "tRNS"));
        ASSERT_EQ(converted.chunks.size(), expected.chunks.size());
        for (size_t i = 0; i < expected.chunks.size(); ++i) {
            EXPECT_EQ(converted.chunks[i].type, expected.chunks[i].type);
            if (expected.chunks[i].type != "tIME") {
                EXPECT_EQ(converted.chunks[i].data, expected.chunks[i].data)
                    << expected.chunks[i].type;
            }
        }
    }
}

} // namespace
