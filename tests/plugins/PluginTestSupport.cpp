/*
 * Helpers for the plug-in tests: comparing and turning RGBA pictures, opening a plug-in library
 * with dlopen and calling its exports on a file copied into a zero-padded buffer, recording
 * progress callbacks, and running the program's batch converter and reading back the PNG it writes
 * beside the source. FormatPlugin::Decode unpacks the DIB header and rows a plug-in returns into a
 * top-down Picture, so SamePixels can compare it with an expected one. ConversionTest::SetUp calls
 * InitializeSPIBmp and builds the TSPIs list searching the program folder before any conversion,
 * and TearDown undoes both in reverse order.
 */
#include "PluginTestSupport.h"

#include "LibpngReference.h"
#include "TestBmp.h"
#include "app/Driver.h"
#include "image/ByteOrder.h"
#include "platform/Paths.h"
#include "spi/SPIBmp.h"

#include <dlfcn.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

// Looks only at the alpha bytes, every fourth one from index 3; an empty picture counts as opaque.
bool Picture::Opaque() const {
    for (size_t i = 3; i < rgba.size(); i += 4)
        if (rgba[i] != 255) return false;
    return true;
}

::testing::AssertionResult SamePixels(const Picture& expected, const Picture& actual) {
    // Sizes are checked first so that the per-pixel At calls below stay inside both buffers.
    if (expected.width != actual.width || expected.height != actual.height)
        return ::testing::AssertionFailure()
               << "size " << actual.width << "x" << actual.height << ", expected " << expected.width
               << "x" << expected.height;
    std::ostringstream wrong;
    // count grows on every differing pixel, because the && reaches count++ only after memcmp finds
    // a difference, but the post-increment test lets only the first five be described; with 8
    // differing pixels the message says 8 and lists 5.
    int count = 0;
    for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width; ++x)
            if (std::memcmp(expected.At(x, y), actual.At(x, y), 4) != 0 && count++ < 5) {
                const uint8_t* e = expected.At(x, y);
                const uint8_t* a = actual.At(x, y);
                // Actual values come first, then the expected ones, each in the order R, G, B, A.
                wrong << " (" << x << "," << y << "): " << int{a[0]} << "," << int{a[1]} << ","
                      << int{a[2]} << "," << int{a[3]} << " expected " << int{e[0]} << ","
                      << int{e[1]} << "," << int{e[2]} << "," << int{e[3]};
            }
    if (count == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << count << " pixels differ:" << wrong.str();
}

Picture Oriented(const Picture& stored, int orientation) {
    // Where the stored first row and first column are seen, as the tag's definition
    // words each value.
    enum Side { Top, Bottom, Left, Right };
    // Indexed by the orientation value itself, so entry 0 repeats entry 1, and anything outside
    // 1-8 falls back to the unturned layout.
    static const struct {
        Side row0, column0;
    } kSides[9] = {{Top, Left}, {Top, Left},  {Top, Right},    {Bottom, Right}, {Bottom, Left},
                   {Left, Top}, {Right, Top}, {Right, Bottom}, {Left, Bottom}};
    const auto sides = kSides[orientation >= 1 && orientation <= 8 ? orientation : 1];
    const int w = stored.width, h = stored.height;
    // When the stored first row is seen at the top or bottom, the picture keeps w x h; for values
    // 5-8 it lies along a side and the shown picture is h x w, transposed.
    const bool across = sides.row0 == Top || sides.row0 == Bottom;
    Picture shown(across ? w : h, across ? h : w);
    // Walks the stored pixels and computes where each lands; e.g. orientation 6 on a 9 x 5 picture
    // gives 5 x 9, and stored (0,0) goes to shown (4,0), so the first row becomes the right-hand
    // column.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sx, sy;
            if (across) {
                sy = sides.row0 == Top ? y : h - 1 - y;
                sx = sides.column0 == Left ? x : w - 1 - x;
            } else {
                // In the transposed case the stored row y becomes a shown column, counted from the
                // right when the first row is seen on the right, and x becomes a shown row,
                // counted from the bottom when the first column is at the bottom.
                sx = sides.row0 == Left ? y : h - 1 - y;
                sy = sides.column0 == Top ? x : w - 1 - x;
            }
            std::memcpy(shown.At(sx, sy), stored.At(x, y), 4);
        }
    return shown;
}

// ---- FormatPlugin ----

namespace {
// The file as the host passes it: in a zero-filled buffer of at least 2048 bytes.
std::vector<uint8_t> HostBuffer(const std::vector<uint8_t>& file) {
    // The buffer is at least 2048 bytes and zero past the file's end; callers still pass
    // file.size() as the length, so a short file reads as zeros beyond its end rather than outside
    // the allocation.
    std::vector<uint8_t> data(std::max<size_t>(file.size(), 2048), 0);
    std::copy(file.begin(), file.end(), data.begin());
    return data;
}
} // namespace

FormatPlugin::FormatPlugin(const std::string& fileName) {
    // RTLD_NOW resolves every symbol at load, so a library with unresolved references fails here
    // rather than at a first call; RTLD_LOCAL keeps its symbols from serving libraries loaded
    // later.
    handle = dlopen((ProgramFolder() + fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
    // On failure the test is marked failed but construction still finishes, leaving every function
    // pointer null; Loaded() reports this.
    if (handle == nullptr) {
        ADD_FAILURE() << fileName << ": " << dlerror();
        return;
    }
    // Each export is looked up by name, and a missing one leaves its pointer null; Decode checks
    // this only for GetPictureEx.
    getPluginInfo = reinterpret_cast<SPI_GetPluginInfo>(dlsym(handle, "GetPluginInfo"));
    isSupported = reinterpret_cast<SPI_IsSupported>(dlsym(handle, "IsSupported"));
    getPictureInfo = reinterpret_cast<SPI_GetPictureInfo>(dlsym(handle, "GetPictureInfo"));
    getPicture = reinterpret_cast<SPI_GetPicture>(dlsym(handle, "GetPicture"));
    getPictureEx = reinterpret_cast<SPI_GetPictureEx>(dlsym(handle, "GetPictureEx"));
}

FormatPlugin::~FormatPlugin() {
    // Only a handle that opened is closed.
    if (handle != nullptr) dlclose(handle);
}

bool FormatPlugin::Has(const char* name) const {
    // Looks the name up afresh, so it answers for any export, not only the five kept here.
    return handle != nullptr && dlsym(handle, name) != nullptr;
}

std::string FormatPlugin::Info(int32_t index) const {
    // The buffer starts zeroed and the plug-in is given 255 bytes, so byte 255 stays a terminator
    // whatever it writes; a length of zero or less gives an empty string.
    char buffer[256] = {};
    const int32_t length = getPluginInfo(index, buffer, 255);
    return length > 0 ? std::string(buffer) : std::string();
}

bool FormatPlugin::IsSupported(const std::vector<uint8_t>& file) const {
    const auto data = HostBuffer(file);
    // No file name is given, so the plug-in has only the padded bytes to go by.
    return isSupported("", data.data()) != 0;
}

int32_t FormatPlugin::GetPictureInfo(const std::vector<uint8_t>& file, PictureInfo& info,
                                     int32_t flag) const {
    const auto data = HostBuffer(file);
    return getPictureInfo(data.data(), static_cast<int32_t>(file.size()), flag, &info);
}

int32_t FormatPlugin::DecodeWithRecord(const std::vector<uint8_t>& file,
                                       SPI_TRANSPARENCY& record) const {
    const auto data = HostBuffer(file);
    // The record goes in exactly as the caller filled it, size field included; both output blocks
    // are released before returning and only the code is kept.
    HLOCAL info = nullptr, bits = nullptr;
    const int32_t result = getPictureEx(data.data(), static_cast<int32_t>(file.size()),
                                        SPI_INPUT_MEMORY, &info, &bits, nullptr, 0, &record);
    LocalFree(info);
    LocalFree(bits);
    return result;
}

FormatPlugin::Result FormatPlugin::Decode(const std::vector<uint8_t>& file, SPI_PROGRESS progress,
                                          intptr_t context, bool plain) const {
    const auto data = HostBuffer(file);
    Result result;
    HLOCAL info = nullptr, bits = nullptr;
    // The record is zeroed and its size set to the struct's own size before GetPictureEx sees it.
    SPI_TRANSPARENCY transparency{};
    transparency.size = sizeof transparency;
    const auto length = static_cast<int32_t>(file.size());
    // The plain GetPicture is used when asked for or when the library lacks GetPictureEx; the
    // transparency record then stays as zeroed here.
    if (plain || getPictureEx == nullptr)
        result.code =
            getPicture(data.data(), length, SPI_INPUT_MEMORY, &info, &bits, progress, context);
    else
        result.code = getPictureEx(data.data(), length, SPI_INPUT_MEMORY, &info, &bits, progress,
                                   context, &transparency);
    // A failing call must leave both handles null; the Result then carries only the code and an
    // empty picture.
    if (result.code != SPI_ALL_RIGHT) {
        EXPECT_EQ(info, nullptr) << "an info block after failure " << result.code;
        EXPECT_EQ(bits, nullptr) << "a bits block after failure " << result.code;
        return result;
    }
    result.transparency = transparency.kind;
    result.infoSize = LocalSize(info);
    result.bitsSize = LocalSize(bits);
    const auto* header = static_cast<const uint8_t*>(LocalLock(info));
    const auto* rows = static_cast<const uint8_t*>(LocalLock(bits));
    EXPECT_NE(info, bits);
    // The info block must be at least a 40-byte BITMAPINFOHEADER, whose fields are read
    // little-endian at their standard offsets: width at 4, height at 8, bit count at 14,
    // compression at 16, colours used at 32.
    EXPECT_GE(result.infoSize, 40u);
    if (header != nullptr && rows != nullptr && result.infoSize >= 40) {
        const auto width = static_cast<int32_t>(LoadLe32(header + 4));
        const auto height = static_cast<int32_t>(LoadLe32(header + 8));
        result.bits = LoadLe16(header + 14);
        result.colors = static_cast<int>(LoadLe32(header + 32));
        EXPECT_EQ(LoadLe32(header + 16), 0u) << "compression";
        EXPECT_GT(width, 0);
        // A positive height means bottom-up rows, which the row copy below relies on.
        EXPECT_GT(height, 0) << "bottom-up rows";
        const auto rowBytes = static_cast<size_t>(DibRowBytes(width, result.bits));
        EXPECT_GE(result.bitsSize, rowBytes * static_cast<size_t>(height));
        // The header must be exactly 40 bytes plus one 4-byte RGBQUAD per colour used, so a 24-bit
        // DIB with no table is 40 bytes.
        EXPECT_EQ(result.infoSize, 40u + 4 * static_cast<size_t>(result.colors));
        if (result.bits <= 8) {
            EXPECT_GT(result.colors, 0);
        }
        // Pixels are read only when every size check holds, so a malformed block fails the test
        // without being read past its end.
        if (width > 0 && height > 0 && result.bitsSize >= rowBytes * height &&
            result.infoSize == 40u + 4 * static_cast<size_t>(result.colors)) {
            result.picture = Picture(width, height);
            for (int y = 0; y < height; ++y) {
                // Shown row y is stored row height - 1 - y, with the row stride from DibRowBytes.
                const uint8_t* row = rows + static_cast<size_t>(height - 1 - y) * rowBytes;
                for (int x = 0; x < width; ++x) {
                    uint8_t* out = result.picture.At(x, y);
                    if (result.bits <= 8) {
                        const int b = result.bits;
                        // Packed indices run from the high bit, pixel x starting at bit x * b;
                        // e.g. b = 4, x = 3 takes byte 1 shifted by 0, its low nibble, and b = 1,
                        // x = 10 takes byte 1 shifted by 5.
                        const unsigned index =
                            (row[x * b / 8] >> (8 - b - (x * b % 8))) & ((1u << b) - 1);
                        EXPECT_LT(index, static_cast<unsigned>(result.colors));
                        // The modulo keeps the table read in range even after the check above
                        // fails; table quads are stored blue, green, red.
                        const uint8_t* quad = header + 40 + 4 * (index % result.colors);
                        out[0] = quad[2], out[1] = quad[1], out[2] = quad[0];
                    } else {
                        // Direct colours are stored blue, green, red, 3 or 4 bytes a pixel.
                        const uint8_t* p = row + static_cast<size_t>(x) * (result.bits / 8);
                        out[0] = p[2], out[1] = p[1], out[2] = p[0];
                        // The fourth byte becomes alpha only when the plug-in said alpha;
                        // otherwise alpha stays at 255, the value Picture's constructor fills.
                        if (result.bits == 32 && result.transparency == SPI_TRANSPARENCY_ALPHA) {
                            out[3] = p[3];
                        }
                    }
                }
            }
        }
    }
    // Both blocks are unlocked before being freed.
    LocalUnlock(bits);
    LocalUnlock(info);
    LocalFree(bits);
    LocalFree(info);
    return result;
}

int32_t ProgressRecord::Callback(int32_t numerator, int32_t denominator, intptr_t context) {
    // context is taken as the ProgressRecord's address, so the caller must pass that as the
    // decode's context.
    auto* self = reinterpret_cast<ProgressRecord*>(context);
    self->calls.emplace_back(numerator, denominator);
    // Returns nonzero from the stopAt-th call on: with stopAt = 3 the first two calls return 0 and
    // the third 1; the SIZE_MAX default never stops.
    return self->calls.size() >= self->stopAt ? 1 : 0;
}

// ---- ConversionTest ----

void ConversionTest::SetUp() {
    SpiTest::SetUp();
    InitializeSPIBmp();
    // The plug-in list has no owner and searches only the program's folder; Loaded() is called
    // once the search option is set.
    spis = std::make_unique<TSPIs>(nullptr);
    spis->SearchOptions = {spsAppDir};
    spis->Loaded();
}

void ConversionTest::TearDown() {
    spis.reset();
    FinalizeSPIBmp();
    SpiTest::TearDown();
}

std::string ConversionTest::Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    // The returned path is what ConvertFile later takes, and its .png sibling is where the output
    // is read from.
    const std::string path = dir + "/" + name;
    WriteFile(path, bytes);
    return path;
}

DeepPicture Oriented(const DeepPicture& stored, int orientation) {
    // Each pixel's index goes through the 8-bit turn, and its samples follow it.
    Picture indices(stored.width, stored.height);
    // Each pixel's four RGBA bytes hold its row-major index as a little-endian 32-bit number, e.g.
    // (2,1) in a 3-wide picture holds 5; the 8-bit Oriented moves those bytes as one unit.
    for (int y = 0; y < stored.height; ++y)
        for (int x = 0; x < stored.width; ++x)
            StoreLe32(indices.At(x, y), static_cast<uint32_t>(y * stored.width + x));
    const Picture turned = Oriented(indices, orientation);
    // Copying stored keeps channels, bits and the sample count; only width and height change,
    // swapping when the turn transposes.
    DeepPicture out = stored;
    out.width = turned.width;
    out.height = turned.height;
    // Each output pixel reads the index it received and fetches that source pixel's samples,
    // channel by channel.
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < out.channels; ++c)
                out.At(x, y, c) =
                    stored.samples[LoadLe32(turned.At(x, y)) * static_cast<size_t>(out.channels) +
                                   static_cast<size_t>(c)];
    return out;
}

::testing::AssertionResult ConversionTest::ConvertedDeep(const std::string& path,
                                                         const DeepPicture& expected) {
    // Indexed by channels - 1: 1 gray, 2 gray with alpha, 3 RGB, 4 RGBA.
    static constexpr int kColourTypes[4] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                            PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
    // Default settings, in a run of its own.
    ConversionRun run(ConversionRun::Mode::Batch, ConversionSettings{});
    run.ConvertFile(path);
    if (run.Failed() != 0) return ::testing::AssertionFailure() << "the conversion failed";
    const auto file = ReadFile(platform::ChangeFileExt(path, ".png"));
    ReferenceImage stored;
    std::string error;
    // DecodeStrict's message becomes the failure text when the PNG does not decode.
    if (!DecodeStrict(file, stored, error)) return ::testing::AssertionFailure() << error;
    // The PNG must be 16 bits deep, of the colour type for the channel count, and of the expected
    // size.
    if (stored.bitDepth != 16 || stored.colorType != kColourTypes[expected.channels - 1] ||
        stored.width != static_cast<uint32_t>(expected.width) ||
        stored.height != static_cast<uint32_t>(expected.height))
        return ::testing::AssertionFailure()
               << stored.width << "x" << stored.height << ", colour type " << stored.colorType
               << " at " << stored.bitDepth << " bits";
    size_t differ = 0;
    std::ostringstream first;
    // Samples are compared in order after WidenSample takes each expected value to 16 bits; the
    // total that differ is reported with the first five.
    for (size_t i = 0; i < expected.samples.size(); ++i)
        if (const uint16_t want = WidenSample(expected.samples[i], expected.bits);
            stored.samples[i] != want && differ++ < 5)
            first << " [" << i << "] " << stored.samples[i] << " expected " << want;
    if (differ != 0)
        return ::testing::AssertionFailure() << differ << " samples differ:" << first.str();
    // sBIT, as the chunk walker finds it.
    for (size_t at = 8; at + 12 <= file.size();) {
        // Chunks start after the 8-byte signature; each is a 4-byte big-endian length, a 4-byte
        // type, the data and a 4-byte CRC, hence the step of 12 + length.
        const uint32_t length = LoadBe32(&file[at]);
        if (std::memcmp(&file[at + 4], "sBIT", 4) == 0) {
            const std::vector<uint8_t> bits(file.begin() + static_cast<ptrdiff_t>(at + 8),
                                            file.begin() + static_cast<ptrdiff_t>(at + 8 + length));
            // sBIT must hold one byte per channel, each equal to expected.bits; e.g. 12-bit RGB
            // needs {12, 12, 12}.
            if (bits != std::vector<uint8_t>(static_cast<size_t>(expected.channels),
                                             static_cast<uint8_t>(expected.bits)))
                return ::testing::AssertionFailure() << "sBIT does not say " << expected.bits;
            return ::testing::AssertionSuccess();
        }
        at += 12 + length;
    }
    // Reaching the last whole chunk without an sBIT is a failure.
    return ::testing::AssertionFailure() << "no sBIT";
}

::testing::AssertionResult ConversionTest::Converted(const std::string& path,
                                                     const Picture& expected,
                                                     const ConversionSettings& settings) {
    // Each conversion a run of its own: cases may reuse a name.
    ConversionRun run(ConversionRun::Mode::Batch, settings);
    run.ConvertFile(path);
    if (run.Failed() != 0) return ::testing::AssertionFailure() << "the conversion failed";
    const auto file = ReadFile(platform::ChangeFileExt(path, ".png"));
    ReferenceImage stored;
    Picture png;
    uint32_t width = 0, height = 0;
    std::string error;
    // The file is decoded twice: once for its header fields (colour type, tRNS) and once expanded
    // to 8-bit RGBA for the pixel comparison.
    if (!DecodeWithLibpng(file, stored, error) ||
        !DecodeRgbaWithLibpng(file, width, height, png.rgba, error))
        return ::testing::AssertionFailure() << "libpng: " << error;
    png.width = static_cast<int>(width);
    png.height = static_cast<int>(height);
    const bool alphaChannel = stored.colorType == PNG_COLOR_TYPE_RGB_ALPHA ||
                              stored.colorType == PNG_COLOR_TYPE_GRAY_ALPHA;
    // tRNS shows either as palette alpha entries or as a single transparent colour.
    const bool trns = !stored.paletteAlpha.empty() || stored.hasTransparentColor;
    // An opaque expectation fails on any alpha channel or tRNS; a transparent one fails on any
    // colour type but RGBA, so gray with alpha or a palette with tRNS is rejected too.
    if (expected.Opaque() ? alphaChannel || trns : stored.colorType != PNG_COLOR_TYPE_RGB_ALPHA)
        return ::testing::AssertionFailure()
               << "colour type " << stored.colorType << (trns ? " with tRNS" : "") << " for "
               << (expected.Opaque() ? "an opaque" : "a transparent") << " picture";
    return SamePixels(expected, png);
}

BatchResult ConvertInBatch(const std::string& path, ConversionSettings settings) {
    BatchResult result;
    // The run's standard error goes to a temporary file that is read back once the run is over.
    std::FILE* err = std::tmpfile();
    EXPECT_NE(err, nullptr);
    RunConsole console;
    console.err = err;
    {
        // The run lives in its own block so it is destroyed before the file is rewound, and
        // anything it writes as it ends is read back too.
        ConversionRun run(ConversionRun::Mode::Batch, settings, console);
        run.ConvertFile(path);
        result.failed = run.Failed();
    }
    std::rewind(err);
    char buffer[512];
    // fgets takes at most 511 characters at a time; appending each piece keeps longer lines whole.
    while (std::fgets(buffer, sizeof buffer, err) != nullptr)
        result.said += buffer;
    std::fclose(err);
    // The PNG is read whether or not the run failed.
    result.png = ReadFile(platform::ChangeFileExt(path, ".png"));
    return result;
}
