// Animated PNGs from the writer: every frame decoded on its own (by libpng, through the
// composer of the test support) must be the frame it was given, pixel for pixel and alpha
// for alpha, at its place and with its timing, whatever layout the frame set needs (one
// shared palette, or RGBA), interlaced or not, on workers or not; a one-frame picture stays
// the plain PNG it always was.
#include "ApngComposer.h"
#include "EncoderSupport.h"
#include "LibpngReference.h"

#include "image/Animation.h"
#include "image/Exceptions.h"
#include "png/AnimationFrames.h"
#include "png/PNG.h"
#include "png/PNGWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using ByteList = std::vector<uint8_t>;

const std::vector<TColor> kColours = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0x808080, 0xFFFFFF};

// An 8-bit palette frame of w × h whose pixel (x, y) is index (x + y + seed) % colours.
std::shared_ptr<TBitmap> PaletteFrame(int w, int h, int seed, const std::vector<TColor>& palette,
                                      std::vector<uint8_t> alpha = {}) {
    std::vector<std::vector<int>> rows(static_cast<size_t>(h), std::vector<int>(w));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rows[y][x] = (x + y + seed) % static_cast<int>(palette.size());
    auto frame = std::make_shared<TBitmap>();
    MakeIndexed(*frame, 8, palette, rows);
    if (!alpha.empty()) frame->SetPaletteAlpha(std::move(alpha));
    return frame;
}

// A 32-bit frame with straight alpha that varies across it.
std::shared_ptr<TBitmap> AlphaFrame(int w, int h, int seed) {
    auto frame = std::make_shared<TBitmap>();
    frame->SetPixelFormat(TPixelFormat::pf32bit);
    frame->SetWidth(w);
    frame->SetHeight(h);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = frame->GetScanline(y);
        for (int x = 0; x < w; ++x) {
            row[4 * x] = static_cast<uint8_t>(40 * x + seed);
            row[4 * x + 1] = static_cast<uint8_t>(70 * y);
            row[4 * x + 2] = static_cast<uint8_t>(seed * 3);
            row[4 * x + 3] = static_cast<uint8_t>((x * 60 + y * 25 + seed) % 256);
        }
    }
    frame->SetAlphaChannel(true);
    return frame;
}

// The frame's pixels as red, green, blue, alpha, read through the bitmap's own colour lookup.
ByteList Rgba(const TBitmap& frame) {
    ByteList out;
    const bool palette = frame.GetPixelFormat() == TPixelFormat::pf8bit;
    for (int32_t y = 0; y < frame.GetHeight(); ++y)
        for (int32_t x = 0; x < frame.GetWidth(); ++x) {
            const TColor c = frame.GetPixelColor(x, y);
            uint8_t alpha = 255;
            if (palette) {
                const uint32_t index = frame.GetScanlineForRead(y)[x];
                if (index < frame.PaletteAlpha().size()) alpha = frame.PaletteAlpha()[index];
            } else if (frame.AlphaChannel()) {
                alpha = frame.GetScanlineForRead(y)[4 * x + 3];
            }
            out.insert(out.end(), {static_cast<uint8_t>(c & 0xFF),
                                   static_cast<uint8_t>((c >> 8) & 0xFF),
                                   static_cast<uint8_t>((c >> 16) & 0xFF), alpha});
        }
    return out;
}

TAnimationFrame Frame(std::shared_ptr<TBitmap> picture, int32_t left, int32_t top,
                      TFrameDispose dispose = TFrameDispose::None,
                      TFrameBlend blend = TFrameBlend::Over, uint32_t delay = 10) {
    TAnimationFrame frame;
    frame.Picture = std::move(picture);
    frame.Left = left;
    frame.Top = top;
    frame.DelayNumerator = delay;
    frame.DelayDenominator = 100;
    frame.Dispose = dispose;
    frame.Blend = blend;
    return frame;
}

ByteList Write(const std::shared_ptr<TAnimation>& animation, bool interlaced = false,
               bool workers = false, bool optimize = false) {
    TPNGImage png;
    png.Assign(animation->Frames.front().Picture.get());
    png.Animation = animation;
    png.Interlaced = interlaced;
    png.Optimize = optimize;
    png.TimeStampNow = false;
    if (workers) png.Parallel = TinyBlocks();
    TMemoryStream stream;
    png.SaveToStream(stream);
    return Bytes(stream);
}

struct FrameSetCase {
    const char* name;
    std::shared_ptr<TAnimation> (*make)();
    int colorType;
};

std::shared_ptr<TAnimation> Canvas(int w, int h, uint32_t plays) {
    auto animation = std::make_shared<TAnimation>();
    animation->Width = w;
    animation->Height = h;
    animation->Plays = plays;
    return animation;
}

const FrameSetCase kFrameSets[] = {
    {"one palette for all frames, smaller frames inside the canvas",
     [] {
         auto a = Canvas(9, 7, 0);
         a->Frames = {Frame(PaletteFrame(9, 7, 0, kColours, {255, 0}), 0, 0),
                      Frame(PaletteFrame(3, 2, 1, kColours, {255, 0}), 5, 4,
                            TFrameDispose::Background),
                      Frame(PaletteFrame(1, 1, 2, kColours, {255, 0}), 8, 6,
                            TFrameDispose::Previous, TFrameBlend::Source, 70000)};
         return a;
     },
     3},
    {"a first frame short of the canvas, widened with the transparent entry",
     [] {
         auto a = Canvas(8, 8, 3);
         a->Frames = {Frame(PaletteFrame(4, 3, 0, kColours, {255, 255, 0}), 2, 3),
                      Frame(PaletteFrame(8, 8, 1, kColours, {255, 255, 0}), 0, 0)};
         return a;
     },
     3},
    {"a first frame short of the canvas with no transparent entry",
     [] {
         auto a = Canvas(8, 8, 1);
         a->Frames = {Frame(PaletteFrame(4, 3, 0, kColours), 2, 3),
                      Frame(PaletteFrame(5, 5, 1, kColours), 3, 3)};
         return a;
     },
     6},
    {"frames of different palettes",
     [] {
         auto a = Canvas(6, 5, 0);
         const std::vector<TColor> other = {0x123456, 0x654321, 0xABCDEF};
         a->Frames = {Frame(PaletteFrame(6, 5, 0, kColours, {0, 128}), 0, 0),
                      Frame(PaletteFrame(4, 4, 1, other), 1, 1)};
         return a;
     },
     6},
    {"opaque frames of different palettes, the first covering the canvas",
     [] {
         auto a = Canvas(6, 5, 0);
         const std::vector<TColor> other = {0x123456, 0x654321, 0xABCDEF};
         a->Frames = {Frame(PaletteFrame(6, 5, 0, kColours), 0, 0),
                      Frame(PaletteFrame(4, 4, 1, other), 1, 1, TFrameDispose::Background),
                      Frame(AlphaFrame(2, 2, 0), 0, 0)};
         a->Frames[2].Picture->SetAlphaChannel(false);
         return a;
     },
     2},
    {"frames with straight alpha and a palette frame among them",
     [] {
         auto a = Canvas(7, 6, 0);
         a->Frames = {Frame(AlphaFrame(7, 6, 1), 0, 0),
                      Frame(AlphaFrame(2, 3, 2), 4, 3, TFrameDispose::None, TFrameBlend::Source),
                      Frame(PaletteFrame(3, 3, 2, kColours), 0, 0)};
         return a;
     },
     6},
};

class ApngFrameSets : public ::testing::TestWithParam<FrameSetCase> {};

TEST_P(ApngFrameSets, EveryFrameDecodesToItsSourceWithItsPlaceAndTiming) {
    const std::shared_ptr<TAnimation> animation = GetParam().make();
    for (const bool interlaced : {false, true})
        for (const bool workers : {false, true}) {
            SCOPED_TRACE(std::string(interlaced ? "interlaced" : "plain") +
                         (workers ? ", on workers" : ""));
            const ByteList file = Write(animation, interlaced, workers);
            ComposedApng composed;
            std::string error;
            ASSERT_TRUE(ComposeApng(file, composed, error)) << error;
            EXPECT_EQ(composed.colorType, GetParam().colorType);
            EXPECT_EQ(composed.width, static_cast<uint32_t>(animation->Width));
            EXPECT_EQ(composed.plays, animation->Plays);
            ASSERT_EQ(composed.controls.size(), animation->Frames.size());
            for (size_t i = 0; i < animation->Frames.size(); ++i) {
                SCOPED_TRACE("frame " + std::to_string(i + 1));
                const TAnimationFrame& source = animation->Frames[i];
                const ApngFrameControl& control = composed.controls[i];
                EXPECT_EQ(control.dispose, static_cast<uint8_t>(source.Dispose));
                EXPECT_EQ(control.blend, source.Blend == TFrameBlend::Over ? 1 : 0);
                uint16_t numerator = 0, denominator = 0;
                PngFrameDelay(source.DelayNumerator, source.DelayDenominator, numerator,
                              denominator);
                EXPECT_EQ(control.delayNumerator, numerator);
                EXPECT_EQ(control.delayDenominator, denominator);
                const ByteList expected = Rgba(*source.Picture);
                if (i > 0) {
                    EXPECT_EQ(control.left, static_cast<uint32_t>(source.Left));
                    EXPECT_EQ(control.top, static_cast<uint32_t>(source.Top));
                    EXPECT_EQ(composed.frames[i], expected);
                    continue;
                }
                // The first frame fills the canvas: the source where it lies, transparent
                // around it.
                const int32_t w = source.Picture->GetWidth();
                for (uint32_t y = 0; y < composed.height; ++y)
                    for (uint32_t x = 0; x < composed.width; ++x) {
                        const int32_t sx = static_cast<int32_t>(x) - source.Left;
                        const int32_t sy = static_cast<int32_t>(y) - source.Top;
                        const bool inside = sx >= 0 && sy >= 0 && sx < w &&
                                            sy < source.Picture->GetHeight();
                        const uint8_t* got = &composed.frames[0][(y * composed.width + x) * 4];
                        if (inside) {
                            const uint8_t* want = &expected[(static_cast<size_t>(sy) * w + sx) * 4];
                            EXPECT_EQ(ByteList(got, got + 4), ByteList(want, want + 4))
                                << x << "," << y;
                        } else {
                            EXPECT_EQ(got[3], 0) << x << "," << y;
                        }
                    }
            }
            // A reader without animation shows the first frame.
            uint32_t w = 0, h = 0;
            ByteList shown;
            ASSERT_TRUE(DecodeRgbaWithLibpng(file, w, h, shown, error)) << error;
            EXPECT_EQ(shown, composed.frames[0]);
        }
}

INSTANTIATE_TEST_SUITE_P(Writer, ApngFrameSets, ::testing::ValuesIn(kFrameSets),
                         [](const auto& param) { return "Set" + std::to_string(param.index); });

TEST(ApngWriter, OneFrameOrNoneWritesThePlainPicture) {
    auto animation = Canvas(5, 4, 0);
    animation->Frames = {Frame(PaletteFrame(5, 4, 0, kColours, {255, 0}), 0, 0)};
    TPNGImage plain;
    plain.Assign(animation->Frames[0].Picture.get());
    plain.TimeStampNow = false;
    TMemoryStream expected;
    plain.SaveToStream(expected);
    EXPECT_EQ(Write(animation), Bytes(expected));
    EXPECT_FALSE(HasChunk(ParseChunks(Write(animation)), "acTL"));
}

TEST(ApngWriter, OptimizeWritesTheAnimationAsThePlainSaveDoesAndSaysSo) {
    const std::shared_ptr<TAnimation> animation = kFrameSets[0].make();
    EXPECT_EQ(Write(animation, false, false, true), Write(animation));
    TPNGImage png;
    png.Assign(animation->Frames.front().Picture.get());
    png.Animation = animation;
    png.Optimize = true;
    TMemoryStream stream;
    png.SaveToStream(stream);
    ASSERT_EQ(png.SaveNotices.size(), 1u);
    EXPECT_NE(png.SaveNotices[0].find("/o"), std::string::npos);
}

TEST(ApngWriter, FramesThatNoAnimatedPngCanHoldAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        int32_t left, top, width, height;
    } cases[] = {
        {"past the right edge", 4, 0, 3, 2},
        {"past the bottom", 0, 5, 1, 2},
        {"at a negative place", -1, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto animation = Canvas(6, 6, 0);
        animation->Frames = {Frame(PaletteFrame(6, 6, 0, kColours), 0, 0),
                             Frame(PaletteFrame(c.width, c.height, 1, kColours), c.left, c.top)};
        TPNGImage png;
        png.Assign(animation->Frames[0].Picture.get());
        png.Animation = animation;
        TMemoryStream stream;
        try {
            png.SaveToStream(stream);
            ADD_FAILURE() << "written";
        } catch (const EZIZPNG& e) {
            EXPECT_NE(e.Reason().find("outside the canvas"), std::string::npos) << e.Reason();
        }
        EXPECT_EQ(stream.GetSize(), 0);
    }
}

TEST(ApngWriter, DelaysBeyondSixteenBitsKeepTheirLength) {
    struct Case {
        uint32_t numerator, denominator;
        uint16_t wantNumerator, wantDenominator;
    } cases[] = {
        {10, 100, 10, 100},       {0, 0, 0, 100},          {70000, 100, 7000, 10},
        {100000, 1000, 10000, 100}, {1, 3000000, 0, 1000}, {UINT32_MAX, 1, 65535, 1},
        {65535, 65535, 65535, 65535},
    };
    for (const Case& c : cases) {
        uint16_t numerator = 1, denominator = 1;
        PngFrameDelay(c.numerator, c.denominator, numerator, denominator);
        EXPECT_EQ(numerator, c.wantNumerator) << c.numerator << "/" << c.denominator;
        EXPECT_EQ(denominator, c.wantDenominator) << c.numerator << "/" << c.denominator;
    }
}

} // namespace
