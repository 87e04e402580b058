// Samples of more than 8 bits: widened to 16 bits the same way everywhere, carried by the
// bitmap only while its pixels stay as read, and written as 16-bit PNGs with sBIT whose
// samples libpng reads back exactly, through every filter, Adam7, the parallel deflater and
// the optimizer.
#include "EncoderSupport.h"
#include "LibpngReference.h"

#include "png/PNG.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Worked case from the table: 512 of 10 bits is 512 × 65535 / 1023 ≈ 32799.5, expected as 32800; 9
// of 10 bits, ≈ 576.6, is expected as 577.
TEST(WidenSample, EndsMeetAndTheSourceValueIsTheTopBits) {
    // Linear scaling: the top of every range is 65535, and shifting back right gives the
    // source's own value for every value of every depth a source may have.
    const struct {
        uint32_t value;
        int bits;
        uint16_t widened;
    } cases[] = {{0, 10, 0},        {1023, 10, 65535}, {512, 10, 32800}, {9, 10, 577},
                 {4095, 12, 65535}, {137, 12, 2193},   {1, 1, 65535},    {65535, 16, 65535},
                 {2000, 10, 65535}, // past the top of its range: the top
                 {70000, 16, 65535}};
    for (const auto& c : cases)
        EXPECT_EQ(WidenSample(c.value, c.bits), c.widened) << c.value << " of " << c.bits;
    // Covers every value of every depth from 9 to 16; ASSERT stops at the first mismatch so a
    // wrong depth reports once instead of thousands of times.
    for (int bits = 9; bits <= 16; ++bits)
        for (uint32_t v = 0; v < (1u << bits); ++v)
            ASSERT_EQ(WidenSample(v, bits) >> (16 - bits), v) << v << " of " << bits;
}

// Deep samples of a picture: a distinct value in every sample that uses all `bits` bits,
// widened, with the 8-bit rows of the same picture beside them.
std::shared_ptr<TDeepSamples> MakeDeep(int width, int height, int channels, int bits) {
    auto deep = std::make_shared<TDeepSamples>();
    deep->Width = width;
    deep->Height = height;
    deep->Channels = channels;
    for (int c = 0; c < channels; ++c)
        deep->SignificantBits[static_cast<size_t>(c)] = static_cast<uint8_t>(bits);
    deep->Samples.resize(deep->SampleCount());
    // The largest value of the depth, e.g. 1023 for 10 bits; masking with it keeps each sample
    // inside its range.
    const uint32_t top = (1u << bits) - 1;
    for (size_t i = 0; i < deep->Samples.size(); ++i)
        deep->Samples[i] = static_cast<uint16_t>((i * 2654435761u >> 7) & top);
    for (int c = 0; c < channels; ++c)
        WidenChannel(deep->Samples.data(), deep->Samples.size(), channels, c, bits);
    return deep;
}

void MakeDeepPicture(TBitmap& bitmap, const std::shared_ptr<TDeepSamples>& deep) {
    // A 32-bit picture is chosen for samples with alpha and a 24-bit one otherwise, at the
    // samples' own size.
    MakePicture(bitmap, deep->HasAlpha() ? Source::Rgb32 : Source::Rgb24, deep->Width,
                deep->Height);
    // A fatal assertion here only returns from this helper; the calling test keeps running with a
    // bitmap that has no deep samples.
    ASSERT_TRUE(bitmap.SetDeepSamples(deep));
}

struct Written {
    std::vector<uint8_t> file;
    ReferenceImage image;
};

// A strict decode failure is recorded with its message as a non-fatal failure, and the Written is
// still returned, with whatever image the decode left.
Written Save(TPNGImage& png) {
    Written w;
    TMemoryStream stream;
    png.SaveToStream(stream);
    w.file = Bytes(stream);
    std::string error;
    EXPECT_TRUE(DecodeStrict(w.file, w.image, error)) << error;
    return w;
}

void ExpectSamples(const ReferenceImage& image, const TDeepSamples& deep) {
    // Every deep write must come out at 16 bits whatever the significant bits.
    ASSERT_EQ(image.bitDepth, 16);
    ASSERT_EQ(image.channels, deep.Channels);
    ASSERT_EQ(image.width, static_cast<uint32_t>(deep.Width));
    ASSERT_EQ(image.height, static_cast<uint32_t>(deep.Height));
    // Compares all samples at once in their interleaved order; the vectors also differ if their
    // lengths do.
    EXPECT_TRUE(image.samples == std::vector<uint16_t>(deep.Samples.begin(), deep.Samples.end()));
}

TEST(DeepWrite, EveryColourTypeFilterAndInterlaceGivesTheSamplesAndTheirSignificantBits) {
    const struct {
        int channels, bits;
        int colorType;
    } kinds[] = {{1, 16, 0}, {2, 12, 4}, {3, 10, 2}, {4, 12, 6}};
    for (const auto& kind : kinds) {
        for (const uint8_t filter : {0, 1, 5}) {
            for (const bool interlaced : {false, true}) {
                SCOPED_TRACE(::testing::Message() << kind.channels << " channels, filter "
                                                  << int{filter} << (interlaced ? ", Adam7" : ""));
                // Odd sizes leave some Adam7 passes narrow or empty.
                const auto deep = MakeDeep(13, 11, kind.channels, kind.bits);
                TBitmap bitmap;
                MakeDeepPicture(bitmap, deep);
                TPNGImage png;
                png.Assign(&bitmap);
                png.FilterMode = filter;
                png.Interlaced = interlaced;
                const Written w = Save(png);
                EXPECT_EQ(w.image.colorType, kind.colorType);
                EXPECT_EQ(w.image.interlace, interlaced ? 1 : 0);
                ExpectSamples(w.image, *deep);
                const std::vector<Chunk> chunks = ParseChunks(w.file);
                // sBIT carries one byte per channel, each equal to the depth the samples were made
                // with.
                EXPECT_EQ(FindChunk(chunks, "sBIT").data,
                          std::vector<uint8_t>(static_cast<size_t>(kind.channels),
                                               static_cast<uint8_t>(kind.bits)));
                // Deep output is plain gray or truecolour, never a palette or a transparency
                // chunk.
                EXPECT_FALSE(HasChunk(chunks, "PLTE"));
                EXPECT_FALSE(HasChunk(chunks, "tRNS"));
            }
        }
    }
}

TEST(DeepWrite, TheParallelDeflaterAndTheOptimizerKeepEverySample) {
    // 97 × 61 pixels of four 16-bit channels is far more data than one 4096 block, so the deflate
    // work is split over several blocks.
    const auto deep = MakeDeep(97, 61, 4, 16);
    TBitmap bitmap;
    MakeDeepPicture(bitmap, deep);
    TPNGImage png;
    png.Assign(&bitmap);
    png.FilterMode = 0;
    // TinyBlocks also resets the allocation counter, so the check below counts only this save.
    png.Parallel = TinyBlocks(4096, 3);
    const Written parallel = Save(png);
    ExpectSamples(parallel.image, *deep);
    // Allocations by the counting allocator show the worker path was taken.
    EXPECT_GT(WorkerAllocations(), 0);

    // Default parallel settings, so this save tests the optimizer alone.
    png.Parallel = {};
    png.Optimize = true;
    const Written optimized = Save(png);
    ExpectSamples(optimized.image, *deep);
    // The optimizer must not narrow the recorded significant bits.
    EXPECT_EQ(FindChunk(ParseChunks(optimized.file), "sBIT").data, std::vector<uint8_t>(4, 16));
}

TEST(DeepWrite, AnAlphaMaskBesideSamplesWithoutAlphaBecomesTheirFourthChannel) {
    for (const bool interlaced : {false, true}) {
        const auto deep = MakeDeep(11, 6, 3, 10);
        TBitmap bitmap;
        MakeDeepPicture(bitmap, deep);
        TPNGImage png;
        png.Assign(&bitmap);
        png.UseAlpha = true;
        // Fills the alpha bitmap the PNG image made once UseAlpha was set.
        MakeMask(*png.AlphaBitmap(), 11, 6);
        png.Interlaced = interlaced;
        const Written w = Save(png);
        ASSERT_EQ(w.image.colorType, 6);
        ASSERT_EQ(w.image.bitDepth, 16);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 11; ++x) {
                const uint16_t* in = deep->Row(y) + 3 * x;
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(w.image.Sample(x, y, c), in[c]);
                const uint8_t mask = png.AlphaBitmap()->GetScanlineForRead(y)[x];
                // Alpha is the inverted mask widened by 257: mask 0 gives 65535, mask 55 gives 200
                // × 257 = 51400.
                ASSERT_EQ(w.image.Sample(x, y, 3), (255 - mask) * 257) << x << "," << y;
            }
        // The colour channels keep their 10 bits, and alpha, made from an 8-bit mask, records 8.
        EXPECT_EQ(FindChunk(ParseChunks(w.file), "sBIT").data,
                  (std::vector<uint8_t>{10, 10, 10, 8}));
    }
}

TEST(DeepWrite, EightBitWritesTheRowsAsIfThereWereNoDeepSamples) {
    TBitmap plain;
    MakePicture(plain, Source::Rgb24, 21, 9);
    TPNGImage reference;
    reference.Assign(&plain);
    // Disabling the time stamp keeps the two saves byte-comparable.
    reference.TimeStampNow = false;
    TMemoryStream expected;
    reference.SaveToStream(expected);

    TBitmap deep;
    // MakeDeepPicture builds the same Rgb24 picture as `plain` from MakePicture, so with EightBit
    // the file must equal the reference byte for byte.
    MakeDeepPicture(deep, MakeDeep(21, 9, 3, 10));
    TPNGImage png;
    png.Assign(&deep);
    png.TimeStampNow = false;
    png.EightBit = true;
    TMemoryStream written;
    png.SaveToStream(written);
    EXPECT_EQ(Bytes(written), Bytes(expected));
}

TEST(DeepWrite, GrayscaleOfAColourPictureIsMadeFromTheRowsAndOfAGrayOneKeepsItsDepth) {
    for (const int channels : {1, 3}) {
        TBitmap bitmap;
        const auto deep = MakeDeep(8, 5, channels, 12);
        MakeDeepPicture(bitmap, deep);
        TPNGImage png;
        png.Assign(&bitmap);
        png.Grayscale = true;
        const Written w = Save(png);
        EXPECT_EQ(w.image.colorType, 0);
        // A gray source keeps its deep samples at 16 bits; a colour one is turned to gray from its
        // 8-bit rows and is written at 8 bits.
        EXPECT_EQ(w.image.bitDepth, channels == 1 ? 16 : 8) << channels;
    }
}

TEST(DeepSamples, TheBitmapKeepsThemOnlyForItsOwnPixels) {
    TBitmap bitmap;
    MakePicture(bitmap, Source::Rgb24, 6, 4);
    // Samples of another size, or that do not fill their picture, are not kept.
    EXPECT_FALSE(bitmap.SetDeepSamples(MakeDeep(5, 4, 3, 16)));
    auto torn = MakeDeep(6, 4, 3, 16);
    // One sample short of filling the picture.
    torn->Samples.pop_back();
    EXPECT_FALSE(bitmap.SetDeepSamples(torn));
    auto noBits = MakeDeep(6, 4, 3, 16);
    // A channel with zero significant bits is rejected as well.
    noBits->SignificantBits[1] = 0;
    EXPECT_FALSE(bitmap.SetDeepSamples(noBits));
    // None of the failed calls left samples behind.
    EXPECT_EQ(bitmap.DeepSamples(), nullptr);

    const auto deep = MakeDeep(6, 4, 3, 16);
    const auto keep = [&](TBitmap& b) { ASSERT_TRUE(b.SetDeepSamples(deep)); };
    keep(bitmap);
    // A copy shares them; reading a row keeps them; writing one, a new size or a new pixel
    // format drops them, in that bitmap only.
    TBitmap copy;
    copy.Assign(&bitmap);
    // Same pointer: Assign shares the samples instead of copying them.
    EXPECT_EQ(copy.DeepSamples(), deep.get());
    (void)copy.GetScanlineForRead(0);
    EXPECT_EQ(copy.DeepSamples(), deep.get());
    copy.GetScanline(0)[0] ^= 1;
    // Write access through GetScanline dropped the copy's samples.
    EXPECT_EQ(copy.DeepSamples(), nullptr);
    // The source bitmap still has them after its copy changed.
    EXPECT_EQ(bitmap.DeepSamples(), deep.get());
    copy.Assign(&bitmap);
    copy.SetWidth(7);
    EXPECT_EQ(copy.DeepSamples(), nullptr);
    copy.Assign(&bitmap);
    copy.SetPixelFormat(TPixelFormat::pf32bit);
    EXPECT_EQ(copy.DeepSamples(), nullptr);
    EXPECT_EQ(bitmap.DeepSamples(), deep.get());
}

} // namespace
