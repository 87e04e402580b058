// The decoders' byte input and progress (TZIZCustomReadStream), and the row inflater's
// filter reversal. Buffered and in-place reading must give the same bytes in every case,
// including values that straddle the 64 KiB refill boundary.
#include "DecoderSupport.h"
#include "TestBmp.h"
#include "image/ByteOrder.h"
#include "image/Streams.h"
#include "png/BufferedReadStream.h"
#include "png/RowInflater.h"
#include "png/Unfilter.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

namespace {

std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return bytes;
}

// The same bytes as an in-memory stream (read in place) or a file stream (buffered).
class SourceTest : public testing::TestWithParam<bool> {
protected:
    std::unique_ptr<TStream> Open(const std::vector<uint8_t>& bytes) {
        if (!GetParam()) {
            auto memory = std::make_unique<TMemoryStream>();
            memory->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
            memory->SetPosition(0);
            return memory;
        }
        const std::string name = TempDir() + "/data.bin";
        WriteFile(name, bytes);
        return std::make_unique<TFileStream>(name, fmOpenRead);
    }
};

// Nine bytes are read as a 32-bit value (4 bytes), then a 16-bit one (2 bytes), leaving 3. The
// next 32-bit read cannot be filled, so it returns 0 and sets the end flag. From then on, even the
// single-byte read returns 0. EndRead puts the stream at 6, the bytes actually consumed, not
// counting the failed read.
TEST_P(SourceTest, ValuesAreBigEndianAndTheEndOfDataSticks) {
    auto stream = Open({0x12, 0x34, 0x56, 0x78, 0xAB, 0xCD, 1, 2, 3});
    TZIZCustomReadStream reader;
    reader.BeginRead(*stream, 0);
    EXPECT_EQ(reader.ReadDWord(), 0x12345678u);
    EXPECT_EQ(reader.ReadWord(), 0xABCDu);
    EXPECT_FALSE(ReadStreamTestPeer::EndOfData(reader));
    EXPECT_EQ(reader.ReadDWord(), 0u); // only 3 bytes left
    EXPECT_TRUE(ReadStreamTestPeer::EndOfData(reader));
    EXPECT_EQ(reader.ReadByte(), 0u);
    reader.EndRead();
    EXPECT_EQ(stream->GetPosition(), 6);
}

// The 65534-byte block ends two bytes short of the 65536 refill point, so the next 32-bit value
// takes bytes 65534 to 65537 across it. The skip then lands at 65538 + 70000 = 135538, and after
// one more byte the stream is left at 135539.
TEST_P(SourceTest, BlocksAndValuesAcrossTheRefillBoundary) {
    const std::vector<uint8_t> bytes = Pattern(200003);
    auto stream = Open(bytes);
    TZIZCustomReadStream reader;
    reader.BeginRead(*stream, 0);
    std::vector<uint8_t> block(65534);
    reader.ReadBlock(block.data(), 65534);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), bytes.begin()));
    EXPECT_EQ(reader.ReadDWord(), LoadBe32(&bytes[65534])); // straddles 65536
    reader.Skip(70000);
    EXPECT_EQ(reader.ReadByte(), bytes[135538]);
    reader.EndRead();
    EXPECT_EQ(stream->GetPosition(), 135539);
}

// Of 65538 bytes, the first buffer holds 65536. After 65535 of them, the word takes the last
// buffered byte plus byte 65536. The refill must ask the source for just 2 bytes. Reading every
// byte exactly does not set the end flag; only a short read does.
TEST_P(SourceTest, TheLastBytesMayStraddleTheBufferEnd) {
    // One byte is left in the buffer when a 16-bit value is read: the refill behind it must
    // ask the source only for what the data still holds.
    const std::vector<uint8_t> bytes = Pattern(65538);
    auto stream = Open(bytes);
    TZIZCustomReadStream reader;
    reader.BeginRead(*stream, 0);
    std::vector<uint8_t> block(65535);
    reader.ReadBlock(block.data(), 65535);
    EXPECT_EQ(reader.ReadWord(), (bytes[65535] << 8) | bytes[65536]);
    EXPECT_EQ(reader.ReadByte(), bytes[65537]);
    EXPECT_FALSE(ReadStreamTestPeer::EndOfData(reader));
}

// One 200000-byte request spans several 64 KiB refills. Consuming exactly all the data leaves the
// end flag clear, and only the extra one-byte read sets it.
TEST_P(SourceTest, OneLargeBlockReadsEverything) {
    const std::vector<uint8_t> bytes = Pattern(200000);
    auto stream = Open(bytes);
    TZIZCustomReadStream reader;
    reader.BeginRead(*stream, 0);
    std::vector<uint8_t> all(200000);
    reader.ReadBlock(all.data(), 200000);
    EXPECT_EQ(all, bytes);
    EXPECT_FALSE(ReadStreamTestPeer::EndOfData(reader));
    reader.ReadBlock(all.data(), 1);
    EXPECT_TRUE(ReadStreamTestPeer::EndOfData(reader));
}

// The reader starts from the stream's current position, so its data is 150 − 100 = 50 bytes. One
// byte read plus nine skipped leaves the stream at 110.
TEST_P(SourceTest, StartsAtTheStreamPositionAndLeavesItAfterTheBytesConsumed) {
    auto stream = Open(Pattern(150));
    stream->SetPosition(100);
    TZIZCustomReadStream reader;
    reader.SkipMacBinary = true; // byte 74 behind position 100 is not there: no header test
    reader.BeginRead(*stream, 0);
    EXPECT_EQ(ReadStreamTestPeer::DataSize(reader), 50);
    EXPECT_EQ(reader.ReadByte(), Pattern(150)[100]);
    reader.Skip(9);
    reader.EndRead();
    EXPECT_EQ(stream->GetPosition(), 110);
}

// Zeros at bytes 0 and 74 make the data look like a MacBinary header. With 200 bytes, the header
// is found and reading resumes at 128. With exactly 128 bytes there is no data after it, so
// nothing is skipped and the first byte (0) is read from position 0. With the option off, there is
// no test at all.
TEST_P(SourceTest, MacBinaryHeaderIsPassedOverOnlyWhenThereIsRoomForIt) {
    std::vector<uint8_t> bytes = Pattern(200);
    bytes[0] = 0;
    bytes[74] = 0;
    {
        auto stream = Open(bytes);
        TZIZCustomReadStream reader;
        reader.SkipMacBinary = true;
        reader.BeginRead(*stream, 0);
        EXPECT_TRUE(reader.MacBinaryFound);
        EXPECT_EQ(ReadStreamTestPeer::Position(reader), 128);
        EXPECT_EQ(reader.ReadByte(), bytes[128]);
    }
    {
        auto stream = Open(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 128));
        TZIZCustomReadStream reader;
        reader.SkipMacBinary = true;
        reader.BeginRead(*stream, 0);
        EXPECT_FALSE(reader.MacBinaryFound);
        EXPECT_EQ(reader.ReadByte(), 0);
        EXPECT_FALSE(ReadStreamTestPeer::EndOfData(reader));
    }
    {
        auto stream = Open(bytes);
        TZIZCustomReadStream reader; // option off
        reader.BeginRead(*stream, 0);
        EXPECT_FALSE(reader.MacBinaryFound);
        EXPECT_EQ(ReadStreamTestPeer::Position(reader), 0);
    }
}

// The loop runs both zero-count calls: a zero-length block read on the first pass, a zero-length
// skip on the second. Either one sets the abort flag, after which a 32-bit read returns 0 and the
// position stays at 0.
TEST_P(SourceTest, ZeroCountsAbortAllLaterReads) {
    for (int zeroSkip = 0; zeroSkip < 2; ++zeroSkip) {
        auto stream = Open(Pattern(16));
        TZIZCustomReadStream reader;
        reader.BeginRead(*stream, 0);
        uint8_t byte = 0;
        if (zeroSkip != 0)
            reader.Skip(0);
        else
            reader.ReadBlock(&byte, 0);
        EXPECT_TRUE(ReadStreamTestPeer::Aborted(reader));
        EXPECT_EQ(reader.ReadDWord(), 0u);
        EXPECT_EQ(ReadStreamTestPeer::Position(reader), 0);
    }
}

// With no bytes at all, BeginRead already sets the end flag, and reads return 0.
TEST_P(SourceTest, EmptyDataEndsAtOnce) {
    auto stream = Open({});
    TZIZCustomReadStream reader;
    reader.BeginRead(*stream, 0);
    EXPECT_TRUE(ReadStreamTestPeer::EndOfData(reader));
    EXPECT_EQ(reader.ReadByte(), 0);
}

// The parameter chooses the source: false gives the in-memory stream, true the file, and the test
// names say which.
INSTANTIATE_TEST_SUITE_P(MemoryAndFile, SourceTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& source) {
                             return source.param ? "File" : "Memory";
                         });

// Keeps every percentage passed to Progress, in call order, and returns false each time, so the
// test can check the whole sequence afterwards.
class RecordingReader : public TZIZCustomReadStream {
public:
    bool Progress(int32_t percent) override {
        reported.push_back(percent);
        return false;
    }
    std::vector<int32_t> reported;
};

TEST(ReadStreamProgress, PhasesShareThePointsAndOnlyRise) {
    TMemoryStream stream;
    const std::vector<uint8_t> bytes = Pattern(1000);
    stream.WriteBuffer(bytes.data(), 1000);
    stream.SetPosition(0);
    RecordingReader reader;
    reader.BeginRead(stream, 0);
    reader.BeginProgress();
    reader.StartPhase(0, 0, 30); // 30 % of 99 points: 29
    for (int i = 0; i < 10; ++i) {
        reader.Skip(100);
        reader.UpdateProgress(0);
    }
    reader.StartPhase(1, 7, 0); // the rest: 70 points over a count of 7
    for (int i = 1; i <= 7; ++i)
        reader.UpdateProgress(i);
    reader.EndProgress();
    // The first entry is the 0 from BeginProgress. Entry 10 follows the ten 100-byte skips over
    // all 1000 bytes, which ends phase 0 at 29. Phase 1 adds 70 points in steps over its count of
    // 7 and ends at 99, and EndProgress adds 100. The sort check and adjacent_find together
    // require strictly rising values with no repeats.
    ASSERT_GE(reader.reported.size(), 4u);
    EXPECT_EQ(reader.reported.front(), 0);
    EXPECT_EQ(reader.reported[10], 29);
    EXPECT_EQ(reader.reported[reader.reported.size() - 2], 99);
    EXPECT_EQ(reader.reported.back(), 100);
    EXPECT_TRUE(std::is_sorted(reader.reported.begin(), reader.reported.end()));
    EXPECT_EQ(std::adjacent_find(reader.reported.begin(), reader.reported.end()),
              reader.reported.end());
}

// ---- filter reversal ----

uint8_t Paeth(int a, int b, int c) {
    // Predicts p = a + b − c and returns whichever of a, b, c is nearest, with ties going to a,
    // then b. Example: a = 10, b = 20, c = 15 gives p = 15, pa = 5, pb = 5, pc = 0, so c is
    // chosen.
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The forward filter, straight from the PNG standard's formulas.
std::vector<uint8_t> FilterRow(int type, const std::vector<uint8_t>& raw,
                               const std::vector<uint8_t>& above, int bpp) {
    // Byte 0 holds the filter type and the filtered bytes follow. For the first bpp bytes, a and c
    // are 0. The Average sum is taken in int, so 255 + 255 = 510 halves to 255 without 8-bit
    // overflow. The cast wraps the difference modulo 256.
    std::vector<uint8_t> out(raw.size() + 1);
    out[0] = static_cast<uint8_t>(type);
    for (size_t i = 0; i < raw.size(); ++i) {
        const int a = i >= static_cast<size_t>(bpp) ? raw[i - bpp] : 0;
        const int b = above[i];
        const int c = i >= static_cast<size_t>(bpp) ? above[i - bpp] : 0;
        const int predictor = type == 1   ? a
                              : type == 2 ? b
                              : type == 3 ? (a + b) / 2
                              : type == 4 ? Paeth(a, b, c)
                                          : 0;
        out[i + 1] = static_cast<uint8_t>(raw[i] - predictor);
    }
    return out;
}

// Through the reader's entry point, which takes the processor's best variant, and through
// every variant this processor runs, the portable one among them.
TEST(RowInflaterReconstruct, ReversesEveryFilterForEveryPixelSizeInEveryVariant) {
    // A fixed seed makes every run filter the same rows.
    std::mt19937 random(7);
    for (int bits : {1, 2, 4, 8, 16, 24, 32, 48, 64}) {
        // Depths below 8 bits count as one byte a pixel, as PNG's filters do; 48 bits gives 6.
        const int bpp = (bits + 7) / 8;
        for (int pixels : {1, 2, 3, 17, 40}) {
            // Whole bytes per row, rounded up: 3 pixels at 1 bit is 1 byte, and 17 pixels at 4
            // bits is (68 + 7) / 8 = 9.
            const size_t n = static_cast<size_t>((pixels * bits + 7) / 8);
            std::vector<uint8_t> raw(n), above(n);
            for (auto& v : raw)
                v = static_cast<uint8_t>(random());
            for (auto& v : above)
                v = static_cast<uint8_t>(random());
            // Extremes make Average and Paeth overflow-sensitive.
            if (n > 2) raw[n / 2] = 255, above[n / 2] = 255, above[0] = 0;
            // The previous row gets a leading slot so it lines up with a row that starts with its
            // type byte, as Reconstruct expects. The variants instead take the bare n data bytes
            // of both rows.
            std::vector<uint8_t> previous(n + 1);
            std::copy(above.begin(), above.end(), previous.begin() + 1);
            for (int type = 0; type <= 4; ++type) {
                const std::string what = "bits " + std::to_string(bits) + " pixels " +
                                         std::to_string(pixels) + " type " + std::to_string(type);
                std::vector<uint8_t> row = FilterRow(type, raw, above, bpp);
                // Reconstruct reverses the filter in place after the type byte and returns 0 on
                // success.
                ASSERT_EQ(RowInflater::Reconstruct(row.data(), previous.data(),
                                                   static_cast<int32_t>(row.size()), bits),
                          0);
                EXPECT_TRUE(std::equal(raw.begin(), raw.end(), row.begin() + 1)) << what;
                for (const auto& variant : UnfilterVariants()) {
                    // The row is filtered again because the reconstruction before it has
                    // overwritten the row in place.
                    row = FilterRow(type, raw, above, bpp);
                    variant.Run(static_cast<FilterType>(type), row.data() + 1, above.data(),
                                static_cast<int32_t>(n), bpp);
                    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), row.begin() + 1))
                        << what << " variant " << variant.Name;
                }
            }
        }
    }
}

// Type 5 is outside 0 to 4. The call returns −1, and the test requires every byte, type included,
// to be unchanged.
TEST(RowInflaterReconstruct, FilterTypeAboveFourFailsAndLeavesTheRow) {
    std::vector<uint8_t> row = {5, 1, 2, 3}, previous = {0, 9, 9, 9};
    EXPECT_EQ(RowInflater::Reconstruct(row.data(), previous.data(), 4, 8), -1);
    EXPECT_EQ(row, (std::vector<uint8_t>{5, 1, 2, 3}));
}

} // namespace
