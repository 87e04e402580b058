// Our WebP plug-in: still pictures (lossy and lossless, with and without alpha) and an
// animation written by libwebp's own encoders; the plug-in's DIB and the PNG the program
// writes must hold exactly what libwebp decodes from the same file (an animation: the
// first frame as libwebp's animation decoder composes it).
#include "ApngComposer.h"
#include "PluginTestSupport.h"
#include "TestFiles.h"

#include "app/Driver.h"
#include "platform/Paths.h"
#include "spi/PluginCall.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// A picture with detail everywhere; `alpha` 0 leaves it opaque, 1 varies it, 2 cuts a
// fully transparent hole in it.
Picture Pattern(int width, int height, int alpha, int seed = 0) {
    Picture picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = picture.At(x, y);
            p[0] = static_cast<uint8_t>(x * 9 + y * 3 + seed);
            p[1] = static_cast<uint8_t>(x * 5 + y * 11 + (x * y) % 17);
            p[2] = static_cast<uint8_t>(200 - x * 7 + y * 2 + seed);
            p[3] = alpha == 1   ? static_cast<uint8_t>(x * 255 / (width - 1 ? width - 1 : 1))
                   : alpha == 2 ? (x > width / 3 && y > height / 3 ? 0 : 255)
                                : 255;
        }
    return picture;
}

// Encodes with libwebp's one-call encoders. Lossy calls use quality 80; lossless calls take no
// quality.
std::vector<uint8_t> EncodeStill(const Picture& picture, bool lossless, bool withAlpha) {
    uint8_t* output = nullptr;
    // Four bytes a pixel, rows packed with no padding, as Picture stores them.
    const int stride = picture.width * 4;
    size_t size;
    if (withAlpha) {
        size = lossless ? WebPEncodeLosslessRGBA(picture.rgba.data(), picture.width, picture.height,
                                                 stride, &output)
                        : WebPEncodeRGBA(picture.rgba.data(), picture.width, picture.height, stride,
                                         80, &output);
    } else {
        // Copies out only R, G and B of each pixel, so the encoder is given no alpha plane at all.
        // The stride then becomes width * 3.
        std::vector<uint8_t> rgb;
        for (size_t i = 0; i < picture.rgba.size(); i += 4)
            rgb.insert(rgb.end(), picture.rgba.begin() + static_cast<long>(i),
                       picture.rgba.begin() + static_cast<long>(i) + 3);
        size = lossless ? WebPEncodeLosslessRGB(rgb.data(), picture.width, picture.height,
                                                picture.width * 3, &output)
                        : WebPEncodeRGB(rgb.data(), picture.width, picture.height,
                                        picture.width * 3, 80, &output);
    }
    // The encoder allocated the output, so it is copied into the vector and then released with
    // libwebp's own WebPFree.
    std::vector<uint8_t> bytes(output, output + size);
    WebPFree(output);
    return bytes;
}

// An animation of the given frames, each shown 100 ms, played `loops` times (0 forever).
std::vector<uint8_t> EncodeAnimation(const std::vector<Picture>& frames, bool lossless,
                                     int loops = 0) {
    // libwebp's Init functions must run before the options or config are used.
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    options.anim_params.loop_count = loops;
    // The canvas takes the first frame's size, and every later frame is imported at its own size
    // onto that canvas.
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(frames[0].width, frames[0].height, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = lossless;
    int timestamp = 0;
    for (const Picture& frame : frames) {
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.use_argb = 1;
        picture.width = frame.width;
        picture.height = frame.height;
        // Imports RGBA rows with a stride of width * 4, matching Picture's layout.
        WebPPictureImportRGBA(&picture, frame.rgba.data(), frame.width * 4);
        EXPECT_TRUE(WebPAnimEncoderAdd(encoder, &picture, timestamp, &config));
        WebPPictureFree(&picture);
        // Frames start at 0, 100, 200 and so on.
        timestamp += 100;
    }
    // Adding a null picture ends the stream, and its timestamp gives the last frame its duration.
    // With 4 frames the last starts at 300 and ends at 400, so it also lasts 100.
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData data;
    WebPDataInit(&data);
    // The assembled file lands in `data`, which is cleared only after its bytes are copied.
    EXPECT_TRUE(WebPAnimEncoderAssemble(encoder, &data));
    std::vector<uint8_t> bytes(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return bytes;
}

// A frame of AnimationOfStills: a still picture at its offset (even numbers), with its
// duration, disposal and blending.
struct StillFrame {
    // A complete, separately encoded still WebP file; the mux takes its bitstream for the frame.
    std::vector<uint8_t> still;
    // The container stores frame offsets halved, so only even offsets come back unchanged.
    std::pair<int, int> offset;
    int duration = 100;
    WebPMuxAnimDispose dispose = WEBP_MUX_DISPOSE_NONE;
    WebPMuxAnimBlend blend = WEBP_MUX_BLEND;
};

// An animation on a canvas of `width` × `height` of the frames, played `loops` times (0
// forever).
std::vector<uint8_t> AnimationOfStills(int width, int height, const std::vector<StillFrame>& frames,
                                       int loops = 0) {
    WebPMux* mux = WebPMuxNew();
    EXPECT_EQ(WebPMuxSetCanvasSize(mux, width, height), WEBP_MUX_OK);
    // A background colour of 0 and the loop count, in that field order.
    WebPMuxAnimParams params = {0, loops};
    WebPMuxSetAnimationParams(mux, &params);
    for (const StillFrame& still : frames) {
        WebPMuxFrameInfo frame{};
        // Points at the still's bytes; passing 1 to WebPMuxPushFrame makes the mux copy them, so
        // `still` need not outlive the mux.
        frame.bitstream = {still.still.data(), still.still.size()};
        frame.x_offset = still.offset.first;
        frame.y_offset = still.offset.second;
        frame.duration = still.duration;
        // ANMF marks each pushed frame as an animation frame rather than a single image.
        frame.id = WEBP_CHUNK_ANMF;
        frame.dispose_method = still.dispose;
        frame.blend_method = still.blend;
        EXPECT_EQ(WebPMuxPushFrame(mux, &frame, 1), WEBP_MUX_OK);
    }
    WebPData data;
    WebPDataInit(&data);
    EXPECT_EQ(WebPMuxAssemble(mux, &data), WEBP_MUX_OK);
    std::vector<uint8_t> bytes(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPMuxDelete(mux);
    return bytes;
}

// libwebp's own decode: a still picture as RGBA, an animation's first composed frame.
Picture DecodeWithLibwebp(const std::vector<uint8_t>& file) {
    WebPBitstreamFeatures features;
    // The header gives the size (the canvas size for an animation) and whether the file is
    // animated.
    EXPECT_EQ(WebPGetFeatures(file.data(), file.size(), &features), VP8_STATUS_OK);
    Picture picture(features.width, features.height);
    if (!features.has_animation) {
        // Decodes straight into the Picture's buffer. WebPDecodeRGBAInto returns null on failure,
        // which is what the check catches.
        EXPECT_NE(WebPDecodeRGBAInto(file.data(), file.size(), picture.rgba.data(),
                                     picture.rgba.size(), picture.width * 4),
                  nullptr);
        return picture;
    }
    // Animated path: the first GetNext returns the canvas after the first frame is composed onto
    // it.
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    const WebPData data = {file.data(), file.size()};
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    uint8_t* canvas = nullptr;
    int timestamp = 0;
    EXPECT_TRUE(WebPAnimDecoderGetNext(decoder, &canvas, &timestamp));
    // The canvas belongs to the decoder, so it is copied before the decoder is deleted. width *
    // height * 4 is exactly one RGBA canvas.
    std::memcpy(picture.rgba.data(), canvas, picture.rgba.size());
    WebPAnimDecoderDelete(decoder);
    return picture;
}

// libwebp's animation decoder: the canvas as each frame shows it, RGBA, and the frames'
// durations in milliseconds.
std::vector<std::vector<uint8_t>> ComposeWithLibwebp(const std::vector<uint8_t>& file,
                                                     std::vector<int>& durations) {
    // Steps through every frame and collects one full composed canvas per frame, with frame
    // durations appended to `durations`.
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    const WebPData data = {file.data(), file.size()};
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    WebPAnimInfo info;
    // The canvas size from the info sets how many bytes each shown canvas holds.
    EXPECT_TRUE(WebPAnimDecoderGetInfo(decoder, &info));
    std::vector<std::vector<uint8_t>> shown;
    uint8_t* canvas = nullptr;
    int timestamp = 0, previous = 0;
    while (WebPAnimDecoderGetNext(decoder, &canvas, &timestamp)) {
        // The decoder reuses its canvas on the next call, so each one is copied now.
        shown.emplace_back(canvas, canvas + static_cast<size_t>(info.canvas_width) *
                                                info.canvas_height * 4);
        // Each GetNext reports the time at which the frame ends, so a duration is that time minus
        // the previous one. With frames lasting 40, 70 and 10 ms, the times are 40, 110 and 120,
        // which give back 40, 70 and 10.
        durations.push_back(timestamp - previous);
        previous = timestamp;
    }
    WebPAnimDecoderDelete(decoder);
    return shown;
}

// Equal pixels, where a pixel fully transparent in both is equal whatever its colour, and
// a colour blended by alpha may be off by the rounding of libwebp's own blend (2).
::testing::AssertionResult SameCanvas(const std::vector<uint8_t>& expected,
                                      const std::vector<uint8_t>& actual) {
    // A size mismatch fails at once, before any pixel is indexed.
    if (expected.size() != actual.size()) return ::testing::AssertionFailure() << "sizes differ";
    for (size_t i = 0; i < expected.size(); i += 4) {
        // A pixel fully transparent in both canvases is skipped, so its colour bytes are ignored.
        if (expected[i + 3] == 0 && actual[i + 3] == 0) continue;
        // The tolerance follows the expected pixel's alpha only. With an expected alpha of 128, an
        // R of 100 against 102 passes and 100 against 103 fails. With alpha 255, any difference
        // fails.
        const bool blended = expected[i + 3] != 255;
        for (size_t k = 0; k < 4; ++k)
            if (std::abs(expected[i + k] - actual[i + k]) > (blended ? 2 : 0))
                return ::testing::AssertionFailure()
                       << "pixel " << i / 4 << " channel " << k << ": " << int{expected[i + k]}
                       << " expected, " << int{actual[i + k]};
    }
    return ::testing::AssertionSuccess();
}

class WebpPlugin : public ConversionTest {};

// Animations are read with the plug-in in this process and in the decoder process.
class WebpAnimation : public ConversionTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        // Sets where the plug-in runs before the base SetUp, so the run it prepares already sees
        // the placement.
        SetPluginsApart(GetParam());
        ConversionTest::SetUp();
    }
    void TearDown() override {
        ConversionTest::TearDown();
        // Goes back to in-process after the base TearDown, so the setting does not carry into
        // later tests.
        SetPluginsApart(false);
    }
};

TEST_P(WebpAnimation, EveryFrameComposesAsLibwebpsAnimationDecoder) {
    // Inputs for the offset case: a lossless 6 × 4 still with an alpha ramp, a lossy opaque 4 × 6
    // still and a lossy 8 × 8 still with a transparent hole.
    const std::vector<uint8_t> still = EncodeStill(Pattern(6, 4, 1, 3), true, true);
    const std::vector<uint8_t> opaque = EncodeStill(Pattern(4, 6, 0, 9), false, false);
    const std::vector<uint8_t> holed = EncodeStill(Pattern(8, 8, 2, 5), false, true);
    // Opaque pictures that change in two corners: the encoder keeps what does not change by
    // frames of the whole canvas, transparent in between.
    std::vector<Picture> corners;
    // In frame k the green byte becomes 60 * k in the top-left block (x < 6 + 3k, y < 6) and the
    // bottom-right block (x ≥ 26 − 3k, y ≥ 18). For k = 2 those are x < 12 and x ≥ 20, with green
    // 120.
    for (int k = 0; k < 4; ++k) {
        Picture picture = Pattern(32, 24, 0);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x)
                if ((x < 6 + 3 * k && y < 6) || (x >= 26 - 3 * k && y >= 18))
                    picture.At(x, y)[1] = static_cast<uint8_t>(60 * k);
        corners.push_back(picture);
    }
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        // The play count the APNG must carry: 3 for an animation looping 3 times, 0 for forever.
        uint32_t plays;
        // PNG colour type: 6 is RGBA, 2 is RGB.
        int colorType;
    } cases[] = {
        {"lossless with alpha, as the encoder lays it out",
         EncodeAnimation({Pattern(20, 14, 1), Pattern(20, 14, 2, 40), Pattern(20, 14, 0, 80),
                          Pattern(20, 14, 2, 80)},
                         true, 3),
         3, 6},
        {"lossy with alpha", EncodeAnimation({Pattern(16, 12, 2), Pattern(16, 12, 1, 60)}, false),
         0, 6},
        {"lossy, opaque wherever it shows", EncodeAnimation(corners, false), 0, 2},
        {"lossless, opaque wherever it shows", EncodeAnimation(corners, true), 0, 2},
        {"frames at offsets, blended or not, disposed to the background or not",
         AnimationOfStills(14, 12,
                           {{holed, {0, 0}, 40, WEBP_MUX_DISPOSE_NONE, WEBP_MUX_BLEND},
                            {still, {2, 4}, 70, WEBP_MUX_DISPOSE_BACKGROUND, WEBP_MUX_BLEND},
                            {still, {6, 2}, 10, WEBP_MUX_DISPOSE_NONE, WEBP_MUX_NO_BLEND},
                            {opaque, {10, 6}, 250, WEBP_MUX_DISPOSE_BACKGROUND, WEBP_MUX_BLEND},
                            {holed, {4, 4}, 30, WEBP_MUX_DISPOSE_NONE, WEBP_MUX_BLEND}},
                           7),
         7, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> durations;
        const std::vector<std::vector<uint8_t>> expected = ComposeWithLibwebp(c.file, durations);
        // The converted PNG is written next to the input with its extension changed to .png, which
        // is where it is read back from.
        const std::string path = Put("animation.webp", c.file);
        ConversionRun run(ConversionRun::Mode::Batch, ConversionSettings{});
        run.ConvertFile(path);
        // A failed conversion would leave no PNG to read, so the test stops here.
        ASSERT_EQ(run.Failed(), 0);
        ComposedApng composed;
        std::string error;
        ASSERT_TRUE(ComposeApng(ReadFile(platform::ChangeFileExt(path, ".png")), composed, error))
            << error;
        EXPECT_EQ(composed.plays, c.plays);
        EXPECT_EQ(composed.colorType, c.colorType);
        // Frame counts must agree before both sides are indexed by frame.
        ASSERT_EQ(composed.canvases.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i + 1));
            // An APNG delay is numerator / denominator seconds; times 1000 gives milliseconds. For
            // example, 7/100 gives 70. Integer division truncates.
            EXPECT_EQ(composed.controls[i].delayNumerator * 1000 /
                          composed.controls[i].delayDenominator,
                      durations[i]);
            EXPECT_TRUE(SameCanvas(expected[i], composed.canvases[i]));
        }
    }
}

TEST_P(WebpAnimation, StillAndAnimatedPicturesAreExactlyWhatLibwebpDecodes) {
    // The second frame covers the first one's hole: only the first frame may show.
    const std::vector<Picture> frames = {Pattern(30, 20, 2), Pattern(30, 20, 0, 99)};
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        int bits;
    } cases[] = {
        {"lossy", EncodeStill(Pattern(40, 24, 0), false, false), 24},
        {"lossy, odd size", EncodeStill(Pattern(17, 9, 0), false, false), 24},
        {"lossy with alpha", EncodeStill(Pattern(33, 21, 1), false, true), 32},
        {"lossless", EncodeStill(Pattern(25, 14, 0), true, false), 24},
        {"lossless with alpha", EncodeStill(Pattern(25, 14, 1), true, true), 32},
        {"lossless, alpha channel all opaque", EncodeStill(Pattern(12, 8, 0), true, true), 24},
        {"1 x 1", EncodeStill(Pattern(1, 1, 0), true, false), 24},
        {"animation, lossless", EncodeAnimation(frames, true), 32},
        {"animation, lossy", EncodeAnimation(frames, false), 32},
        {"animation, every frame opaque",
         EncodeAnimation({Pattern(16, 12, 0), Pattern(16, 12, 0, 50)}, true), 24},
        // The first frame on part of its canvas: the rest is transparent black.
        {"animation, its first frame a lossy part of the canvas",
         AnimationOfStills(40, 30,
                           {{EncodeStill(Pattern(18, 12, 0), false, false), {8, 6}},
                            {EncodeStill(Pattern(40, 30, 0, 7), true, false), {0, 0}}}),
         32},
        {"animation, its first frame a lossless part with alpha at the corner",
         AnimationOfStills(36, 28, {{EncodeStill(Pattern(20, 14, 1), true, true), {16, 14}}}), 32},
    };
    // One loaded plug-in decodes every case, so each decode must stand on its own.
    FormatPlugin plugin("ifwebp.spi");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reference is libwebp's own decode, and for an animation its first composed frame.
        const Picture expected = DecodeWithLibwebp(c.file);
        const auto decoded = plugin.Decode(c.file);
        ASSERT_EQ(decoded.code, SPI_ALL_RIGHT);
        EXPECT_EQ(decoded.bits, c.bits);
        // Alpha is declared only for 32-bit results. An alpha plane that is all 255 still decodes
        // as 24 bits.
        EXPECT_EQ(decoded.transparency,
                  c.bits == 32 ? SPI_TRANSPARENCY_ALPHA : SPI_TRANSPARENCY_NONE);
        EXPECT_TRUE(SamePixels(expected, decoded.picture));
        // Without the transparency export the same DIB comes, undeclared.
        const auto plain = plugin.Decode(c.file, nullptr, 0, true);
        EXPECT_EQ(plain.bits, c.bits);

        // The full program path, which converts the file and checks the written PNG against the
        // same reference.
        EXPECT_TRUE(Converted(Put("picture.webp", c.file), expected));
    }
}

// The payload of the file's first chunk named `name` (its offset and size), or {0, 0}.
std::pair<size_t, size_t> FindChunk(const std::vector<uint8_t>& file, const char* name) {
    // A RIFF WebP file has a 12-byte header ("RIFF", size, "WEBP"); chunks follow. Each chunk has
    // a four-letter name and a little-endian 32-bit size, then a payload padded to even length. A
    // 5-byte payload moves `at` on by 8 + 5 + 1 = 14. The walk stops when fewer than 8 bytes
    // remain for a chunk header.
    for (size_t at = 12; at + 8 <= file.size();) {
        const size_t size = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 |
                            static_cast<size_t>(file[at + 7]) << 24;
        if (std::memcmp(file.data() + at, name, 4) == 0) return {at + 8, size};
        at += 8 + size + (size & 1);
    }
    return {0, 0};
}

// ::testing::Bool() runs each animation test with the plug-in both in this process (false) and in
// the decoder process (true). PluginPlaceName names the two runs.
INSTANTIATE_TEST_SUITE_P(, WebpAnimation, ::testing::Bool(), PluginPlaceName);

TEST_F(WebpPlugin, ABrokenAlphaChunkIsBrokenData) {
    // libwebp's incremental decoder reports a failed alpha plane as an abort, which the
    // plug-in never asked for: the data is broken, not the decode stopped.
    const auto file = EncodeStill(Pattern(48, 32, 1), false, true);
    const auto [alpha, size] = FindChunk(file, "ALPH");
    // The payload must run past its one header byte so that the second case has compressed bytes
    // to overwrite.
    ASSERT_GT(size, 8u);
    struct Case {
        const char* name;
        size_t at;
        // The ALPH header byte keeps the compression method in its low two bits, where 0 is none
        // and 1 is lossless. 0x03 therefore selects a method that does not exist.
        uint8_t value;
    } cases[] = {
        {"an unknown compression method", alpha, 0x03},
        {"a lossless stream of nonsense", alpha + 1, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> damaged = file;
        // The first case overwrites only the header byte. The second keeps the header and fills
        // the rest of the payload with 0xFF.
        std::fill(damaged.begin() + static_cast<long>(c.at),
                  damaged.begin() + static_cast<long>(c.at == alpha ? alpha + 1 : alpha + size),
                  c.value);
        // A fresh plug-in each time, and the data must be reported as broken rather than the
        // decode as stopped.
        EXPECT_EQ(FormatPlugin("ifwebp.spi").Decode(damaged).code, SPI_OUT_OF_ORDER);
    }
}

} // namespace

// Outside the anonymous namespace, so it has external linkage. It returns a lossy, opaque 40 × 30
// still WebP.
std::vector<uint8_t> SampleWebp() {
    return EncodeStill(Pattern(40, 30, 0), false, false);
}
