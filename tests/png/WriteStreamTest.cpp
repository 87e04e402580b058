// The encoder's output block (when the target stream is called, and with how much), the
// stop flag and the progress arithmetic.
#include "EncoderSupport.h"

#include "png/BufferedWriteStream.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class Writer : public TZIZCustomWriteStream {
public:
    bool Progress(int32_t percent) override {
        reports.push_back(percent);
        return percent >= stopAt;
    }
    std::vector<int32_t> reports;
    int32_t stopAt = 1000;
};

std::vector<uint8_t> Filled(size_t n, uint8_t first) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(first + i * 7);
    return v;
}

TEST(WriteStream, BlockIsWrittenOutOnlyBeforeDataThatWouldNotFit) {
    struct Step {
        std::vector<int> writes; // bytes handed over, in order; 0 stands for WriteLongBE
        std::vector<int64_t> streamWrites;
    };
    const Step steps[] = {
        {{65000, 532, 0}, {65532, 4}}, // 65532 + 4 reaches 65536: the integer starts a new block
        {{65000, 531, 0}, {65535}},    // 65531 + 4 stays below
        {{65000, 535}, {65535}},       // joins: 65535 in the block
        {{65000, 536}, {65000, 536}},  // would reach 65536
        {{10, 65520}, {10, 65520}},    // large pieces go straight through, after the block
        {{65520}, {65520}},            // with an empty block nothing else is written
        {{65519, 1}, {65520}},
    };
    for (const Step& step : steps) {
        RecordingStream stream;
        Writer writer;
        writer.StartOutput(stream);
        std::vector<uint8_t> expected;
        uint8_t first = 1;
        for (int n : step.writes) {
            if (n == 0) {
                writer.WriteLongBE(0x0A0B0C0D);
                expected.insert(expected.end(), {0x0A, 0x0B, 0x0C, 0x0D});
            } else {
                const std::vector<uint8_t> data = Filled(static_cast<size_t>(n), first++);
                writer.WriteBytes(data.data(), n);
                expected.insert(expected.end(), data.begin(), data.end());
            }
        }
        writer.FlushIfPending();
        EXPECT_EQ(stream.writes, step.streamWrites) << step.writes[0] << " then " << step.writes[1];
        EXPECT_EQ(Bytes(stream), expected); // in order, nothing lost
    }
}

TEST(WriteStream, StopFlagDropsLaterWritesButKeepsTheBlock) {
    RecordingStream stream;
    Writer writer;
    writer.stopAt = 20;
    writer.StartOutput(stream);
    writer.BeginProgress();
    writer.WriteLongBE(1);
    writer.StartPhase(10, 30);
    writer.UpdateProgress(10); // 29: the writer asks to stop
    EXPECT_TRUE(writer.Stopped());
    writer.WriteLongBE(2);
    const uint8_t more[3] = {7, 8, 9};
    writer.WriteBytes(more, 3);
    writer.FlushIfPending();
    EXPECT_EQ(Bytes(stream), (std::vector<uint8_t>{0, 0, 0, 1}));
    writer.BeginProgress(); // a new start clears the flag
    EXPECT_FALSE(writer.Stopped());
}

TEST(WriteStream, ProgressSpreadsPhasesOverTheScaleInIntegerSteps) {
    Writer writer;
    writer.BeginProgress();
    writer.StartPhase(10, 30); // 30% of 99 points: 29
    for (int k = 1; k <= 10; ++k)
        writer.UpdateProgress(k);
    writer.UpdateProgress(10); // the same percentage again: not reported
    writer.StartPhase(7, 0);   // all the rest: 70 points
    for (int k = 1; k <= 7; ++k)
        writer.UpdateProgress(k);
    writer.EndProgress();
    EXPECT_EQ(writer.reports, (std::vector<int32_t>{0, 2, 5, 8, 11, 14, 17, 20, 23, 26, 29, 39, 49,
                                                    59, 69, 79, 89, 99, 100}));

    Writer empty;
    empty.BeginProgress();
    empty.StartPhase(0, 50); // a total of 0 counts as 1
    empty.UpdateProgress(1);
    EXPECT_EQ(empty.reports, (std::vector<int32_t>{0, 49}));

    // Tall images: the row count times the span does not overflow.
    Writer tall;
    tall.BeginProgress();
    tall.StartPhase(3'000'000'000LL, 0);
    tall.UpdateProgress(1'500'000'000LL);
    EXPECT_EQ(tall.reports, (std::vector<int32_t>{0, 49}));
}

class GraphicWriter : public TZIZCustomGraphicWriteStream {
public:
    void WriteImage() override {
        for (int p : {0, 1, 50, 99, 100, 150, -1})
            EXPECT_FALSE(Progress(p));
    }
};

TEST(WriteStream, GraphicProgressReachesTheBitmapsEventWithStages) {
    TBitmap bitmap;
    std::vector<std::pair<TProgressStage, int>> events;
    bitmap.OnProgress = [&](TObject* sender, TProgressStage stage, uint8_t percent, bool redraw,
                            const TRect& r, const std::string& msg) {
        EXPECT_EQ(sender, &bitmap);
        EXPECT_FALSE(redraw);
        EXPECT_EQ(r, TRect{});
        EXPECT_EQ(msg, "");
        events.emplace_back(stage, percent);
    };
    TMemoryStream stream;
    GraphicWriter writer;
    writer.WriteGraphic(bitmap, stream);
    using P = TProgressStage;
    EXPECT_EQ(events, (std::vector<std::pair<TProgressStage, int>>{{P::psStarting, 0},
                                                                   {P::psRunning, 1},
                                                                   {P::psRunning, 50},
                                                                   {P::psRunning, 99},
                                                                   {P::psEnding, 100},
                                                                   {P::psEnding, 100},
                                                                   {P::psEnding, 100}}));
}

} // namespace
