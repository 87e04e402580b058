// Shared pieces of the format plug-ins' tests: pictures as 8-bit RGBA, the orientation tag
// as its definition words it, a plug-in driven through its C interface (every export, the
// transparency one included), and files converted by the program's own driver, whose PNG
// libpng then decodes.
#pragma once

#include "SpiTestSupport.h"
#include "app/CommandLine.h"

#include "app/CommandLine.h"

#include "spi/SusiePlugin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba; // row-major from the top, 4 bytes a pixel

    Picture() = default;
    Picture(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 255) {}
    uint8_t* At(int x, int y) { return rgba.data() + (static_cast<size_t>(y) * width + x) * 4; }
    const uint8_t* At(int x, int y) const {
        return rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
    }
    bool Opaque() const;
};

// Every pixel equal (colour and alpha); names the first few that differ.
::testing::AssertionResult SamePixels(const Picture& expected, const Picture& actual);

// The stored picture as it is meant to be seen under an EXIF/TIFF orientation value (1-8).
Picture Oriented(const Picture& stored, int orientation);

// A picture's samples of more than 8 bits as its source holds them: `channels` a pixel (1
// gray, 2 gray and alpha, 3 RGB, 4 RGBA), each a value of `bits` bits, rows from the top.
struct DeepPicture {
    int width = 0, height = 0, channels = 3, bits = 16;
    std::vector<uint16_t> samples;
    uint16_t& At(int x, int y, int c) {
        return samples[(static_cast<size_t>(y) * width + x) * channels + c];
    }
};
DeepPicture Oriented(const DeepPicture& stored, int orientation);

// A plug-in file beside the test program, loaded on its own through dlopen.
class FormatPlugin {
public:
    explicit FormatPlugin(const std::string& fileName);
    ~FormatPlugin();
    FormatPlugin(const FormatPlugin&) = delete;
    FormatPlugin& operator=(const FormatPlugin&) = delete;

    bool Loaded() const { return handle != nullptr; }
    std::string Info(int32_t index) const;
    bool IsSupported(const std::vector<uint8_t>& file) const; // through a 2048-byte buffer
    int32_t GetPictureInfo(const std::vector<uint8_t>& file, PictureInfo& info,
                           int32_t flag = SPI_INPUT_MEMORY) const;
    // GetPictureEx with the host's record as given; the blocks are freed.
    int32_t DecodeWithRecord(const std::vector<uint8_t>& file, SPI_TRANSPARENCY& record) const;

    struct Result {
        int32_t code = -99;
        int bits = 0, colors = 0;
        uint32_t transparency = SPI_TRANSPARENCY_NONE;
        size_t infoSize = 0, bitsSize = 0;
        Picture picture; // the DIB's pixels; alpha from the fourth byte only when said so
    };
    // GetPictureEx (or GetPicture with `plain`), the blocks checked, read and freed.
    Result Decode(const std::vector<uint8_t>& file, SPI_PROGRESS progress = nullptr,
                  intptr_t context = 0, bool plain = false) const;
    // Which exports the library has.
    bool Has(const char* name) const;

private:
    void* handle = nullptr;
    SPI_GetPluginInfo getPluginInfo = nullptr;
    SPI_IsSupported isSupported = nullptr;
    SPI_GetPictureInfo getPictureInfo = nullptr;
    SPI_GetPicture getPicture = nullptr;
    SPI_GetPictureEx getPictureEx = nullptr;
};

// Records the progress calls of a decode and asks to stop at the call `stopAt` (1-based).
struct ProgressRecord {
    std::vector<std::pair<int32_t, int32_t>> calls;
    size_t stopAt = SIZE_MAX;
    static int32_t Callback(int32_t numerator, int32_t denominator, intptr_t context);
};

// Converts files with the program's driver and the plug-ins beside the test program.
class ConversionTest : public SpiTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Writes `bytes` to `name` in the test's folder and returns its path.
    std::string Put(const std::string& name, const std::vector<uint8_t>& bytes);
    // ConvertFile on the path, and the PNG beside it as libpng decodes it: every pixel
    // equal to `expected`, alpha included; an RGBA PNG where `expected` has any alpha below
    // 255, no alpha channel and no tRNS chunk where it has none.
    // `settings` are the run's (the defaults, or /8 for one that must give 8 bits).
    ::testing::AssertionResult Converted(const std::string& path, const Picture& expected,
                                         const ConversionSettings& settings = {});
    // ConvertFile on the path, and the PNG beside it as libpng decodes it: 16-bit samples of
    // `expected`'s channels, each expected sample widened to 16 bits (WidenSample), and an
    // sBIT chunk that gives its bits for every channel.
    ::testing::AssertionResult ConvertedDeep(const std::string& path, const DeepPicture& expected);

    std::unique_ptr<TSPIs> spis;
};

// A batch run of the program's driver over one file with `settings`: its failures, what it
// said on standard error, and the bytes of the PNG written beside it.
struct BatchResult {
    int failed = 0;
    std::string said;
    std::vector<uint8_t> png;
};
BatchResult ConvertInBatch(const std::string& path, ConversionSettings settings);

// A small valid file of each format, made by its library's encoder, for the tests that
// every plug-in goes through (defined beside each format's own tests).
std::vector<uint8_t> SampleJpeg();
// A baseline YCbCr JPEG of 4:2:0 sampling, `seed` varying its picture.
std::vector<uint8_t> BaselineJpeg(int width, int height, int seed = 0);
std::vector<uint8_t> SampleWebp();
std::vector<uint8_t> SampleHeif(bool avif);
std::vector<uint8_t> SampleTiff(const std::string& path); // written at `path` on the way
