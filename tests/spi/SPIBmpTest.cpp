// The plug-in bitmap: which reader goes first, what the plug-ins are given (the small-data
// buffer, the retry without a 128-byte header), the progress notifications, failures in a
// progress handler, and the DIB handler's rebuilding of what a plug-in hands back, which
// it refuses when the blocks do not hold what the header says.
#include "SpiTestSupport.h"
#include "TestBmp.h"

#include "image/GraphicRegistry.h"
#include "platform/Library.h"
#include "platform/LocalMemory.h"
#include "spi/SPIBmp.h"
#include "spiplugins/RecorderPlugin.h"

#include <gtest/gtest.h>

#include <climits>
#include <numeric>

namespace {

TColor Rgb(uint32_t rrggbb) {
    return RGB(rrggbb >> 16, (rrggbb >> 8) & 255, rrggbb & 255);
}

// Reads back the calls the recording plug-in saw.
class Recorder {
public:
    explicit Recorder(TSPI* spi)
        : FCount(Proc<RecorderCountFunc>(spi, "RecorderCount")),
          FCall(Proc<RecorderCallFunc>(spi, "RecorderCall")),
          FReset(Proc<RecorderResetFunc>(spi, "RecorderReset")) {
        FReset();
    }
    std::vector<RecorderCallRecord> Calls() const {
        std::vector<RecorderCallRecord> calls;
        for (int32_t i = 0; i < FCount(); ++i)
            calls.push_back(*FCall(i));
        FReset();
        return calls;
    }

private:
    template <class F> static F Proc(TSPI* spi, const char* name) {
        auto proc = reinterpret_cast<F>(platform::GetProcAddress(spi->Handle(), name));
        if (proc == nullptr) throw std::runtime_error(name);
        return proc;
    }
    RecorderCountFunc FCount;
    RecorderCallFunc FCall;
    RecorderResetFunc FReset;
};

class SPIBmp : public SpiTest {
protected:
    void SetUp() override {
        SpiTest::SetUp();
        InitializeSPIBmp();
        spis = std::make_unique<TSPIs>(nullptr);
    }
    void TearDown() override {
        spis.reset();
        FinalizeSPIBmp();
        SpiTest::TearDown();
    }
    TInSPI* Add(const std::string& plugin) {
        spis->Add(CreateSPI(TestPlugin(plugin)));
        return static_cast<TInSPI*>(spis->Items(spis->Count() - 1));
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir + "/" + name;
        WriteFile(path, bytes);
        return path;
    }
    static void Fill(TMemoryStream& stream, const std::vector<uint8_t>& bytes) {
        stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        stream.SetPosition(0);
    }

    std::unique_ptr<TSPIs> spis;
};

std::vector<uint8_t> SmallBmp() {
    return MakeBmp({.width = 2,
                    .height = 2,
                    .bitCount = 24,
                    .pixels = PadRows({{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}})});
}

// A 24-bit tiny picture of 2 x 2 pixels.
TinySpec Tiny24(uint16_t steps = 0) {
    return {.width = 2,
            .height = 2,
            .bitCount = 24,
            .steps = steps,
            .pixels = PadRows({{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}})};
}

// The CRC of a MacBinary II header's first 124 bytes, worked out bit by bit here as the
// format describes it (CCITT polynomial, from 0, top bit first).
uint16_t MacBinaryCrc(const std::vector<uint8_t>& header) {
    uint16_t crc = 0;
    for (size_t i = 0; i < 124; ++i)
        for (int bit = 7; bit >= 0; --bit) {
            const bool top = ((crc >> 15) ^ (header[i] >> bit)) & 1;
            crc = static_cast<uint16_t>((crc << 1) ^ (top ? 0x1021 : 0));
        }
    return crc;
}

// A MacBinary header of 128 bytes for a file named "picture" of type and creator "????":
// version 129 (II) carries its CRC, version 0 (the first) is zero from byte 99 on.
std::vector<uint8_t> MacBinaryHeader(uint8_t version = 129) {
    std::vector<uint8_t> h(128, 0);
    const std::string name = "picture";
    h[1] = static_cast<uint8_t>(name.size());
    std::copy(name.begin(), name.end(), h.begin() + 2);
    std::fill(h.begin() + 65, h.begin() + 73, '?');
    h[86] = 200;  // the data fork's length
    h[95] = 0xB5; // a modification date
    if (version != 0) {
        h[122] = h[123] = version;
        const uint16_t crc = MacBinaryCrc(h);
        h[124] = static_cast<uint8_t>(crc >> 8);
        h[125] = static_cast<uint8_t>(crc);
    }
    return h;
}

void ExpectUnknownFormat(const std::function<void()>& load) {
    try {
        load();
        ADD_FAILURE() << "no exception";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), "認識できない画像形式です");
    }
}

TEST_F(SPIBmp, TheBmpReaderGoesFirstForBmpNamesAndNamelessData) {
    Recorder recorder(Add("recorder"));
    struct Case {
        const char* name;
        bool pluginsFirst;
    } cases[] = {
        {"a.bmp", false}, {"a.BmP", false}, {"noext", false}, {"a.ref", true}, {"a.gif", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.name, SmallBmp());
        TSPIBitmap bitmap;
        bitmap.LoadFromFile(path);
        EXPECT_EQ(bitmap.GetWidth(), 2);
        const auto calls = recorder.Calls();
        EXPECT_EQ(!calls.empty(), c.pluginsFirst);
        if (!calls.empty()) {
            EXPECT_STREQ(calls[0].fileName, path.c_str());
        }
    }
    TMemoryStream stream;
    Fill(stream, SmallBmp());
    TSPIBitmap bitmap;
    bitmap.LoadFromStream(stream);
    EXPECT_TRUE(recorder.Calls().empty());
    bitmap.LoadFromStreamWithName(stream, "named.ref");
    const auto calls = recorder.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_STREQ(calls[0].fileName, "named.ref");
    EXPECT_EQ(bitmap.GetWidth(), 2);
}

TEST_F(SPIBmp, ShortDataComesInAZeroFilledBufferAndLongDataIsRetriedWithoutItsHeader) {
    TInSPI* spi = Add("recorder");
    Recorder recorder(spi);
    struct Case {
        int size;
        bool retry;
        bool macBinary;           // the data starts with a MacBinary header
        std::vector<int> lengths; // one attempt per length
    } cases[] = {
        {100, true, false, {100}},        {128, true, true, {128}},    {129, true, true, {129, 1}},
        {3000, true, true, {3000, 2872}}, {3000, false, true, {3000}}, {3000, true, false, {3000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << (c.macBinary ? " MacBinary" : ""));
        std::vector<uint8_t> data(static_cast<size_t>(c.size));
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 7 + 1);
        if (c.macBinary) {
            const std::vector<uint8_t> header = MacBinaryHeader();
            std::copy(header.begin(), header.end(), data.begin());
        }
        TMemoryStream stream;
        Fill(stream, data);
        TSPIBitmap bitmap;
        bitmap.SkipHeaderRetry = c.retry;
        ExpectUnknownFormat([&] { bitmap.LoadFromStream(stream); });

        const auto calls = recorder.Calls();
        ASSERT_EQ(calls.size(), 3 * c.lengths.size());
        for (size_t a = 0; a < c.lengths.size(); ++a) {
            const int length = c.lengths[a];
            const size_t offset = static_cast<size_t>(c.size - length);
            EXPECT_STREQ(calls[3 * a].function, "IsSupported");
            EXPECT_STREQ(calls[3 * a + 1].function, "GetPictureInfo");
            EXPECT_STREQ(calls[3 * a + 2].function, "GetPicture");
            for (size_t k = 0; k < 3; ++k) {
                const RecorderCallRecord& call = calls[3 * a + k];
                if (k > 0) {
                    EXPECT_EQ(call.length, length);
                }
                const size_t shown = std::min<size_t>(static_cast<size_t>(length), 2048);
                EXPECT_TRUE(std::equal(call.head, call.head + shown, data.begin() + offset));
                EXPECT_TRUE(std::all_of(call.head + shown, call.head + 2048,
                                        [](uint8_t b) { return b == 0; }));
            }
        }
    }
}

TEST_F(SPIBmp, OnlyAPlausibleMacBinaryHeaderIsSkipped) {
    // A tiny picture behind 128 bytes: read only when those bytes can be a MacBinary
    // header. Anything else (a cut file that happens to hold another picture there) is no
    // picture at all, or /d would delete the file for a picture that is not its own.
    Add("tiny");
    auto with = [](size_t at, uint8_t value, std::vector<uint8_t> header = MacBinaryHeader()) {
        header[at] = value;
        return header;
    };
    auto withCrcOf = [](std::vector<uint8_t> header) { // version II again, CRC made right
        const uint16_t crc = MacBinaryCrc(header);
        header[124] = static_cast<uint8_t>(crc >> 8);
        header[125] = static_cast<uint8_t>(crc);
        return header;
    };
    std::vector<uint8_t> cutJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0};
    cutJpeg.resize(128, 0x55);
    struct Case {
        const char* what;
        std::vector<uint8_t> header;
        bool read;
    } cases[] = {
        {"MacBinary II", MacBinaryHeader(129), true},
        {"MacBinary III", MacBinaryHeader(130), true},
        {"MacBinary I", MacBinaryHeader(0), true},
        {"a name of 63 bytes", withCrcOf(with(1, 63)), true},
        {"a cut JPEG", cutJpeg, false},
        {"a wrong CRC", with(125, MacBinaryHeader()[125] ^ 1), false},
        {"no name", withCrcOf(with(1, 0)), false},
        {"a name of 64 bytes", withCrcOf(with(1, 64)), false},
        {"a first byte that is not 0", withCrcOf(with(0, 1)), false},
        {"byte 74 not 0", withCrcOf(with(74, 1)), false},
        {"byte 82 not 0", withCrcOf(with(82, 1)), false},
        {"a first version's header with data past byte 99", with(110, 1, MacBinaryHeader(0)),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> file = c.header;
        const std::vector<uint8_t> tiny = MakeTiny(Tiny24());
        file.insert(file.end(), tiny.begin(), tiny.end());
        const std::string path = Write("x.tiny", file);
        TSPIBitmap bitmap;
        if (c.read) {
            bitmap.LoadFromFile(path);
            EXPECT_EQ(bitmap.GetWidth(), 2);
        } else {
            ExpectUnknownFormat([&] { bitmap.LoadFromFile(path); });
        }
    }
}

TEST_F(SPIBmp, OnlyTheChosenPluginIsAskedAndWithoutACollectionOnlyTheBmpReader) {
    TInSPI* recorderSpi = Add("recorder");
    Recorder recorder(recorderSpi);
    Add("tiny");
    const std::string tinyFile = Write("x.tiny", MakeTiny(Tiny24()));

    TSPIBitmap chosen;
    chosen.InSPI = recorderSpi;
    ExpectUnknownFormat([&] { chosen.LoadFromFile(tinyFile); });
    EXPECT_EQ(recorder.Calls().size(), 3u); // one attempt, to the recorder alone

    TSPIBitmap any;
    any.LoadFromFile(tinyFile);
    EXPECT_EQ(any.GetWidth(), 2);

    spis.reset();
    ASSERT_EQ(GlobalSPIs(), nullptr);
    TSPIBitmap alone;
    ExpectUnknownFormat([&] { alone.LoadFromFile(tinyFile); });
    alone.LoadFromFile(Write("bmp.tiny", SmallBmp()));
    EXPECT_EQ(alone.GetWidth(), 2);
}

TEST_F(SPIBmp, TheBmpReadersOwnReasonIsKeptWhenTheFileIsNamedBmpOrNoPluginTookIt) {
    Add("tiny");
    // 20000 x 20000 pixels of 24 bits (1.2 GB) from a file of a few bytes.
    const auto bomb = MakeBmp({.width = 20000, .height = 20000});
    const std::string bombReason = "the picture's size (20000x20000) is far more than its " +
                                   std::to_string(bomb.size()) + " bytes of data can fill";
    const char* planes = "the BMP header gives 2 colour planes instead of 1";
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string reason; // empty: none, as nothing says more than that it is unread
        const char* maxPixels = nullptr;
        const char* message = "認識できない画像形式です";
    } cases[] = {
        {"bomb.bmp", bomb, bombReason},
        {"bomb.BMP", bomb, bombReason},
        {"bomb.xyz", bomb, bombReason},
        {"bomb", bomb, bombReason},
        {"capped.bmp", MakeBmp({.width = 11, .height = 10, .pixels = std::vector<uint8_t>(360)}),
         "the picture's 11x10 pixels are more than PELLORIA_MAX_PIXELS (109) allows", "109"},
        {"cut.bmp", {'B', 'M', 1, 2, 3, 4}, "the BMP file ends within its headers (6 bytes)"},
        {"depth.bmp", MakeBmp({.width = 1, .height = 1, .bitCount = 7}),
         "the BMP header gives 7 bits per pixel (1, 4, 8, 16, 24 or 32 are read)"},
        {"unclaimed.tiny", MakeBmp({.planes = 2}), planes},
        // Not a BMP at all: the reader's refusal says nothing of it.
        {"text.bmp", {'h', 'e', 'l', 'l', 'o'}, ""},
        {"text.xyz", {'h', 'e', 'l', 'l', 'o'}, ""},
        // A plug-in's picture that the reader refuses is not a BMP of the user's.
        {"odd.tiny", MakeTiny({.width = 1, .height = 1, .bitCount = 7, .pixels = {0, 0, 0, 0}}),
         "tiny.spi handed back a picture that cannot be read: the BMP header gives 7 bits per "
         "pixel (1, 4, 8, 16, 24 or 32 are read)",
         nullptr, "ビットマップイメージが不正です"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnvironment cap("PELLORIA_MAX_PIXELS", c.maxPixels);
        const std::string path = Write(c.name, c.bytes);
        TSPIBitmap bitmap;
        try {
            bitmap.LoadFromFile(path);
            ADD_FAILURE() << "no exception";
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(e.Message(), c.message);
            EXPECT_EQ(e.Reason(), c.reason);
        }
    }

    // A BMP that the reader refuses and that a plug-in (the recorder, which takes any file
    // and reads none) takes and fails: the reader's reason for a BMP name, the plug-in's
    // for any other.
    spis.reset();
    spis = std::make_unique<TSPIs>(nullptr);
    Add("recorder");
    const char* recorderFailed =
        "recorder.spi could not read it: a variant of the format it does not read (error 2)";
    const struct {
        const char* name;
        const char* reason;
    } claimed[] = {
        {"claimed.bmp", planes}, {"claimed.tiny", recorderFailed}, {"claimed", recorderFailed}};
    for (const auto& c : claimed) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.name, MakeBmp({.planes = 2}));
        TSPIBitmap bitmap;
        try {
            bitmap.LoadFromFile(path);
            ADD_FAILURE() << "no exception";
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(e.Reason(), c.reason);
        }
    }
}

TEST_F(SPIBmp, EveryPluginTriedSendsStartAndEndAndRunningValuesComeWhileDecoding) {
    Add("recorder");
    Add("tiny");
    // The recorder matches the extension and goes first; it refuses, then tiny decodes.
    const std::string path = Write("x.ref", MakeTiny(Tiny24(4)));
    TSPIBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetWidth(3);
    bitmap.SetHeight(5);
    ProgressLog log;
    log.Attach(bitmap);
    bitmap.LoadFromFile(path);

    const TRect old{0, 0, 3, 5}; // the bitmap's size when the load began
    using S = TProgressStage;
    const std::vector<ProgressEvent> expected = {
        {S::psStarting, 0, false, old}, {S::psEnding, 100, true, old},
        {S::psStarting, 0, false, old}, {S::psRunning, 1, false, old},
        {S::psRunning, 26, false, old}, {S::psRunning, 50, false, old},
        {S::psRunning, 75, false, old}, {S::psRunning, 99, false, old},
        {S::psEnding, 100, true, old},
    };
    EXPECT_EQ(log.events, expected);
    EXPECT_EQ(bitmap.GetWidth(), 2);
}

TEST_F(SPIBmp, EAbortInAProgressHandlerStopsThatPlugin) {
    Add("tiny");
    TSPIBitmap bitmap;
    ProgressLog log;
    log.Attach(bitmap);
    log.react = [](const ProgressEvent& e) {
        if (e.percent == 50) throw EAbort();
    };
    ExpectUnknownFormat([&] { bitmap.LoadFromFile(Write("x.tiny", MakeTiny(Tiny24(4)))); });
    EXPECT_EQ(log.Percents(), (std::vector<int>{0, 1, 26, 50, 100}));
}

TEST_F(SPIBmp, AnyOtherFailureInAProgressHandlerReachesTheCallerOnceThePluginReturned) {
    Add("tiny");
    Add("recorder"); // would be next; the failure ends the load instead
    TSPIBitmap bitmap;
    ProgressLog log;
    log.Attach(bitmap);
    log.react = [](const ProgressEvent& e) {
        if (e.percent == 26) throw EConvertError("handler failed");
    };
    try {
        bitmap.LoadFromFile(Write("x.tiny", MakeTiny(Tiny24(4))));
        ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "handler failed");
    }
    // The plug-in was asked to stop (no 50, 75, 99) and the ending notification still came.
    EXPECT_EQ(log.Percents(), (std::vector<int>{0, 1, 26, 100}));
    EXPECT_TRUE(bitmap.GetEmpty());
}

// The colour of pixel (x, y) of a tiny picture as stored.
TColor TinyPixel(const TinySpec& layout, int32_t x, int32_t y) {
    const int32_t height = layout.height < 0 ? -layout.height : layout.height;
    const int64_t rowSize = DibRowBytes(layout.width, layout.bitCount);
    const int32_t storedRow = layout.height < 0 ? y : height - 1 - y;
    const uint8_t* row = layout.pixels.data() + storedRow * rowSize;
    if (layout.bitCount == 24) return RGB(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    const int perByte = 8 / layout.bitCount;
    const int shift = 8 - layout.bitCount * (1 + x % perByte);
    const int index = (row[x / perByte] >> shift) & ((1 << layout.bitCount) - 1);
    return Rgb(layout.colors.at(static_cast<size_t>(index)));
}

std::vector<uint32_t> Ramp(int count) {
    std::vector<uint32_t> colors(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        colors[static_cast<size_t>(i)] = static_cast<uint32_t>((i * 0x3B1F47) & 0xFFFFFF);
    return colors;
}

TEST_F(SPIBmp, TheDIBIsRebuiltWithTheColourTableItsBitCountImplies) {
    TInSPI* tiny = Add("tiny");
    const std::vector<uint8_t> rows8 = PadRows({{0, 7, 255}, {128, 3, 1}});
    struct Case {
        const char* name;
        TinySpec layout;
        TPixelFormat format;
    } cases[] = {
        // Colours-used 0 at 8 bits: 256 entries, a 1064-byte header part.
        {"8-bit, 256 implied",
         {.width = 3, .height = 2, .colors = Ramp(256), .pixels = rows8},
         TPixelFormat::pf8bit},
        {"8-bit, 2 used",
         {.width = 3,
          .height = 2,
          .colorsUsed = 2,
          .colors = Ramp(2),
          .pixels = PadRows({{0, 1, 1}, {1, 0, 0}})},
         TPixelFormat::pf8bit},
        {"8-bit, top-down",
         {.width = 3, .height = -2, .colors = Ramp(256), .pixels = rows8},
         TPixelFormat::pf8bit},
        // 24 bits: no colour table, a 40-byte header part.
        {"24-bit",
         {.width = 3,
          .height = 2,
          .bitCount = 24,
          .pixels = PadRows({{1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2, 1}})},
         TPixelFormat::pf24bit},
        {"1-bit, 2 implied",
         {.width = 9,
          .height = 2,
          .bitCount = 1,
          .colors = Ramp(2),
          .pixels = PadRows({{0xA5, 0x80}, {0x3C, 0x00}})},
         TPixelFormat::pf1bit},
        {"4-bit, 16 implied",
         {.width = 3,
          .height = 2,
          .bitCount = 4,
          .colors = Ramp(16),
          .pixels = PadRows({{0x1F, 0xE0}, {0x23, 0x40}})},
         TPixelFormat::pf4bit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSPIBitmap bitmap;
        bitmap.InSPI = tiny;
        bitmap.LoadFromFile(Write("x.tiny", MakeTiny(c.layout)));
        EXPECT_EQ(bitmap.GetPixelFormat(), c.format);
        ASSERT_EQ(bitmap.GetWidth(), c.layout.width);
        ASSERT_EQ(bitmap.GetHeight(), std::abs(c.layout.height));
        for (int32_t y = 0; y < bitmap.GetHeight(); ++y)
            for (int32_t x = 0; x < bitmap.GetWidth(); ++x)
                EXPECT_EQ(bitmap.GetPixelColor(x, y), TinyPixel(c.layout, x, y)) << x << "," << y;
    }
}

TEST_F(SPIBmp, AFourBitPictureTakesThePaletteOfItsColourTable) {
    const long palettesBefore = platform::LivePaletteCount();
    {
        Add("tiny");
        const TinySpec layout{.width = 5,
                              .height = 1,
                              .bitCount = 4,
                              .colorsUsed = 5,
                              .colors = {0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0xFEDCBA},
                              .pixels = PadRows({{0x01, 0x23, 0x40}})};
        TSPIBitmap bitmap;
        bitmap.LoadFromFile(Write("x.tiny", MakeTiny(layout)));
        ASSERT_EQ(bitmap.GetPixelFormat(), TPixelFormat::pf4bit);
        platform::PALETTEENTRY entries[16];
        ASSERT_EQ(platform::GetPaletteEntries(bitmap.GetPalette(), 0, 16, entries), 5u);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(RGB(entries[i].peRed, entries[i].peGreen, entries[i].peBlue),
                      Rgb(layout.colors[static_cast<size_t>(i)]));
        for (int32_t x = 0; x < 5; ++x)
            EXPECT_EQ(bitmap.GetPixelColor(x, 0), TinyPixel(layout, x, 0));
    }
    EXPECT_EQ(platform::LivePaletteCount(), palettesBefore); // the one made here was deleted
}

TEST_F(SPIBmp, BlocksSmallerThanTheHeaderClaimsAreRefusedAndTheNextPluginTried) {
    Add("tiny");
    TInSPI* shortBlocks = Add("tinyshort"); // matches last, so it is tried first
    struct Case {
        const char* name;
        TinySpec layout;
    } cases[] = {
        {"info block one byte short",
         {.width = 3,
          .height = 2,
          .colors = Ramp(256),
          .pixels = PadRows({{1, 2, 3}, {4, 5, 6}}),
          .cutInfo = 1}},
        {"info block without the header",
         {.width = 3,
          .height = 2,
          .bitCount = 24,
          .pixels = PadRows({{1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}}),
          .cutInfo = 1}},
        {"bits block one byte short",
         {.width = 3,
          .height = 2,
          .bitCount = 24,
          .pixels = PadRows({{1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}}),
          .cutBits = 1}},
        {"empty bits block",
         {.width = 1, .height = 1, .bitCount = 24, .pixels = {1, 2, 3, 0}, .cutBits = 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("x.tiny", MakeTiny(c.layout));
        TSPIBitmap bitmap;
        ProgressLog log;
        log.Attach(bitmap);
        bitmap.LoadFromFile(path);
        EXPECT_EQ(bitmap.GetWidth(), c.layout.width);
        EXPECT_EQ(log.Percents(), (std::vector<int>{0, 100, 0, 100})); // two plug-ins tried

        TSPIBitmap onlyShort;
        onlyShort.InSPI = shortBlocks;
        ExpectUnknownFormat([&] { onlyShort.LoadFromFile(path); });
    }
}

TEST_F(SPIBmp, HandlesThatAreNoLiveBlocksAreRefusedAndEveryBlockIsFreedOnce) {
    TInSPI* rogue = Add("rogue");
    struct Case {
        char mode;
        const char* name;
        bool loads;
    } cases[] = {
        {'o', "one block as both handles", false},
        {'m', "malloc pointers", false},
        {'s', "static arrays", false},
        {'i', "a pointer into the info block", false},
        {'f', "a block the plug-in freed", false},
        {'t', "an information text that is no block", true},
        {'g', "sound blocks", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t blocksBefore = platform::LiveLocalBlockCount();
        const std::string path = Write("x.rogue", {'R', 'O', 'G', 'U', 'E', uint8_t(c.mode)});
        TSPIBitmap bitmap;
        bitmap.InSPI = rogue;
        if (c.loads) {
            bitmap.LoadFromFile(path);
            EXPECT_EQ(bitmap.GetPixelColor(0, 0), clWhite);
        } else {
            ExpectUnknownFormat([&] { bitmap.LoadFromFile(path); });
        }
        EXPECT_EQ(platform::LiveLocalBlockCount(), blocksBefore);
    }
}

// A file a plug-in took but gave no picture of fails with that plug-in's reason, unless
// its name is the BMP reader's and that reader says why it refused it.
TEST_F(SPIBmp, APluginThatTookTheFileButGaveNoPictureSaysWhy) {
    TInSPI* tiny = Add("tiny");
    TInSPI* rogue = Add("rogue");
    std::vector<uint8_t> broken = MakeTiny({.width = 1, .height = 1, .colors = Ramp(4)});
    broken.erase(broken.end() - 4, broken.end()); // the colour table runs past the data
    const std::vector<uint8_t> tooSmall = MakeTiny(
        {.width = 1, .height = 1, .colorsUsed = 300, .colors = Ramp(2), .pixels = {0, 0, 0, 0}});
    struct Case {
        const char* name;
        TInSPI* spi;
        std::string file;
        std::vector<uint8_t> data;
        std::string reason;
    } cases[] = {
        {"an error code", tiny, "x.tiny", broken,
         "tiny.spi could not read it: the data is broken (error 3)"},
        {"a header the blocks do not hold", tiny, "x.tiny", tooSmall,
         "tiny.spi handed back a picture that cannot be read: an impossible size, or blocks "
         "smaller than its header says"},
        {"one block as both handles",
         rogue,
         "x.rogue",
         {'R', 'O', 'G', 'U', 'E', 'o'},
         "rogue.spi handed back one block as both header and pixels"},
        {"malloc pointers",
         rogue,
         "x.rogue",
         {'R', 'O', 'G', 'U', 'E', 'm'},
         "rogue.spi handed back handles that are not blocks of this program"},
        // The BMP reader has nothing to say of data without its signature.
        {"a BMP name", tiny, "x.bmp", broken,
         "tiny.spi could not read it: the data is broken (error 3)"},
        // A picture without a pixel is refused where the DIB is checked, not when the PNG
        // that cannot hold it is written.
        {"no column", tiny, "x.tiny",
         MakeTiny({.width = 0, .height = 3, .bitCount = 24, .pixels = std::vector<uint8_t>(12)}),
         "tiny.spi handed back a picture that cannot be read: its size is 0x3 pixels: no pixel "
         "to convert"},
        {"no row", tiny, "x.tiny", MakeTiny({.width = 2, .height = 0, .colors = Ramp(256)}),
         "tiny.spi handed back a picture that cannot be read: its size is 2x0 pixels: no pixel "
         "to convert"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSPIBitmap bitmap;
        bitmap.InSPI = c.spi;
        try {
            bitmap.LoadFromFile(Write(c.file, c.data));
            ADD_FAILURE() << "no exception";
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(e.Message(), "認識できない画像形式です");
            EXPECT_EQ(e.Reason(), c.reason);
        }
    }
}

TEST_F(SPIBmp, SizesThatAreNegativeOrOverflowAreRefused) {
    TInSPI* tiny = Add("tiny");
    struct Case {
        const char* name;
        TinySpec layout;
    } cases[] = {
        {"negative width",
         {.width = -4, .height = 1, .bitCount = 24, .pixels = std::vector<uint8_t>(64)}},
        {"row size overflows",
         {.width = INT32_MAX, .height = 1, .bitCount = 32, .pixels = std::vector<uint8_t>(64)}},
        {"image size overflows",
         {.width = 65536, .height = 65536, .bitCount = 32, .pixels = std::vector<uint8_t>(64)}},
        {"most negative height",
         {.width = 1, .height = INT32_MIN, .bitCount = 24, .pixels = std::vector<uint8_t>(64)}},
        {"colour table overflows",
         {.width = 1,
          .height = 1,
          .colorsUsed = 0x40000000u,
          .colors = Ramp(2),
          .pixels = std::vector<uint8_t>(64)}},
        {"colour table past the block",
         {.width = 1,
          .height = 1,
          .colorsUsed = 300,
          .colors = Ramp(2),
          .pixels = std::vector<uint8_t>(64)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSPIBitmap bitmap;
        bitmap.InSPI = tiny;
        ExpectUnknownFormat([&] { bitmap.LoadFromFile(Write("x.tiny", MakeTiny(c.layout))); });
    }
}

TEST_F(SPIBmp, TheDIBHandlerGetsThePictureInfoAndTheBlockSizes) {
    TInSPI* tiny = Add("tiny");
    TBitmap owner;
    TInSPIAble able(&owner);
    able.InSPI = tiny;
    able.InheritedLoadFromStream = [](TGraphic*, TStream&) { throw EInvalidGraphic("not native"); };
    TPictureInfoRec seen;
    size_t infoSize = 0, bitsSize = 0;
    bool accept = true;
    able.OnLoadDIB = [&](const TSPIDIBBlocks& dib, const TPictureInfoRec& info, bool& done) {
        seen = info;
        infoSize = dib.InfoSize;
        bitsSize = dib.BitsSize;
        done = accept;
    };
    TMemoryStream stream;
    TinySpec layout{.width = 3,
                    .height = 2,
                    .colorsUsed = 2,
                    .colors = Ramp(2),
                    .pixels = std::vector<uint8_t>(8)};
    Fill(stream, MakeTiny(layout));
    able.LoadFromStreamWithName(stream, "x.tiny");
    EXPECT_TRUE(seen.Valid);
    EXPECT_EQ(seen.Left, 3);
    EXPECT_EQ(seen.Top, 4);
    EXPECT_EQ(seen.Width, 3);
    EXPECT_EQ(seen.Height, 2);
    EXPECT_EQ(seen.XDensity, 72);
    EXPECT_EQ(seen.YDensity, 96);
    EXPECT_EQ(seen.ColorDepth, 8);
    EXPECT_EQ(seen.Info, "tiny picture"); // a block without a NUL is read whole
    EXPECT_EQ(infoSize, 48u);
    EXPECT_EQ(bitsSize, 8u);
    EXPECT_TRUE(able.FileName.empty());
    EXPECT_TRUE(able.FileExt.empty());

    accept = false; // a handler that does not store the picture makes the attempt fail
    ExpectUnknownFormat([&] { able.LoadFromStreamWithName(stream, "x.tiny"); });
    EXPECT_TRUE(able.FileName.empty());
}

TEST_F(SPIBmp, TheStreamWithNameEventStaysBoundAndAssignCopiesTheSettings) {
    TSPIBitmap bitmap;
    bool called = false;
    bitmap.SetOnLoadFromStreamWithName([&](TStream&, const std::string&) { called = true; });
    TMemoryStream stream;
    Fill(stream, SmallBmp());
    bitmap.OnLoadFromStreamWithName()(stream, "a.bmp");
    EXPECT_FALSE(called);
    EXPECT_EQ(bitmap.GetWidth(), 2);

    TInSPI* tiny = Add("tiny");
    TSPIBitmap source;
    source.InSPI = tiny;
    source.SkipHeaderRetry = false;
    source.LoadFromStream(stream);
    TSPIBitmap copy;
    copy.Assign(&source);
    EXPECT_EQ(copy.InSPI, tiny);
    EXPECT_FALSE(copy.SkipHeaderRetry);
    EXPECT_EQ(copy.GetWidth(), 2);
}

TEST_F(SPIBmp, AMissingFileCannotBeOpened) {
    TSPIBitmap bitmap;
    EXPECT_THROW(bitmap.LoadFromFile(dir + "/missing.gif"), EFOpenError);
}

TEST_F(SPIBmp, TheUnitRegistersPluginPatternsForTheBitmapClassAndRemovesThemAtTheEnd) {
    EXPECT_EQ(TSPIs::PictureClass(), &TSPIBitmap::ClassInfo);
    Add("tiny");
    EXPECT_EQ(TPicture::FindGraphicClassByExtension("tny"), &TSPIBitmap::ClassInfo);
    EXPECT_EQ(TPicture::FindGraphicClassByExtension(".TINY"), &TSPIBitmap::ClassInfo);
    FinalizeSPIBmp();
    EXPECT_EQ(TPicture::FindGraphicClassByExtension("tiny"), nullptr);
    EXPECT_EQ(TPicture::FindGraphicClassByExtension("bmp"), &TBitmap::ClassInfo);
}

} // namespace
