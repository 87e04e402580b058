// The row compressor: the fixed filters' bytes, the adaptive choice (ScoreRow's branches
// and the bias depth), the output buffer's flushing, and failures returned as numbers.
#include "EncoderSupport.h"

#include "png/RowDeflater.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Row buffers laid out as the writer lays them out: each row 4 bytes into its buffer.
class Rows {
public:
    explicit Rows(size_t rowBytes) : size_(rowBytes + 8), block_(4 * size_ + 1024, 0xEE) {}
    uint8_t* Current() { return block_.data() + 4; }
    uint8_t* Previous() { return block_.data() + size_ + 4; }
    void Attach(RowDeflater& d) {
        d.CurrentRow = Current();
        d.PreviousRow = Previous();
        d.BestRow = block_.data() + 2 * size_ + 3;
        d.ScratchRow = block_.data() + 3 * size_ + 3;
        d.Histogram = reinterpret_cast<uint32_t*>(block_.data() + 4 * size_);
    }

private:
    size_t size_;
    std::vector<uint8_t> block_;
};

void SetRow(RowDeflater& d, Rows& rows, const std::vector<uint8_t>& current,
            const std::vector<uint8_t>& previous) {
    d.RowLength = static_cast<int32_t>(current.size() + 1);
    std::copy(current.begin(), current.end(), rows.Current());
    std::copy(previous.begin(), previous.end(), rows.Previous());
}

// The row as deflate gets it: type byte, then the (filtered) data.
std::vector<uint8_t> Chosen(RowDeflater& d) {
    if (const uint8_t* row = d.ChooseFilter()) return std::vector<uint8_t>(row, row + d.RowLength);
    std::vector<uint8_t> none = {0};
    none.insert(none.end(), d.CurrentRow, d.CurrentRow + d.RowLength - 1);
    return none;
}

TEST(RowDeflater, FixedFiltersWriteThePngPredictions) {
    // Two bytes a pixel, so "a" is two bytes to the left.
    const std::vector<uint8_t> above = {10, 200, 30, 190, 250, 255};
    const std::vector<uint8_t> row = {12, 100, 33, 90, 240, 10};
    const std::vector<std::vector<uint8_t>> expected = {
        {0, 12, 100, 33, 90, 240, 10},   // None (mode 1)
        {1, 12, 100, 21, 246, 207, 176}, // Sub: x − a
        {2, 2, 156, 3, 156, 246, 11},    // Up: x − b
        {3, 7, 0, 12, 201, 99, 94},      // Average: x − (a + b) / 2
        {4, 2, 156, 3, 246, 246, 76},    // Paeth, predicting b, b, b, a, b, c
    };
    Rows rows(row.size());
    for (uint8_t mode = 1; mode <= 6; ++mode) {
        RowDeflater d;
        rows.Attach(d);
        d.BitsPerPixel = 16;
        d.FilterMode = mode;
        SetRow(d, rows, row, above);
        EXPECT_EQ(Chosen(d), expected[mode == 6 ? 0 : mode - 1]) << "mode " << int{mode};
    }
}

TEST(RowDeflater, ScoreRowCountsDistinctValuesAndTheLargestCounts) {
    Rows rows(64);
    RowDeflater d;
    rows.Attach(d);
    // N = 20 bytes with 10 distinct values; the largest counts are 5, 3 and 3.
    const std::vector<uint8_t> row = {0, 1, 1, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 5, 6, 7, 8, 9, 0, 9};
    d.RowLength = 20;
    d.BitsPerPixel = 24;
    // (20 / 1.5 / 10) × 1000 + (5 + 3 + 3) / 20 × 1000 = 1333.3 + 550
    EXPECT_EQ(d.ScoreRow(row.data()), 1883);
    d.BitsPerPixel = 4;
    // (20 / 1.5 / 10) × 1500 + (5 + 3) / 20 × 1000 = 2000 + 400
    EXPECT_EQ(d.ScoreRow(row.data()), 2400);

    // At most 8 distinct values, or one value in 90% of the bytes: taken at once.
    const std::vector<uint8_t> eight = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3};
    EXPECT_EQ(d.ScoreRow(eight.data()), -1);
    std::vector<uint8_t> flat(20, 50);
    flat[0] = 1;
    flat[1] = 2;
    EXPECT_EQ(d.ScoreRow(flat.data()), -1); // 18 of 20: 90%
    std::vector<uint8_t> almost(20, 50);
    for (int i = 0; i < 9; ++i)
        almost[i] = static_cast<uint8_t>(i); // 11 of 20 equal, 10 values
    EXPECT_GT(d.ScoreRow(almost.data()), 0);
}

struct Adaptive {
    std::vector<uint8_t> row, above;
    int biasDepth;
    int bitsPerPixel;
    int expectedType;
    const char* why;
};

TEST(RowDeflater, AdaptiveChoiceTakesMinusOneAtOnceAndFavoursNone) {
    std::vector<uint8_t> gradient(100), zeros(100, 0), noise(100);
    for (int i = 0; i < 100; ++i)
        gradient[i] = static_cast<uint8_t>(i);
    std::mt19937 random(7);
    for (uint8_t& b : noise)
        b = static_cast<uint8_t>(random());
    std::vector<uint8_t> fewValues(100);
    for (int i = 0; i < 100; ++i)
        fewValues[i] = static_cast<uint8_t>((i * 37) % 7 * 40);
    const Adaptive cases[] = {
        {gradient, zeros, 24, 8, 1, "Sub of a ramp is all 1: taken at once"},
        {noise, noise, 24, 8, 2, "Up of a repeated row is all 0"},
        {gradient, zeros, 4, 4, 0, "bias depth 4 keeps None"},
        {fewValues, zeros, 24, 8, 0, "None with at most 8 values is kept at once"},
        {gradient, zeros, 8, 8, 1, "a doubled None still loses to -1"},
    };
    for (const Adaptive& c : cases) {
        Rows rows(c.row.size());
        RowDeflater d;
        rows.Attach(d);
        d.FilterMode = 0;
        d.BiasDepth = c.biasDepth;
        d.BitsPerPixel = c.bitsPerPixel;
        SetRow(d, rows, c.row, c.above);
        const std::vector<uint8_t> scratchBefore(d.ScratchRow, d.ScratchRow + d.RowLength);
        EXPECT_EQ(Chosen(d)[0], c.expectedType) << c.why;
        if (c.expectedType == 0) { // no candidate was even tried
            EXPECT_EQ(std::vector<uint8_t>(d.ScratchRow, d.ScratchRow + d.RowLength), scratchBefore)
                << c.why;
        }
    }
}

TEST(RowDeflater, BiasDepthOneAndEightDoubleNonesScore) {
    // A row of 100 distinct bytes: None scores about 700, the filtered candidates somewhat
    // more (their differences repeat a little), but less than twice None's score.
    std::vector<uint8_t> row(100), zeros(100, 0);
    for (int i = 0; i < 100; ++i)
        row[i] = static_cast<uint8_t>(i);
    std::shuffle(row.begin(), row.end(), std::mt19937(3));
    Rows rows(row.size());
    RowDeflater d;
    rows.Attach(d);
    d.FilterMode = 0;
    d.BitsPerPixel = 8;
    SetRow(d, rows, row, zeros);
    std::vector<uint8_t> none = {0};
    none.insert(none.end(), row.begin(), row.end());
    const int64_t noneScore = d.ScoreRow(none.data());

    d.BiasDepth = 24;
    const std::vector<uint8_t> best = Chosen(d);
    ASSERT_NE(best[0], 0);
    const int64_t bestScore = d.ScoreRow(best.data());
    ASSERT_GT(bestScore, noneScore);
    ASSERT_LT(bestScore, 2 * noneScore);
    for (int bias : {8, 1}) {
        d.BiasDepth = bias;
        EXPECT_EQ(Chosen(d)[0], 0) << "bias depth " << bias;
    }
}

TEST(RowDeflater, OutputBufferSizesAndFlushes) {
    for (auto [asked, used] : {std::pair{0, 24576},
                               {-5, 24576},
                               {262144, 24576},
                               {1, 1},
                               {262143, 262143},
                               {256, 256}}) {
        RowDeflater d;
        d.FlushOutput = [](RowDeflater&) { return 0; };
        EXPECT_EQ(d.DeflaterBegin(6, asked), 0);
        EXPECT_EQ(d.OutputSize(), used) << asked;
    }

    // Every flush but the last is a full buffer; the stream inflates to the rows fed in.
    std::vector<uint8_t> noise(300);
    std::mt19937 random(11);
    for (uint8_t& b : noise)
        b = static_cast<uint8_t>(random());
    Rows rows(noise.size());
    RowDeflater d;
    rows.Attach(d);
    std::vector<std::vector<uint8_t>> flushes;
    d.FlushOutput = [&](RowDeflater& self) {
        flushes.emplace_back(self.OutputBuffer(), self.OutputBuffer() + self.OutputFilled());
        return 0;
    };
    ASSERT_EQ(d.DeflaterBegin(6, 256), 0);
    std::vector<uint8_t> fed;
    for (int y = 0; y < 20; ++y) {
        for (uint8_t& b : noise)
            b = static_cast<uint8_t>(random());
        SetRow(d, rows, noise, noise);
        ASSERT_GE(d.DeflaterWriteRow(), 0);
        fed.push_back(0);
        fed.insert(fed.end(), noise.begin(), noise.end());
    }
    EXPECT_EQ(d.DeflaterFinish(), 0);
    ASSERT_GT(flushes.size(), 2u);
    std::vector<uint8_t> stream;
    for (size_t i = 0; i < flushes.size(); ++i) {
        if (i + 1 < flushes.size()) {
            EXPECT_EQ(flushes[i].size(), 256u);
        }
        EXPECT_FALSE(flushes[i].empty());
        stream.insert(stream.end(), flushes[i].begin(), flushes[i].end());
    }
    EXPECT_EQ(Inflate(stream), fed);

    // A non-zero answer ends the operation and is passed on.
    d.FlushOutput = [](RowDeflater&) { return 7; };
    ASSERT_EQ(d.DeflaterBegin(6, 1), 0); // the zlib header alone fills it
    EXPECT_EQ(d.DeflaterWriteRow(), 7);
}

TEST(RowDeflater, FailuresAreNegativeNumbersAndEndingIsAlwaysSafe) {
    Rows rows(8);
    RowDeflater never;
    rows.Attach(never);
    never.RowLength = 9;
    never.FlushOutput = [](RowDeflater&) { return 0; };
    EXPECT_LT(never.DeflaterWriteRow(), 0); // no begin: zlib's stream error
    EXPECT_EQ(never.DeflaterFinish(), -1);
    never.DeflaterEnd();
    never.DeflaterEnd();

    RowDeflater broken;
    rows.Attach(broken);
    broken.RowLength = 9;
    broken.FlushOutput = [](RowDeflater&) { return 0; };
    ASSERT_EQ(broken.DeflaterBegin(6, 1024), 0);
    ASSERT_GE(broken.DeflaterWriteRow(), 0);
    deflateEnd(&RowDeflaterTestPeer::Stream(broken)); // the stream dies under the writer
    EXPECT_LT(broken.DeflaterWriteRow(), 0);
    EXPECT_EQ(broken.DeflaterFinish(), -1);
    broken.DeflaterEnd();
    EXPECT_EQ(broken.OutputBuffer(), nullptr);
    EXPECT_EQ(broken.OutputSize(), 0);
    broken.DeflaterEnd();
}

} // namespace
