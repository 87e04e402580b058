/*
 * Implements the helpers shared by the plug-in host's tests: paths to the built test plug-ins and
 * copies of them, byte images of the tiny test format, PNG round trips checked with libpng, a
 * recorder of progress events, and the SpiTest fixture. SetUp saves the current folder,
 * $XDG_CONFIG_HOME and the picture class, then points the configuration at a fresh folder inside
 * the test's temporary folder. TearDown puts all three back. WriteRegistry writes into the folder
 * SetUp chose, so it belongs between the two.
 */
#include "SpiTestSupport.h"
#include "TestBmp.h"

#include "png/PNG.h"

#include "image/GraphicRegistry.h"
#include "platform/Library.h"
#include "platform/Paths.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <unistd.h>

#ifndef PELLORIA_TEST_PLUGIN_DIR
#error "PELLORIA_TEST_PLUGIN_DIR is set by the build"
#endif

std::string TestPlugin(const std::string& name) {
    return std::string(PELLORIA_TEST_PLUGIN_DIR) + "/" + name + ".spi";
}

std::string ProgramFolder() {
    return platform::ExtractFilePath(platform::GetModuleFileNameA(nullptr));
}

std::string PluginPlaceName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "InTheDecoderProcess" : "InThisProcess";
}

std::string CopyPlugin(const std::string& name, const std::string& folder, const std::string& as) {
    // An empty `as` keeps the plug-in's own name plus ".spi"; any other `as` is used verbatim, so
    // it must carry its own extension.
    const std::string target =
        platform::IncludeTrailingDelimiter(folder) + (as.empty() ? name + ".spi" : as);
    // With overwrite_existing, one folder can receive the same copy twice; a missing source
    // plug-in makes copy_file throw.
    std::filesystem::copy_file(TestPlugin(name), target,
                               std::filesystem::copy_options::overwrite_existing);
    return target;
}

std::string Canonical(const std::string& path) {
    char resolved[PATH_MAX];
    // When realpath fails, for instance for a path that does not exist yet, the path comes back as
    // given, unresolved.
    return ::realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

std::vector<uint8_t> MakeTiny(const TinySpec& layout) {
    // The field order here is the layout the tiny plug-ins read: magic, width, height, bit count,
    // steps, colorsUsed, palette length, the two cut fields, transparency kind, alpha count, then
    // the alpha bytes, the palette and the pixels.
    std::vector<uint8_t> file{'T', 'I', 'N', 'Y'};
    Put32(file, static_cast<uint32_t>(layout.width));
    Put32(file, static_cast<uint32_t>(layout.height));
    Put16(file, layout.bitCount);
    Put16(file, layout.steps);
    Put32(file, layout.colorsUsed);
    // The palette length is written apart from colorsUsed, so a test can store more entries than
    // the header field claims.
    Put32(file, static_cast<uint32_t>(layout.colors.size()));
    Put32(file, static_cast<uint32_t>(layout.cutInfo));
    Put32(file, static_cast<uint32_t>(layout.cutBits));
    Put32(file, layout.transparency);
    Put32(file, static_cast<uint32_t>(layout.paletteAlpha.size()));
    file.insert(file.end(), layout.paletteAlpha.begin(), layout.paletteAlpha.end());
    // Each 0xRRGGBB goes out low byte first with a zero fourth byte: 0x123456 becomes 56 34 12 00.
    for (uint32_t c : layout.colors) {
        file.push_back(static_cast<uint8_t>(c));
        file.push_back(static_cast<uint8_t>(c >> 8));
        file.push_back(static_cast<uint8_t>(c >> 16));
        file.push_back(0);
    }
    // Pixels are appended untouched; row order and padding are the caller's job.
    file.insert(file.end(), layout.pixels.begin(), layout.pixels.end());
    return file;
}

WrittenPng WritePng(TBitmap& bitmap, uint8_t compression, bool interlaced) {
    TPNGImage png;
    png.Compression = compression;
    png.Interlaced = interlaced;
    png.Assign(&bitmap);
    TMemoryStream stream;
    png.SaveToStream(stream);
    // The saved file is decoded twice: strictly into `stored` (samples as stored, palette indices
    // for colour type 3) and by libpng into expanded RGBA. Both checks are EXPECTs, so the result
    // is returned even when one fails.
    const std::vector<uint8_t> file = Bytes(stream);
    WrittenPng written;
    written.chunks = ParseChunks(file);
    std::string error;
    EXPECT_TRUE(DecodeStrict(file, written.stored, error)) << error;
    // libpng's width and height are dropped; Alpha and Rgb index `rgba` by stored.width instead.
    uint32_t width = 0, height = 0;
    EXPECT_TRUE(DecodeRgbaWithLibpng(file, width, height, written.rgba, error)) << error;
    return written;
}

uint8_t WrittenPng::Alpha(int x, int y) const {
    // Row-major, four bytes a pixel, alpha last: for width 7, pixel (2, 1) is at (1·7 + 2)·4 + 3 =
    // 39.
    return rgba[(static_cast<size_t>(y) * stored.width + static_cast<size_t>(x)) * 4 + 3];
}

std::vector<uint8_t> WrittenPng::Rgb(int x, int y) const {
    const size_t at = (static_cast<size_t>(y) * stored.width + static_cast<size_t>(x)) * 4;
    // The three bytes before alpha, in red, green, blue order.
    return std::vector<uint8_t>(rgba.begin() + static_cast<ptrdiff_t>(at),
                                rgba.begin() + static_cast<ptrdiff_t>(at + 3));
}

std::ostream& operator<<(std::ostream& out, const ProgressEvent& e) {
    // Only the rectangle's Right and Bottom are printed, as its size.
    return out << "{stage " << static_cast<int>(e.stage) << ", " << e.percent << "%, redraw "
               << e.redraw << ", " << e.rect.Right << "x" << e.rect.Bottom << "}";
}

void ProgressLog::Attach(TGraphic& graphic) {
    // This replaces any earlier OnProgress handler, and it captures `this`, so the log must
    // outlive every load of the graphic. The message text is ignored.
    graphic.OnProgress = [this](TObject*, TProgressStage stage, uint8_t percent, bool redraw,
                                const TRect& r, const std::string&) {
        // The event is stored before `react` runs, so a `react` that throws still leaves it in the
        // log.
        events.push_back({stage, percent, redraw, r});
        if (react) react(events.back());
    };
}

std::vector<int> ProgressLog::Percents() const {
    std::vector<int> result;
    for (const auto& e : events)
        result.push_back(e.percent);
    return result;
}

void SpiTest::SetUp() {
    dir = TempDir();
    savedCwd = std::filesystem::current_path().string();
    // Whether the variable existed is kept apart from its value, so TearDown can unset it instead
    // of setting it to an empty string.
    if (const char* config = std::getenv("XDG_CONFIG_HOME")) {
        hadConfig = true;
        savedConfig = config;
    }
    // No test reads the registry file of the user who runs it.
    const std::string config = dir + "/config";
    std::filesystem::create_directories(config);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    savedPictureClass = TSPIs::PictureClass();
}

void SpiTest::TearDown() {
    // The current folder is restored first, since a test may have moved into its temporary folder.
    std::filesystem::current_path(savedCwd);
    if (hadConfig)
        ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    // Whatever picture class is current at the end loses its registration before the saved one is
    // put back. When the test never changed it, that is the saved class itself.
    if (TSPIs::PictureClass() != nullptr) TPicture::UnregisterGraphicClass(TSPIs::PictureClass());
    TSPIs::SetPictureClass(savedPictureClass);
}

void SpiTest::WriteRegistry(const std::string& contents) {
    // This matches the $XDG_CONFIG_HOME that SetUp set, under the "pelloria" subfolder.
    const std::string folder = dir + "/config/pelloria";
    std::filesystem::create_directories(folder);
    const std::vector<uint8_t> bytes(contents.begin(), contents.end());
    WriteFile(folder + "/registry.ini", bytes);
}
