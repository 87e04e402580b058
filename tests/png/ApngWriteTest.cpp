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

// The six entries let PaletteFrame's (x + y + seed) % 6 reach every index from 0 to 5. The frame
// sets that give this same list, with the same alpha list, to every frame are the ones where a
// single shared palette can serve.
const std::vector<TColor> kColours = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0x808080, 0xFFFFFF};
// A second palette, none of whose colours is in the first.
const std::vector<TColor> kOtherColours = {0x123456, 0x654321, 0xABCDEF};

// An 8-bit palette frame of w × h whose pixel (x, y) is index (x + y + seed) % colours.
std::shared_ptr<TBitmap> PaletteFrame(int w, int h, int seed, const std::vector<TColor>& palette,
                                      std::vector<uint8_t> alpha = {}) {
    // rows holds h rows of w indices, the form MakeIndexed takes. For example, w 3, h 2 and seed 1
    // with six colours give {1, 2, 3} and {2, 3, 4}.
    std::vector<std::vector<int>> rows(static_cast<size_t>(h), std::vector<int>(w));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rows[y][x] = (x + y + seed) % static_cast<int>(palette.size());
    auto frame = std::make_shared<TBitmap>();
    MakeIndexed(*frame, 8, palette, rows);
    // Rgba treats an entry past the end of the alpha list as opaque. So {255, 0} makes index 0
    // opaque, index 1 transparent and indices 2 to 5 opaque.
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
            // Each byte wraps in the uint8_t cast. For x 7 and seed 1 the first byte is 281 - 256
            // = 25.
            row[4 * x] = static_cast<uint8_t>(40 * x + seed);
            row[4 * x + 1] = static_cast<uint8_t>(70 * y);
            row[4 * x + 2] = static_cast<uint8_t>(seed * 3);
            // Alpha takes values strictly between 0 and 255. For example, x 1, y 2 and seed 1 give
            // 60 + 50 + 1 = 111. Frames with such pixels cannot go into a palette without alpha,
            // so the sets built from them expect RGBA.
            row[4 * x + 3] = static_cast<uint8_t>((x * 60 + y * 25 + seed) % 256);
        }
    }
    // Frame sets 4 and 5 turn the flag off again, so that Rgba reads these same bytes as fully
    // opaque.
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
                // In a palette frame the colour comes from GetPixelColor, but alpha comes from the
                // raw index. An index past the end of PaletteAlpha stays 255.
                const uint32_t index = frame.GetScanlineForRead(y)[x];
                if (index < frame.PaletteAlpha().size()) alpha = frame.PaletteAlpha()[index];
            } else if (frame.AlphaChannel()) {
                alpha = frame.GetScanlineForRead(y)[4 * x + 3];
            }
            // TColor is unpacked low byte first: red from bits 0 to 7, green from 8 to 15, blue
            // from 16 to 23. This must be the layout of the composer's frames, since the two are
            // compared byte for byte.
            out.insert(out.end(), {static_cast<uint8_t>(c & 0xFF),
                                   static_cast<uint8_t>((c >> 8) & 0xFF),
                                   static_cast<uint8_t>((c >> 16) & 0xFF), alpha});
        }
    return out;
}

// The delay is given in hundredths of a second, so the default of 10 is 10/100.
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

// Only the first frame's picture is assigned. The animation is handed over beside it, and the
// writer takes the other frames from there. TimeStampNow is false here, as it is in the plain save
// that OneFrameOrNoneWritesThePlainPicture compares with, so that byte comparisons between saves
// are possible.
ByteList Write(const std::shared_ptr<TAnimation>& animation, bool interlaced = false,
               bool workers = false, bool optimize = false) {
    TPNGImage png;
    png.Assign(animation->Frames.front().Picture.get());
    png.Animation = animation;
    png.Interlaced = interlaced;
    png.Optimize = optimize;
    png.TimeStampNow = false;
    // With workers, Parallel is set from TinyBlocks(). Otherwise Parallel keeps whatever value
    // TPNGImage starts with.
    if (workers) png.Parallel = TinyBlocks();
    TMemoryStream stream;
    png.SaveToStream(stream);
    return Bytes(stream);
}

// colorType is the PNG colour type the writer must choose for the set: 3 for palette, 2 for RGB, 6
// for RGBA.
struct FrameSetCase {
    const char* name;
    // make builds a fresh animation on each call, because the table itself is a constant array.
    std::shared_ptr<TAnimation> (*make)();
    int colorType;
};

// Plays is compared with the count read back from the file. The sets use 0, 1 and 3.
std::shared_ptr<TAnimation> Canvas(int w, int h, uint32_t plays) {
    auto animation = std::make_shared<TAnimation>();
    animation->Width = w;
    animation->Height = h;
    animation->Plays = plays;
    return animation;
}

// Each entry fixes a set of frames and the colour type that their contents call for.
const FrameSetCase kFrameSets[] = {
    {"one palette for all frames, smaller frames inside the canvas",
     [] {
         auto a = Canvas(9, 7, 0);
         // All three frames share kColours with alpha {255, 0}, so one palette and its
         // transparency can hold them all. The 1 × 1 frame at (8, 6) fills exactly the last pixel
         // of the 9 × 7 canvas. Its delay of 70000/100 does not fit 16 bits and comes out as
         // 7000/10.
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
         // Index 2 is transparent. The part of the 8 × 8 first frame that lies outside the 4 × 3
         // picture at (2, 3) can therefore be filled with that index, and the palette type stays.
         a->Frames = {Frame(PaletteFrame(4, 3, 0, kColours, {255, 255, 0}), 2, 3),
                      Frame(PaletteFrame(8, 8, 1, kColours, {255, 255, 0}), 0, 0)};
         return a;
     },
     3},
    {"a first frame short of the canvas with no transparent entry",
     [] {
         auto a = Canvas(8, 8, 1);
         // With no alpha list, no entry is transparent, so the border around the first picture
         // cannot be written in the palette and RGBA is expected. The 5 × 5 frame at (3, 3) ends
         // exactly on the canvas edge at 8.
         a->Frames = {Frame(PaletteFrame(4, 3, 0, kColours), 2, 3),
                      Frame(PaletteFrame(5, 5, 1, kColours), 3, 3)};
         return a;
     },
     6},
    {"frames of different palettes",
     [] {
         auto a = Canvas(6, 5, 0);
         // The two palettes differ, and index 1 of the first has alpha 128, so no single palette
         // can serve and RGBA is expected.
         a->Frames = {Frame(PaletteFrame(6, 5, 0, kColours, {0, 128}), 0, 0),
                      Frame(PaletteFrame(4, 4, 1, kOtherColours), 1, 1)};
         return a;
     },
     6},
    {"opaque frames of different palettes, the first covering the canvas",
     [] {
         auto a = Canvas(6, 5, 0);
         // Frame 2 clears its 4 × 4 rectangle at (1, 1), and frame 3 covers exactly that
         // rectangle. Every shown canvas is therefore fully opaque, and RGB suffices although the
         // palettes differ.
         a->Frames = {Frame(PaletteFrame(6, 5, 0, kColours), 0, 0),
                      Frame(PaletteFrame(4, 4, 1, kOtherColours), 1, 1, TFrameDispose::Background),
                      Frame(AlphaFrame(4, 4, 0), 1, 1)};
         // Turning off the alpha flag makes AlphaFrame's varying alpha bytes count as 255, so the
         // frame reads as opaque.
         a->Frames[2].Picture->SetAlphaChannel(false);
         return a;
     },
     2},
    {"opaque frames, but one disposed to the background leaves a hole the next one shows",
     [] {
         auto a = Canvas(6, 5, 0);
         // The 2 × 2 frame at (0, 0) covers only pixel (1, 1) of the rectangle cleared by frame 2.
         // The other 15 pixels show through as transparent, so RGBA is expected.
         a->Frames = {Frame(PaletteFrame(6, 5, 0, kColours), 0, 0),
                      Frame(PaletteFrame(4, 4, 1, kOtherColours), 1, 1, TFrameDispose::Background),
                      Frame(AlphaFrame(2, 2, 0), 0, 0)};
         a->Frames[2].Picture->SetAlphaChannel(false);
         return a;
     },
     6},
    {"frames with straight alpha and a palette frame among them",
     [] {
         auto a = Canvas(7, 6, 0);
         // Frame 2 blends with Source, so its partly transparent pixels replace the canvas rather
         // than mix with it.
         a->Frames = {Frame(AlphaFrame(7, 6, 1), 0, 0),
                      Frame(AlphaFrame(2, 3, 2), 4, 3, TFrameDispose::None, TFrameBlend::Source),
                      Frame(PaletteFrame(3, 3, 2, kColours), 0, 0)};
         return a;
     },
     6},
};

class ApngFrameSets : public ::testing::TestWithParam<FrameSetCase> {};

TEST_P(ApngFrameSets, EveryFrameDecodesToItsSourceWithItsPlaceAndTiming) {
    // The animation is built once. All four combinations of interlacing and workers must decode to
    // the same frames from it.
    const std::shared_ptr<TAnimation> animation = GetParam().make();
    for (const bool interlaced : {false, true})
        for (const bool workers : {false, true}) {
            SCOPED_TRACE(std::string(interlaced ? "interlaced" : "plain") +
                         (workers ? ", on workers" : ""));
            const ByteList file = Write(animation, interlaced, workers);
            ComposedApng composed;
            std::string error;
            // ComposeApng decodes each frame on its own and fills error with the reason when it
            // fails.
            ASSERT_TRUE(ComposeApng(file, composed, error)) << error;
            EXPECT_EQ(composed.colorType, GetParam().colorType);
            EXPECT_EQ(composed.width, static_cast<uint32_t>(animation->Width));
            EXPECT_EQ(composed.plays, animation->Plays);
            ASSERT_EQ(composed.controls.size(), animation->Frames.size());
            for (size_t i = 0; i < animation->Frames.size(); ++i) {
                SCOPED_TRACE("frame " + std::to_string(i + 1));
                const TAnimationFrame& source = animation->Frames[i];
                const ApngFrameControl& control = composed.controls[i];
                // The enum is compared with the fcTL byte as it is. This holds only while
                // TFrameDispose's values are the APNG dispose numbers.
                EXPECT_EQ(control.dispose, static_cast<uint8_t>(source.Dispose));
                // The fcTL blend byte is 1 for Over and 0 for Source.
                EXPECT_EQ(control.blend, source.Blend == TFrameBlend::Over ? 1 : 0);
                uint16_t numerator = 0, denominator = 0;
                // The expected delay is whatever PngFrameDelay gives, so this checks that the
                // writer goes through it. The mapping itself is checked in
                // DelaysBeyondSixteenBitsKeepTheirLength.
                PngFrameDelay(source.DelayNumerator, source.DelayDenominator, numerator,
                              denominator);
                EXPECT_EQ(control.delayNumerator, numerator);
                EXPECT_EQ(control.delayDenominator, denominator);
                const ByteList expected = Rgba(*source.Picture);
                // Later frames are compared as their own rectangles, pixel for pixel with their
                // source, without being placed on the canvas.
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
                            // Outside the picture only alpha is checked. The colour under a fully
                            // transparent pixel is the writer's to choose.
                            EXPECT_EQ(got[3], 0) << x << "," << y;
                        }
                    }
            }
            // A reader without animation shows the first frame.
            uint32_t w = 0, h = 0;
            ByteList shown;
            // Equality with composed.frames[0] also fixes the size of the decoded pixels. The w
            // and h filled in by the decoder are not checked separately.
            ASSERT_TRUE(DecodeRgbaWithLibpng(file, w, h, shown, error)) << error;
            EXPECT_EQ(shown, composed.frames[0]);
        }
}

// The parameter names are Set0 to Set6, built from the index. gtest accepts only letters, digits
// and underscores there, and the case descriptions contain spaces and commas.
INSTANTIATE_TEST_SUITE_P(Writer, ApngFrameSets, ::testing::ValuesIn(kFrameSets),
                         [](const auto& param) { return "Set" + std::to_string(param.index); });

// A 32-bit frame, opaque except where (x + y + seed) % holes is 0 (none when holes is 0):
// there its alpha is `holeAlpha`.
std::shared_ptr<TBitmap> HoledFrame(int w, int h, int seed, int holes, uint8_t holeAlpha = 0) {
    // The colour bytes come from AlphaFrame, and every alpha byte is then overwritten. With holes
    // 3 and seed 1, pixel (0, 2) gives 3 % 3 = 0 and becomes a hole, while (1, 0) gives 2 and
    // stays opaque. The holes != 0 test comes first, so there is no modulo by zero.
    std::shared_ptr<TBitmap> frame = AlphaFrame(w, h, seed);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = frame->GetScanline(y);
        for (int x = 0; x < w; ++x)
            row[4 * x + 3] = holes != 0 && (x + y + seed) % holes == 0 ? holeAlpha : 255;
    }
    return frame;
}

// The canvas as each frame shows it, red, green, blue, alpha, composed by the animated PNG
// rules from frames whose pixels are opaque or fully transparent.
std::vector<ByteList> ComposeSource(const TAnimation& animation) {
    const auto width = static_cast<size_t>(animation.Width);
    // The canvas starts with every byte at zero, which is fully transparent.
    ByteList canvas(width * static_cast<size_t>(animation.Height) * 4, 0);
    std::vector<ByteList> shown;
    for (size_t i = 0; i < animation.Frames.size(); ++i) {
        const TAnimationFrame& frame = animation.Frames[i];
        const ByteList pixels = Rgba(*frame.Picture);
        // This snapshot is taken before the frame is drawn. It is what a Previous disposal puts
        // back.
        const ByteList before = canvas;
        const auto w = static_cast<size_t>(frame.Picture->GetWidth());
        const auto h = static_cast<size_t>(frame.Picture->GetHeight());
        // at gives the byte offset on the canvas of the frame's pixel (x, y). It does no bounds
        // check, so every frame must lie inside the canvas.
        const auto at = [&](size_t x, size_t y) {
            return ((static_cast<size_t>(frame.Top) + y) * width + static_cast<size_t>(frame.Left) +
                    x) *
                   4;
        };
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                const uint8_t* source = &pixels[(y * w + x) * 4];
                // Over copies only pixels whose alpha is 255. This is exact only for pixels that
                // are fully opaque or fully transparent. A half-transparent pixel is skipped,
                // which is why the test does not compare that case's canvases.
                if (frame.Blend == TFrameBlend::Source || source[3] == 255)
                    std::copy(source, source + 4, canvas.begin() + static_cast<long>(at(x, y)));
            }
        // The canvas is recorded before disposal runs, because disposal affects only what the next
        // frame draws on.
        shown.push_back(canvas);
        TFrameDispose dispose = frame.Dispose;
        // Nothing comes before the first frame, so restoring the previous canvas means clearing,
        // as in the animated PNG rules.
        if (i == 0 && dispose == TFrameDispose::Previous) dispose = TFrameDispose::Background;
        // None leaves the canvas as it is. Background zeroes the frame's rectangle, and Previous
        // copies the rectangle back from the snapshot.
        for (size_t y = 0; y < h && dispose != TFrameDispose::None; ++y)
            for (size_t x = 0; x < w; ++x)
                for (size_t k = 0; k < 4; ++k)
                    canvas[at(x, y) + k] =
                        dispose == TFrameDispose::Previous ? before[at(x, y) + k] : 0;
    }
    return shown;
}

// Equal pixels, a pixel fully transparent in both being equal whatever its colour.
bool SameShown(const ByteList& expected, const ByteList& actual) {
    if (expected.size() != actual.size()) return false;
    // The loop steps one pixel (4 bytes) at a time, so the sizes, already checked equal, must be
    // multiples of 4.
    for (size_t i = 0; i < expected.size(); i += 4)
        if (!(expected[i + 3] == 0 && actual[i + 3] == 0) &&
            !std::equal(&expected[i], &expected[i] + 4, &actual[i]))
            return false;
    return true;
}

// RGB frames where the animation never shows a pixel that is not opaque, even though its
// frames leave pixels transparent for the canvas to show through (as encoders do for what
// does not change): those pixels are written as the canvas shows them. Any moment that
// would show transparency, and any pixel between opaque and transparent, keeps RGBA.
TEST(ApngWriter, AnAnimationThatShowsOnlyOpaquePixelsIsWrittenAsRgb) {
    // Every case runs on an 8 × 6 canvas. colorType is 2 where the animation only ever shows
    // opaque pixels and 6 where it does not.
    const struct Case {
        const char* name;
        std::vector<TAnimationFrame> frames;
        int colorType;
    } cases[] = {
        {"later frames transparent where nothing changes",
         {Frame(HoledFrame(8, 6, 0, 0), 0, 0), Frame(HoledFrame(8, 6, 1, 3), 0, 0),
          Frame(HoledFrame(4, 3, 2, 2), 3, 2)},
         2},
        {"frames given back or cleared by their disposal, then shown through",
         {Frame(HoledFrame(8, 6, 0, 0), 0, 0),
          Frame(HoledFrame(4, 4, 1, 0), 2, 1, TFrameDispose::Previous),
          Frame(HoledFrame(8, 6, 2, 2), 0, 0),
          Frame(HoledFrame(4, 4, 3, 0), 2, 1, TFrameDispose::Background),
          Frame(HoledFrame(4, 4, 4, 0), 2, 1), Frame(HoledFrame(8, 6, 5, 3), 0, 0)},
         2},
        {"a first frame disposed to what came before it",
         {Frame(HoledFrame(8, 6, 0, 0), 0, 0, TFrameDispose::Previous),
          Frame(HoledFrame(8, 6, 1, 0), 0, 0), Frame(HoledFrame(8, 6, 2, 2), 0, 0)},
         2},
        {"a pixel half transparent", 
         {Frame(HoledFrame(8, 6, 0, 0), 0, 0), Frame(HoledFrame(8, 6, 1, 3, 128), 0, 0)},
         6},
        {"a transparent pixel not blended",
         {Frame(HoledFrame(8, 6, 0, 0), 0, 0),
          Frame(HoledFrame(8, 6, 1, 3), 0, 0, TFrameDispose::None, TFrameBlend::Source)},
         6},
        {"a first frame short of the canvas",
         {Frame(HoledFrame(6, 4, 0, 0), 1, 1), Frame(HoledFrame(8, 6, 1, 0), 0, 0)},
         6},
        {"a transparent pixel over a rectangle disposed to the background",
         {Frame(HoledFrame(8, 6, 0, 0), 0, 0),
          Frame(HoledFrame(4, 4, 1, 0), 2, 1, TFrameDispose::Background),
          Frame(HoledFrame(8, 6, 2, 2), 0, 0)},
         6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In the second case, the rectangle restored by frame 2 holds frame 1's opaque pixels. The
        // rectangle cleared by frame 4 is covered entirely by frame 5. The holes of frames 3 and 6
        // therefore always fall on opaque pixels, and RGB suffices.
        auto animation = Canvas(8, 6, 0);
        animation->Frames = c.frames;
        // The expected canvases come from the source frames alone, by the rules in ComposeSource,
        // independently of the writer.
        const std::vector<ByteList> expected = ComposeSource(*animation);
        for (const bool interlaced : {false, true}) {
            SCOPED_TRACE(interlaced ? "interlaced" : "plain");
            ComposedApng composed;
            std::string error;
            // Workers stay off here. The frame sets above cover both settings.
            ASSERT_TRUE(ComposeApng(Write(animation, interlaced), composed, error)) << error;
            EXPECT_EQ(composed.colorType, c.colorType);
            ASSERT_EQ(composed.canvases.size(), expected.size());
            // Half transparency is blended by the reader, not by this test's composer.
            if (c.colorType == 6 && std::string(c.name) == "a pixel half transparent") continue;
            for (size_t i = 0; i < expected.size(); ++i)
                EXPECT_TRUE(SameShown(expected[i], composed.canvases[i])) << "frame " << i + 1;
        }
    }
}

TEST(ApngWriter, OneFrameOrNoneWritesThePlainPicture) {
    auto animation = Canvas(5, 4, 0);
    animation->Frames = {Frame(PaletteFrame(5, 4, 0, kColours, {255, 0}), 0, 0)};
    TPNGImage plain;
    plain.Assign(animation->Frames[0].Picture.get());
    plain.TimeStampNow = false;
    TMemoryStream expected;
    plain.SaveToStream(expected);
    // A single frame adds nothing to the file: its bytes equal a plain save of the same picture.
    EXPECT_EQ(Write(animation), Bytes(expected));
    EXPECT_FALSE(HasChunk(ParseChunks(Write(animation)), "acTL"));
}

TEST(ApngWriter, OptimizeWritesTheAnimationAsThePlainSaveDoesAndSaysSo) {
    // The animation of frame set 0 is reused, with its three frames sharing one palette.
    const std::shared_ptr<TAnimation> animation = kFrameSets[0].make();
    // Optimize must leave the bytes of an animated save unchanged.
    EXPECT_EQ(Write(animation, false, false, true), Write(animation));
    TPNGImage png;
    png.Assign(animation->Frames.front().Picture.get());
    png.Animation = animation;
    png.Optimize = true;
    // This save keeps the default TimeStampNow, but only its notices are read.
    TMemoryStream stream;
    png.SaveToStream(stream);
    // Exactly one notice is expected, and it must contain "/o".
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
        // The first frame fits the 6 × 6 canvas. The second one crosses it: 4 + 3 = 7 > 6 on the
        // right, 5 + 2 = 7 > 6 at the bottom, or left -1.
        auto animation = Canvas(6, 6, 0);
        animation->Frames = {Frame(PaletteFrame(6, 6, 0, kColours), 0, 0),
                             Frame(PaletteFrame(c.width, c.height, 1, kColours), c.left, c.top)};
        TPNGImage png;
        png.Assign(animation->Frames[0].Picture.get());
        png.Animation = animation;
        TMemoryStream stream;
        // Only EZIZPNG is caught. Any other exception leaves the test and fails it.
        try {
            png.SaveToStream(stream);
            ADD_FAILURE() << "written";
        } catch (const EZIZPNG& e) {
            EXPECT_NE(e.Reason().find("outside the canvas"), std::string::npos) << e.Reason();
        }
        // An empty stream shows that the frames are checked before any byte is written.
        EXPECT_EQ(stream.GetSize(), 0);
    }
}

TEST(ApngWriter, DelaysBeyondSixteenBitsKeepTheirLength) {
    // Worked cases: 0/0 gives 0/100; 70000/100 gives 7000/10 and 100000/1000 gives 10000/100, each
    // keeping its length of 700 and 100 seconds. 1/3000000 becomes 0/1000, UINT32_MAX/1 is held at
    // 65535/1, and 65535/65535 already fits and stays.
    struct Case {
        uint32_t numerator, denominator;
        uint16_t wantNumerator, wantDenominator;
    } cases[] = {
        {10, 100, 10, 100},       {0, 0, 0, 100},          {70000, 100, 7000, 10},
        {100000, 1000, 10000, 100}, {1, 3000000, 0, 1000}, {UINT32_MAX, 1, 65535, 1},
        {65535, 65535, 65535, 65535},
    };
    for (const Case& c : cases) {
        // The outputs start at 1, not 0, so a result of 0 must have been written by PngFrameDelay.
        uint16_t numerator = 1, denominator = 1;
        PngFrameDelay(c.numerator, c.denominator, numerator, denominator);
        EXPECT_EQ(numerator, c.wantNumerator) << c.numerator << "/" << c.denominator;
        EXPECT_EQ(denominator, c.wantDenominator) << c.numerator << "/" << c.denominator;
    }
}

} // namespace
