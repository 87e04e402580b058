// The plug-ins' decoder process as the host's calls see it: the calls the decoder makes ahead
// of being asked (the picture after a claimed probe, the frame count after the picture) give
// each call its own answer whatever the host asks next, a fault in a call nobody asked for
// is no file's fault, a plug-in that goes on after the progress handler asked it to stop
// is ended with that reason, and a large picture crosses where it lies, its memory given
// back once the host is done with it, read or not.
#include "SpiTestSupport.h"
#include "TestFiles.h"

#include "spi/PluginCall.h"
#include "spi/SPIBmp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef __linux__
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef __linux__
// The memory the pages of the decoder's block file take now, found by its name among this
// process's descriptors (-1: no such file).
int64_t BlockFileBytes() {
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) return -1;
    int64_t bytes = -1;
    while (const dirent* entry = readdir(fds)) {
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        char target[256] = {};
        if (readlink(path.c_str(), target, sizeof target - 1) <= 0) continue;
        struct stat state{};
        if (std::string(target).find("memfd:pelloria-decoder-blocks") != std::string::npos &&
            stat(path.c_str(), &state) == 0)
            bytes = static_cast<int64_t>(state.st_blocks) * 512;
    }
    closedir(fds);
    return bytes;
}
#endif

class DecoderProcess : public SpiTest {
protected:
    void SetUp() override {
        SpiTest::SetUp();
        SetPluginsApart(true);
        InitializeSPIBmp();
        spis = std::make_unique<TSPIs>(nullptr);
        spis->Add(CreateSPI(TestPlugin("rogue")));
        rogue = static_cast<TInSPI*>(spis->Items(0));
    }
    void TearDown() override {
        spis.reset();
        FinalizeSPIBmp();
        SetPluginsApart(false);
        SpiTest::TearDown();
    }
    // The rogue plug-in's data for `mode`, as a probe is given it: 2048 bytes, zero-filled.
    static std::vector<uint8_t> Rogue(char mode) {
        std::vector<uint8_t> data(2048, 0);
        const char head[] = {'R', 'O', 'G', 'U', 'E', mode};
        std::copy(std::begin(head), std::end(head), data.begin());
        return data;
    }
    TPluginReply Call(TPluginCallKind kind, const std::vector<uint8_t>& data, bool sameData) {
        TPluginRequest request;
        request.Kind = kind;
        request.Plugin = rogue;
        request.FileName = "x.rogue";
        request.Data = data.data();
        request.Length = 6;
        request.Bytes = data.size();
        request.SameData = sameData;
        return CallPlugin(request);
    }
    std::unique_ptr<TSPIs> spis;
    TInSPI* rogue = nullptr;
};

TEST_F(DecoderProcess, EachCallGetsItsOwnAnswerWhateverTheHostAsksNext) {
    using Kind = TPluginCallKind;
    // 'F' says two frames; 'g' one.
    const std::vector<uint8_t> two = Rogue('F');
    const std::vector<uint8_t> one = Rogue('g');

    // The calls in the program's order: each the answer the decoder gave ahead.
    EXPECT_EQ(Call(Kind::Probe, two, false).Result, 1);
    TPluginReply picture = Call(Kind::Decode, two, true);
    EXPECT_EQ(picture.Result, 0);
    EXPECT_EQ(picture.Fault, "");
    EXPECT_EQ(picture.Header.Size, 40u);
    EXPECT_EQ(picture.Bits.Size, 4u);
    picture = {};
    const TPluginReply counted = Call(Kind::FrameCount, two, true);
    EXPECT_EQ(counted.Result, 0);
    EXPECT_EQ(counted.Frames.count, 2u);

    // Answers given ahead that the host does not take are let go: a probe of other data
    // after a claimed probe, a frame count asked without the picture, then the picture.
    EXPECT_EQ(Call(Kind::Probe, two, false).Result, 1);
    EXPECT_EQ(Call(Kind::Probe, one, false).Result, 1);
    EXPECT_EQ(Call(Kind::FrameCount, one, true).Frames.count, 1u);
    const TPluginReply again = Call(Kind::Decode, one, true);
    EXPECT_EQ(again.Result, 0);
    EXPECT_EQ(again.Header.Size, 40u);
    EXPECT_EQ(again.Fault, "");
}

TEST_F(DecoderProcess, AFaultInACallNobodyAskedForCostsNoFile) {
    using Kind = TPluginCallKind;
    // 'I' crashes in GetFrameInfo, which the decoder calls ahead once the picture is read.
    const std::vector<uint8_t> crashing = Rogue('I');
    const std::vector<uint8_t> sound = Rogue('g');
    EXPECT_EQ(Call(Kind::Probe, crashing, false).Result, 1);
    const TPluginReply picture = Call(Kind::Decode, crashing, true);
    EXPECT_EQ(picture.Result, 0);
    EXPECT_EQ(picture.Fault, "");
    // The host goes on to another file: a fresh decoder answers it.
    EXPECT_EQ(Call(Kind::Probe, sound, false).Result, 1);
    const TPluginReply next = Call(Kind::Decode, sound, true);
    EXPECT_EQ(next.Result, 0);
    EXPECT_EQ(next.Fault, "");
    // Asked for, the same crash is the file's reason.
    EXPECT_EQ(Call(Kind::Probe, crashing, false).Result, 1);
    EXPECT_EQ(Call(Kind::Decode, crashing, true).Fault, "");
    EXPECT_EQ(Call(Kind::FrameCount, crashing, true).Fault.rfind("rogue.spi ", 0), 0u);
}

TEST_F(DecoderProcess, APluginThatGoesOnAfterTheProgressHandlerSaidStopIsEnded) {
    // 'P' reports progress for ever and never stops; the handler asks it to stop at its
    // first report. The plug-in is ended after the grace it had, the file fails with the
    // reason, and the next file is read by a fresh decoder.
    WriteFile(dir + "/p.rogue", {'R', 'O', 'G', 'U', 'E', 'P'});
    WriteFile(dir + "/g.rogue", {'R', 'O', 'G', 'U', 'E', 'g'});
    TSPIBitmap stopped;
    stopped.InSPI = rogue;
    ProgressLog log;
    log.react = [](const ProgressEvent& e) {
        if (e.stage == TProgressStage::psRunning) throw EAbort("");
    };
    log.Attach(stopped);
    try {
        stopped.LoadFromFile(dir + "/p.rogue");
        ADD_FAILURE() << "the file was read";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Reason(), "rogue.spi did not stop when it was asked to");
    }
    TSPIBitmap next;
    next.InSPI = rogue;
    next.LoadFromFile(dir + "/g.rogue");
    EXPECT_EQ(next.GetWidth(), 1);
}

#ifdef __linux__
TEST_F(DecoderProcess, ALargePictureCrossesWholeAndItsMemoryGoesBackReadOrNot) {
    using Kind = TPluginCallKind;
    // 'B' hands back 1024 x 768 24-bit pixels, byte i being i * 7 % 251.
    const std::vector<uint8_t> big = Rogue('B');
    const std::vector<uint8_t> small = Rogue('g');
    const size_t size = size_t{1024} * 3 * 768;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(Call(Kind::Probe, big, false).Result, 1);
        TPluginReply picture = Call(Kind::Decode, big, true);
        ASSERT_EQ(picture.Fault, "");
        ASSERT_EQ(picture.Result, 0);
        ASSERT_EQ(picture.Header.Size, 40u);
        ASSERT_EQ(picture.Bits.Size, size);
        size_t wrong = 0;
        for (size_t i = 0; i < size; ++i)
            wrong += picture.Bits.Data[i] != static_cast<uint8_t>(i * 7 % 251);
        EXPECT_EQ(wrong, 0u);
        EXPECT_GE(BlockFileBytes(), static_cast<int64_t>(size));
        picture = {};
        EXPECT_EQ(BlockFileBytes(), 0);
        EXPECT_EQ(Call(Kind::FrameCount, big, true).Frames.count, 1u);
    }
    // The picture read ahead after a claimed probe, let go when the host asks something else.
    EXPECT_EQ(Call(Kind::Probe, big, false).Result, 1);
    EXPECT_EQ(Call(Kind::Probe, small, false).Result, 1);
    EXPECT_EQ(BlockFileBytes(), 0);
    EXPECT_EQ(Call(Kind::Decode, small, true).Bits.Size, 4u);
}
#endif

} // namespace
