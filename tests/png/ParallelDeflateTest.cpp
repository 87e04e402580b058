// Deflating in blocks on worker threads and joining them (ParallelDeflater), the stored
// writer of level 0, the thread count and PELLORIA_THREADS, and what the writer makes of
// them: the same pixels, the single stream's bytes with one thread, the same zlib header.
#include "EncoderSupport.h"

#include "png/PNG.h"
#include "png/ParallelDeflater.h"
#include "png/RowDeflater.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using ByteList = std::vector<uint8_t>;

// Input that deflate finds matches in, near and up to a window away, and some noise.
ByteList Compressible(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    ByteList data(size);
    for (size_t i = 0; i < size; ++i) {
        if (i >= 20000 && random() % 3 == 0)
            data[i] = data[i - 20000 + random() % 8];
        else if (i >= 7 && random() % 2 == 0)
            data[i] = data[i - 7];
        else
            data[i] = static_cast<uint8_t>(random() % 40);
    }
    return data;
}

// Inflates a raw deflate stream; nullopt when it is not one whole stream.
std::optional<ByteList> InflateRaw(const ByteList& stream) {
    Inflated inflated = InflateStream(stream, -15);
    if (!inflated.ended || inflated.rest != 0) return std::nullopt;
    return std::move(inflated.bytes);
}

struct Split {
    size_t input;
    size_t blockSize;
    int threads;
    int level;
    size_t piece; // bytes a Write call
};

TEST(ParallelDeflater, JoinedBlocksInflateToTheInputWithItsAdler) {
    const Split cases[] = {
        {0, 65536, 2, 6, 1},          // nothing: the final block alone
        {1000, 1, 2, 6, 7},           // one byte a block: the window spans many blocks
        {100000, 1000, 3, 1, 999},    // more blocks than are held at a time
        {300000, 40000, 2, 9, 65536}, // blocks larger than the window
        {200000, 65536, 4, -1, 200000},
        {70000, 30000, 2, 0, 5000}, // stored blocks
    };
    for (const Split& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.input << " bytes in blocks of " << c.blockSize
                                          << ", " << c.threads << " threads, level " << c.level);
        const ByteList data = Compressible(c.input, static_cast<uint32_t>(c.input));
        ByteList joined;
        ParallelDeflater deflater;
        ASSERT_TRUE(
            deflater.Begin(c.level, c.blockSize, c.threads, [&](const uint8_t* p, size_t n) {
                joined.insert(joined.end(), p, p + n);
                return 0;
            }));
        EXPECT_EQ(deflater.Workers(), c.threads);
        for (size_t at = 0; at < data.size(); at += c.piece)
            ASSERT_EQ(deflater.Write(data.data() + at, std::min(c.piece, data.size() - at)), 0);
        ASSERT_EQ(deflater.Finish(), 0);
        EXPECT_EQ(deflater.Workers(), 0); // joined
        EXPECT_EQ(InflateRaw(joined), data);
        EXPECT_EQ(deflater.Adler(), adler32_z(1, data.data(), data.size()));
    }
}

TEST(ParallelDeflater, ASinkAnswerOrAFailedBlockEndsItAndEndingIsAlwaysSafe) {
    const ByteList data = Compressible(50000, 5);
    {
        ParallelDeflater deflater;
        ASSERT_TRUE(deflater.Begin(6, 1000, 2, [](const uint8_t*, size_t) { return 5; }));
        int32_t result = 0;
        for (size_t at = 0; at < data.size() && result == 0; at += 1000)
            result = deflater.Write(data.data() + at, 1000);
        if (result == 0) result = deflater.Finish();
        EXPECT_EQ(result, 5);
        EXPECT_EQ(deflater.Write(data.data(), 10), -1);
        EXPECT_EQ(deflater.Finish(), -1);
    }
    {
        // Workers whose zlib streams get no memory.
        auto noMemory = [](voidpf, uInt, uInt) -> voidpf { return Z_NULL; };
        ParallelDeflater deflater;
        ASSERT_TRUE(deflater.Begin(
            6, 1000, 2, [](const uint8_t*, size_t) { return 0; }, noMemory));
        int32_t result = 0;
        for (size_t at = 0; at < data.size() && result == 0; at += 1000)
            result = deflater.Write(data.data() + at, 1000);
        if (result == 0) result = deflater.Finish();
        EXPECT_EQ(result, -1);
    }
    {
        // Ended with blocks queued and being deflated; then ended again, and destroyed.
        ParallelDeflater deflater;
        ASSERT_TRUE(deflater.Begin(9, 100, 3, [](const uint8_t*, size_t) { return 0; }));
        ASSERT_EQ(deflater.Write(data.data(), 650), 0);
        deflater.End();
        EXPECT_EQ(deflater.Workers(), 0);
        deflater.End();
        EXPECT_EQ(deflater.Write(data.data(), 10), -1);
    }
}

// ---- the stored writer ----

// A deflater fed `rows` rows of `row` bytes at level 0, having announced `announced` bytes;
// with `inPlace`, rows are written where RowTarget says whenever it gives a place (counted in
// `placed`).
ByteList StoredStream(int64_t announced, size_t rowCount, size_t row, int32_t* finished = nullptr,
                      int32_t* lastWrite = nullptr, bool inPlace = false,
                      size_t* placed = nullptr) {
    ByteList stream;
    RowDeflater d;
    d.FlushOutput = [&](RowDeflater& self) {
        stream.insert(stream.end(), self.OutputBuffer(), self.OutputBuffer() + self.OutputFilled());
        return 0;
    };
    ByteList block(4 * (row + 8) + 1024, 0);
    d.CurrentRow = block.data() + 4;
    d.PreviousRow = block.data() + row + 12;
    d.RowLength = static_cast<int32_t>(row + 1);
    d.ExpectedInput = announced;
    EXPECT_EQ(d.DeflaterBegin(0, 4096), 0);
    EXPECT_EQ(d.CurrentMode(), RowDeflater::Mode::Stored);
    for (size_t y = 0; y < rowCount; ++y) {
        uint8_t* target = inPlace ? d.RowTarget() : nullptr;
        if (target && placed) ++*placed;
        d.CurrentRow = target ? target : block.data() + 4;
        for (size_t x = 0; x < row; ++x)
            (target ? target : block.data() + 4)[x] = static_cast<uint8_t>(x * 7 + y);
        const int32_t result = d.DeflaterWriteRow();
        if (lastWrite) *lastWrite = result;
    }
    const int32_t result = d.DeflaterFinish();
    if (finished) *finished = result;
    return stream;
}

ByteList StoredRows(size_t rowCount, size_t row) {
    ByteList rows;
    for (size_t y = 0; y < rowCount; ++y) {
        rows.push_back(0);
        for (size_t x = 0; x < row; ++x)
            rows.push_back(static_cast<uint8_t>(x * 7 + y));
    }
    return rows;
}

TEST(StoredWriter, WritesTheAnnouncedRowsAsStoredBlocksOfAValidStream) {
    // 200 rows of 1000 bytes: stored blocks of 65535 bytes and a last one of the rest.
    const ByteList stream = StoredStream(200 * 1001, 200, 1000);
    ASSERT_GE(stream.size(), 2u);
    EXPECT_EQ(stream[0], 0x78);
    EXPECT_EQ(stream[1], 0x01);
    EXPECT_EQ(stream.size(), 2 + 200 * 1001 + 4 * 5 + 4u);
    EXPECT_EQ(Inflate(stream), StoredRows(200, 1000));

    // Rows packed where RowTarget says give the same bytes; most rows fit whole.
    size_t placed = 0;
    EXPECT_EQ(StoredStream(200 * 1001, 200, 1000, nullptr, nullptr, true, &placed), stream);
    EXPECT_GT(placed, 100u);
    EXPECT_LT(placed, 200u);
}

TEST(StoredWriter, AStreamEndedEarlyStaysValidAndMoreThanAnnouncedFails) {
    // Stopped after 3 of 100 rows: the open block is completed with zeros.
    ByteList expected = StoredRows(3, 1000);
    expected.resize(65535, 0);
    int32_t finished = -5;
    EXPECT_EQ(Inflate(StoredStream(100 * 1001, 3, 1000, &finished)), expected);
    EXPECT_EQ(finished, 0);
    // Stopped before the first row.
    EXPECT_EQ(Inflate(StoredStream(100 * 1001, 0, 1000)), ByteList{});

    int32_t lastWrite = 0;
    StoredStream(2 * 1001, 3, 1000, &finished, &lastWrite);
    EXPECT_LT(lastWrite, 0);
    EXPECT_EQ(finished, -1);
}

// ---- the thread count ----

class ThreadsVariable {
public:
    explicit ThreadsVariable(const char* value) {
        if (value)
            setenv("PELLORIA_THREADS", value, 1);
        else
            unsetenv("PELLORIA_THREADS");
    }
    ~ThreadsVariable() { unsetenv("PELLORIA_THREADS"); }
};

TEST(WorkerThreads, PelloriaThreadsOverridesTheProcessorCountWhenItIsAPositiveNumber) {
    const int processors = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const std::pair<const char*, int> cases[] = {
        {nullptr, processors}, {"1", 1},          {"3", 3},           {"64", 64},
        {"1000", 64},          {"0", processors}, {"-2", processors}, {"", processors},
        {"2x", processors},    {" 2", processors}};
    for (const auto& [value, threads] : cases) {
        const ThreadsVariable variable(value);
        EXPECT_EQ(RowDeflater::WorkerThreads({}), threads) << (value ? value : "(unset)");
    }
    const ThreadsVariable variable("1");
    EXPECT_EQ(RowDeflater::WorkerThreads(TinyBlocks(61, 5)), 5); // the save's setting comes first
}

// ---- through the writer ----

struct Save {
    Source source;
    int width, height;
    uint8_t compression, filter;
    bool interlaced;
};

const Save kSaves[] = {
    {Source::Rgb24, 70, 40, 1, 1, false}, {Source::Rgb24, 70, 40, 2, 0, true},
    {Source::Rgb24, 70, 40, 3, 4, false}, {Source::Index8, 90, 30, 1, 0, false},
    {Source::Index4, 90, 30, 3, 1, true}, {Source::Rgb16, 40, 40, 2, 5, false},
};

ByteList IdatOf(const Save& s, const ParallelSettings& parallel = {}) {
    TBitmap bitmap;
    MakePicture(bitmap, s.source, s.width, s.height);
    TPNGImage png;
    png.Assign(&bitmap);
    png.Parallel = parallel;
    png.Compression = s.compression;
    png.FilterMode = s.filter;
    png.Interlaced = s.interlaced;
    TMemoryStream stream;
    png.SaveToStream(stream);
    return IdatStream(ParseChunks(Bytes(stream)));
}

TEST(ParallelWrite, OneThreadGivesTheSingleStreamAndManyTheSameDataUnderTheSameHeader) {
    for (const Save& s : kSaves) {
        SCOPED_TRACE(::testing::Message() << SourceName(s.source) << " c" << int{s.compression}
                                          << " filter " << int{s.filter});
        const ByteList single = IdatOf(s); // small: one stream whatever the threads
        ByteList one, many;
        {
            const ThreadsVariable variable("1");
            ParallelSettings settings = TinyBlocks();
            settings.Threads = 0; // from the variable
            one = IdatOf(s, settings);
            EXPECT_EQ(WorkerAllocations(), 0);
        }
        {
            const ThreadsVariable variable("2");
            ParallelSettings settings = TinyBlocks();
            settings.Threads = 0;
            many = IdatOf(s, settings);
            EXPECT_GT(WorkerAllocations(), 0);
        }
        EXPECT_EQ(one, single);
        ASSERT_GE(many.size(), 2u);
        EXPECT_EQ(ByteList(many.begin(), many.begin() + 2),
                  ByteList(single.begin(), single.begin() + 2));
        EXPECT_EQ(Inflate(many), Inflate(single));
    }
}

} // namespace
