// Shared pieces of the plug-in host's tests: where the test plug-ins are, folders holding
// copies of them, files of the tiny test format, PNG files written from what a plug-in
// delivered and read back with libpng, a record of progress events, and a
// fixture that keeps graphic-format registrations and the current folder from leaking
// between tests.
#pragma once

#include "LibpngReference.h"
#include "image/Graphic.h"
#include "EncoderSupport.h"
#include "spi/SPIs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// The full path of the test plug-in `name` ("tiny" gives .../tiny.spi).
std::string TestPlugin(const std::string& name);
// The folder of the running test program, where the build puts our own plug-ins.
std::string ProgramFolder();
// Copies the test plug-in `name` into `folder` as `as` (default: its own file name) and
// returns the copy's path.
std::string CopyPlugin(const std::string& name, const std::string& folder,
                       const std::string& as = "");
std::string Canonical(const std::string& path);

// A file of the tiny test format (tests/spiplugins/TinyPlugin.c).
struct TinySpec {
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitCount = 8;
    uint16_t steps = 0;                // progress steps
    uint32_t colorsUsed = 0;           // the header field
    std::vector<uint32_t> colors;      // 0xRRGGBB, stored as blue, green, red, 0
    std::vector<uint8_t> pixels;       // the rows exactly as the bits block holds them
    int32_t cutInfo = 0, cutBits = 0;  // only tinyshort.spi obeys these
    uint32_t transparency = 0;         // the kind tinyalpha.spi says
    std::vector<uint8_t> paletteAlpha; // the palette alphas it says
};
std::vector<uint8_t> MakeTiny(const TinySpec& layout);

// A bitmap taken over by the PNG image object and saved with these settings, as libpng
// (every check on) reads the file back: its chunks, the samples as stored (indices of a
// palette image), and every pixel as red, green, blue and alpha, tRNS turned into alpha.
struct WrittenPng {
    std::vector<Chunk> chunks;
    ReferenceImage stored;
    std::vector<uint8_t> rgba;
    uint8_t Alpha(int x, int y) const;
    std::vector<uint8_t> Rgb(int x, int y) const;
};
WrittenPng WritePng(TBitmap& bitmap, uint8_t compression = 1, bool interlaced = false);

struct ProgressEvent {
    TProgressStage stage;
    int percent;
    bool redraw;
    TRect rect;
    bool operator==(const ProgressEvent&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ProgressEvent& e);
// Records every progress event of a graphic; `react` may throw to test failures.
struct ProgressLog {
    std::vector<ProgressEvent> events;
    std::function<void(const ProgressEvent&)> react;
    void Attach(TGraphic& graphic);
    std::vector<int> Percents() const;
};

// For a test run twice, with the plug-ins it loads in this process (false) and in the decoder
// process (true), as the program runs them: a name for each run. The test program's main is
// DecoderTestMain.cpp, which serves as the decoder when it is started as one.
std::string PluginPlaceName(const ::testing::TestParamInfo<bool>& info);

// Isolates a test: a fresh temporary folder, the current folder restored, the registry
// file pointed at an empty configuration folder, and every registration made for the
// test's picture class removed afterwards.
class SpiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Points $XDG_CONFIG_HOME at a folder whose registry file holds `contents`.
    void WriteRegistry(const std::string& contents);

    std::string dir;

private:
    std::string savedCwd;
    std::string savedConfig;
    bool hadConfig = false;
    TGraphicClass savedPictureClass = nullptr;
};
