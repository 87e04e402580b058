// What every one of our format plug-ins must do through its C interface, whatever its
// format: its texts, a signature test that takes its own files and no other plug-in's,
// error codes (and no blocks) for every cut of a file and for damaged bytes, progress
// from nothing to all that can stop the decode, a transparency record written only as far
// as the host says, and the memory rule against forged sizes and PELLORIA_MAX_PIXELS.
#include "PluginTestSupport.h"

#include "TestBmp.h"

#include <tiffio.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

const std::vector<uint8_t> kGif = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01,
                                   0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF,
                                   0xFF, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01,
                                   0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};

struct Format {
    const char* plugin;
    const char* library;
    std::vector<std::string> patterns, names;
    std::vector<uint8_t> sample;
};

class PluginConformance : public ConversionTest {
protected:
    void SetUp() override {
        ConversionTest::SetUp();
        formats = {
            {"ifjpeg.spi",
             "libjpeg-turbo",
             {"*.jpg;*.jpeg;*.jpe;*.jfif"},
             {"JPEG image"},
             SampleJpeg()},
            {"ifwebp.spi", "libwebp", {"*.webp"}, {"WebP image"}, SampleWebp()},
            {"ifheif.spi",
             "libheif",
             {"*.heic;*.heif;*.hif", "*.avif"},
             {"HEIF image", "AVIF image"},
             SampleHeif(false)},
            {"iftiff.spi",
             "libtiff",
             {"*.tif;*.tiff"},
             {"TIFF image"},
             SampleTiff(dir + "/sample.tif")},
        };
    }
    std::vector<Format> formats;
};

TEST_F(PluginConformance, TextsNameTheFormatTheLibraryAndItsVersion) {
    for (const Format& f : formats) {
        SCOPED_TRACE(f.plugin);
        const FormatPlugin plugin(f.plugin);
        EXPECT_EQ(plugin.Info(0), "00IN");
        const std::string description = plugin.Info(1);
        EXPECT_NE(description.find(std::string("over ") + f.library + " "), std::string::npos)
            << description;
        // It ends in the version: digits and dots, starting with a digit.
        const std::string version = description.substr(description.rfind(' ') + 1);
        EXPECT_TRUE(!version.empty() && std::isdigit(static_cast<unsigned char>(version[0])) &&
                    version.find_first_not_of("0123456789.") == std::string::npos)
            << description;
        for (size_t i = 0; i < f.patterns.size(); ++i) {
            EXPECT_EQ(plugin.Info(static_cast<int32_t>(2 + 2 * i)), f.patterns[i]);
            EXPECT_EQ(plugin.Info(static_cast<int32_t>(3 + 2 * i)), f.names[i]);
        }
        EXPECT_EQ(plugin.Info(static_cast<int32_t>(2 + 2 * f.patterns.size())), "");
        EXPECT_EQ(plugin.Info(-1), "");
        EXPECT_TRUE(plugin.Has("GetPictureEx"));
    }
}

TEST_F(PluginConformance, EachSignatureTestTakesItsOwnFilesAndNoOther) {
    std::vector<Format> all = formats;
    all.push_back({"ifgif.spi", "giflib", {}, {}, kGif});
    std::vector<std::pair<std::string, std::vector<uint8_t>>> samples;
    for (const Format& f : all)
        samples.emplace_back(f.plugin, f.sample);
    samples.emplace_back("AVIF", SampleHeif(true));
    samples.emplace_back("nothing", std::vector<uint8_t>(64, 0));
    samples.emplace_back("BMP", std::vector<uint8_t>{'B', 'M', 0x3A, 0, 0, 0, 0, 0});
    for (const Format& f : all) {
        const FormatPlugin plugin(f.plugin);
        for (const auto& [name, bytes] : samples) {
            const bool own = name == f.plugin || (name == "AVIF" && f.plugin == formats[2].plugin);
            EXPECT_EQ(plugin.IsSupported(bytes), own) << f.plugin << " given " << name;
        }
    }
}

TEST_F(PluginConformance, PictureInfoDescribesThePictureDelivered) {
    for (const Format& f : formats) {
        SCOPED_TRACE(f.plugin);
        const FormatPlugin plugin(f.plugin);
        PictureInfo info{};
        ASSERT_EQ(plugin.GetPictureInfo(f.sample, info), SPI_ALL_RIGHT);
        const auto decoded = plugin.Decode(f.sample);
        ASSERT_EQ(decoded.code, SPI_ALL_RIGHT);
        EXPECT_EQ(info.width, decoded.picture.width);
        EXPECT_EQ(info.height, decoded.picture.height);
        EXPECT_EQ(info.colorDepth, decoded.bits);
        const HLOCAL text = info.hInfo; // a packed member is read by value
        EXPECT_EQ(text, nullptr);

        // Only memory images are read.
        EXPECT_EQ(plugin.GetPictureInfo(f.sample, info, SPI_INPUT_FILE), SPI_NO_FUNCTION);
    }
}

TEST_F(PluginConformance, EveryCutOfAFileAndDamagedBytesEndInAnErrorCode) {
    for (const Format& f : formats) {
        SCOPED_TRACE(f.plugin);
        const FormatPlugin plugin(f.plugin);
        const size_t size = f.sample.size();
        // Every cut of a small file, a few hundred spread over a larger one. A JPEG may
        // lose its end marker: its picture is whole before it.
        const size_t step = std::max<size_t>(1, size / 400);
        for (size_t length = 0; length < size; length += step) {
            const std::vector<uint8_t> cut(f.sample.begin(),
                                           f.sample.begin() + static_cast<long>(length));
            const auto decoded = plugin.Decode(cut);
            if (decoded.code == SPI_ALL_RIGHT) {
                EXPECT_GE(length, size - 2) << "a picture from " << length << " of " << size;
            } else {
                EXPECT_TRUE(decoded.code == SPI_NOT_SUPPORT || decoded.code == SPI_OUT_OF_ORDER)
                    << decoded.code << " from " << length << " of " << size;
            }
        }
        // Damaged bytes anywhere: whatever comes back is an error code without blocks or a
        // whole picture (the sanitizers watch every read).
        for (size_t i = 0; i < 160; ++i) {
            std::vector<uint8_t> damaged = f.sample;
            const size_t at = (i * 7919) % size;
            damaged[at] = static_cast<uint8_t>(damaged[at] ^ (i % 2 ? 0xFF : 0x10 << (i % 4)));
            const auto decoded = plugin.Decode(damaged);
            EXPECT_GE(decoded.code, SPI_ALL_RIGHT) << "at " << at;
            EXPECT_LE(decoded.code, SPI_OTHER_ERROR) << "at " << at;
        }
    }
}

TEST_F(PluginConformance, ProgressRunsFromNothingToAllAndStopsTheDecodeWhenAsked) {
    for (const Format& f : formats) {
        SCOPED_TRACE(f.plugin);
        const FormatPlugin plugin(f.plugin);
        ProgressRecord progress;
        ASSERT_EQ(
            plugin.Decode(f.sample, ProgressRecord::Callback, reinterpret_cast<intptr_t>(&progress))
                .code,
            SPI_ALL_RIGHT);
        ASSERT_GE(progress.calls.size(), 2u);
        const int32_t total = progress.calls.front().second;
        EXPECT_EQ(progress.calls.front().first, 0);
        EXPECT_EQ(progress.calls.back(), std::make_pair(total, total));
        EXPECT_LE(progress.calls.size(), 102u);
        for (size_t i = 1; i < progress.calls.size(); ++i) {
            EXPECT_GT(progress.calls[i].first, progress.calls[i - 1].first);
            EXPECT_EQ(progress.calls[i].second, total);
        }
        for (size_t stopAt : {size_t{1}, size_t{2}}) {
            ProgressRecord stopping;
            stopping.stopAt = stopAt;
            EXPECT_EQ(plugin
                          .Decode(f.sample, ProgressRecord::Callback,
                                  reinterpret_cast<intptr_t>(&stopping))
                          .code,
                      SPI_ABORT);
            EXPECT_EQ(stopping.calls.size(), stopAt);
        }
    }
}

TEST_F(PluginConformance, TheTransparencyRecordIsWrittenOnlyAsFarAsTheHostSays) {
    for (const Format& f : formats) {
        SCOPED_TRACE(f.plugin);
        const FormatPlugin plugin(f.plugin);
        for (uint32_t size : {0u, 4u, 7u}) {
            SPI_TRANSPARENCY record;
            std::memset(&record, 0xAB, sizeof record);
            record.size = size;
            ASSERT_EQ(plugin.DecodeWithRecord(f.sample, record), SPI_ALL_RIGHT);
            const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
            for (size_t i = std::max<size_t>(size, 4); i < sizeof record; ++i)
                ASSERT_EQ(bytes[i], 0xAB) << "byte " << i << " of a " << size << "-byte record";
        }
        SPI_TRANSPARENCY record{};
        record.size = 8;
        record.count = 77;
        ASSERT_EQ(plugin.DecodeWithRecord(f.sample, record), SPI_ALL_RIGHT);
        EXPECT_EQ(record.kind, SPI_TRANSPARENCY_NONE);
        EXPECT_EQ(record.count, 77u);
    }
}

// Sizes forged into a small file's header: each claims a picture of gigabytes (or of
// `side` × `side`).
std::vector<uint8_t> ForgeJpeg(std::vector<uint8_t> file, uint16_t side = 0xFDFD) {
    for (size_t i = 2; i + 9 < file.size(); ++i)
        if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC2)) {
            file[i + 5] = file[i + 7] = static_cast<uint8_t>(side >> 8); // height and width
            file[i + 6] = file[i + 8] = static_cast<uint8_t>(side);
            return file;
        }
    ADD_FAILURE() << "no frame header";
    return file;
}

std::vector<uint8_t> ForgeWebp(std::vector<uint8_t> file) {
    // A lossy frame's header: 14-bit width and height after the start code.
    const std::vector<uint8_t> start = {0x9D, 0x01, 0x2A};
    auto at = std::search(file.begin(), file.end(), start.begin(), start.end());
    if (at == file.end() || file.end() - at < 7) {
        ADD_FAILURE() << "no frame header";
        return file;
    }
    at[3] = 0xFF, at[4] = 0x3F, at[5] = 0xFF, at[6] = 0x3F; // 16383 x 16383
    return file;
}

std::vector<uint8_t> ForgeHeif(std::vector<uint8_t> file, uint32_t side = 30000) {
    // Every image spatial extents property: version/flags, then 32-bit width and height.
    const std::vector<uint8_t> ispe = {'i', 's', 'p', 'e'};
    int found = 0;
    for (auto at = file.begin();
         (at = std::search(at, file.end(), ispe.begin(), ispe.end())) != file.end(); ++at) {
        if (file.end() - at < 16) break;
        for (int i = 8; i < 16; i += 4)
            for (int k = 0; k < 4; ++k)
                at[i + k] = static_cast<uint8_t>(side >> (24 - 8 * k));
        ++found;
    }
    EXPECT_GT(found, 0);
    return file;
}

std::vector<uint8_t> ForgeTiff(std::vector<uint8_t> file, uint16_t side = 60000) {
    // The little-endian first directory's width and length entries, SHORT or LONG.
    const auto get = [&](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = v << 8 | file[at + static_cast<size_t>(i)];
        return v;
    };
    const size_t directory = get(4, 4);
    int found = 0;
    for (uint32_t i = 0; i < get(directory, 2); ++i) {
        const size_t entry = directory + 2 + 12 * i;
        const uint32_t tag = get(entry, 2);
        if (tag == TIFFTAG_IMAGEWIDTH || tag == TIFFTAG_IMAGELENGTH) {
            file[entry + 8] = static_cast<uint8_t>(side), file[entry + 9] = side >> 8;
            if (get(entry + 2, 2) == TIFF_LONG) file[entry + 10] = file[entry + 11] = 0;
            ++found;
        }
    }
    EXPECT_EQ(found, 2);
    return file;
}

TEST_F(PluginConformance, ForgedSizesAndThePixelLimitAreRefusedBeforeAnyPicture) {
    const std::vector<std::vector<uint8_t>> forged = {
        ForgeJpeg(formats[0].sample), ForgeWebp(formats[1].sample), ForgeHeif(formats[2].sample),
        ForgeTiff(formats[3].sample)};
    for (size_t i = 0; i < formats.size(); ++i) {
        SCOPED_TRACE(formats[i].plugin);
        const FormatPlugin plugin(formats[i].plugin);
        PictureInfo info{};
        EXPECT_EQ(plugin.GetPictureInfo(forged[i], info), SPI_NO_MEMORY);
        EXPECT_EQ(plugin.Decode(forged[i]).code, SPI_NO_MEMORY);

        // The samples are 40 x 30: 1200 pixels pass a limit of 1200, not one of 1199.
        setenv("PELLORIA_MAX_PIXELS", "1199", 1);
        EXPECT_EQ(plugin.GetPictureInfo(formats[i].sample, info), SPI_NO_MEMORY);
        EXPECT_EQ(plugin.Decode(formats[i].sample).code, SPI_NO_MEMORY);
        setenv("PELLORIA_MAX_PIXELS", "1200", 1);
        EXPECT_EQ(plugin.Decode(formats[i].sample).code, SPI_ALL_RIGHT);
        unsetenv("PELLORIA_MAX_PIXELS");
    }
}

// ---- Files made long by bytes that decode to nothing ----

void Put32Le(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Comment segments of `bytes` in all after the start-of-image marker.
std::vector<uint8_t> WithJpegComments(std::vector<uint8_t> file, size_t bytes) {
    std::vector<uint8_t> comments;
    for (size_t left = bytes; left > 0;) {
        const size_t size = std::min<size_t>(left, 60000);
        comments.insert(comments.end(), {0xFF, 0xFE, static_cast<uint8_t>((size + 2) >> 8),
                                         static_cast<uint8_t>(size + 2)});
        comments.insert(comments.end(), size, 'c');
        left -= size;
    }
    file.insert(file.begin() + 2, comments.begin(), comments.end());
    return file;
}

// A lossy file's VP8 chunk in an extended file of the same canvas, with an unknown chunk of
// `bytes` after it.
std::vector<uint8_t> WithUnknownWebpChunk(const std::vector<uint8_t>& simple, uint32_t side,
                                          size_t bytes) {
    std::vector<uint8_t> body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
    Put32Le(body, 10);
    body.insert(body.end(), {0, 0, 0, 0});
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 3; ++k)
            body.push_back(static_cast<uint8_t>((side - 1) >> (8 * k)));
    body.insert(body.end(), simple.begin() + 12, simple.end()); // the VP8 chunk
    body.insert(body.end(), {'X', 'T', 'R', 'A'});
    Put32Le(body, static_cast<uint32_t>(bytes));
    body.insert(body.end(), bytes, 0);
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
    Put32Le(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// A free box of `bytes` at the end.
std::vector<uint8_t> WithHeifFreeBox(std::vector<uint8_t> file, size_t bytes) {
    const auto size = static_cast<uint32_t>(bytes + 8);
    file.insert(file.end(),
                {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                 static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size), 'f', 'r', 'e', 'e'});
    file.insert(file.end(), bytes, 0);
    return file;
}

// A 40000 x 40000 screen of two colours whose only frame is one pixel, after a comment of
// `bytes`.
std::vector<uint8_t> GifScreenWithComment(size_t bytes) {
    std::vector<uint8_t> file = {'G', 'I', 'F', '8', '9', 'a', 0x40, 0x9C, 0x40, 0x9C, 0x80,
                                 0,   0,   0,   0,   0,   255, 255,  255,  0x21, 0xFE};
    for (size_t left = bytes; left > 0;) {
        const size_t size = std::min<size_t>(left, 255);
        file.push_back(static_cast<uint8_t>(size));
        file.insert(file.end(), size, 'c');
        left -= size;
    }
    file.push_back(0);
    file.insert(file.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B});
    return file;
}

// A flat 10000 x 10000 gray page in LZW strips of 100 rows; with `shared`, every strip
// points at the first one's data (the others' left in the file, pointed at by none).
std::vector<uint8_t> FlatLzwPage(const std::string& path, bool shared) {
    TIFF* tiff = TIFFOpen(path.c_str(), "wl");
    const uint32_t side = 10000, rows = 100;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows);
    std::vector<uint8_t> strip(static_cast<size_t>(side) * rows, 128);
    for (uint32_t y = 0; y < side; y += rows)
        TIFFWriteEncodedStrip(tiff, TIFFComputeStrip(tiff, y, 0), strip.data(),
                              static_cast<tmsize_t>(strip.size()));
    TIFFClose(tiff);
    std::vector<uint8_t> file = ReadFile(path);
    if (!shared) return file;
    tiff = TIFFOpen(path.c_str(), "r");
    const uint64_t first = TIFFGetStrileOffset(tiff, 0);
    const uint64_t last = TIFFGetStrileOffset(tiff, TIFFNumberOfStrips(tiff) - 1);
    TIFFClose(tiff);
    // Every 32-bit offset of the array (found by its last entry) becomes the first one.
    for (size_t at = 8; at + 4 <= file.size(); at += 2) {
        uint32_t value = 0;
        std::memcpy(&value, &file[at], 4);
        if (value != last || at < 4 * (side / rows - 1)) continue;
        const size_t start = at - 4 * (side / rows - 1);
        uint32_t check = 0;
        std::memcpy(&check, &file[start], 4);
        if (check != first) continue;
        for (size_t i = 0; i < side / rows; ++i)
            std::memcpy(&file[start + 4 * i], &first, 4);
        return file;
    }
    ADD_FAILURE() << "no strip offsets";
    return file;
}

TEST_F(PluginConformance, BytesThatCarryNoPictureBuyNoRoom) {
    // Pictures larger than their coded data can fill, in files that bytes decoding to
    // nothing make long enough for the rule if it counted the file: metadata, unknown
    // chunks, free boxes, bytes that nothing points at, and parts that all point at the same
    // bytes. Only the picture's own data counts, each byte once.
    struct Case {
        const char* plugin;
        const char* name;
        std::vector<uint8_t> file;
        int32_t code;
    } cases[] = {
        {"ifjpeg.spi", "240 kB of comments, 20000 x 20000",
         WithJpegComments(ForgeJpeg(formats[0].sample, 20000), 240000), SPI_NO_MEMORY},
        {"ifwebp.spi", "an unknown chunk of 500 kB, 16383 x 16383",
         WithUnknownWebpChunk(ForgeWebp(formats[1].sample), 16383, 500000), SPI_NO_MEMORY},
        {"ifheif.spi", "a free box of 600 kB, 8000 x 8000",
         WithHeifFreeBox(ForgeHeif(formats[2].sample, 8000), 600000), SPI_NO_MEMORY},
        {"iftiff.spi", "300 kB after the page, 20000 x 20000",
         [&] {
             auto file = ForgeTiff(formats[3].sample, 20000);
             file.insert(file.end(), 300000, 0);
             return file;
         }(),
         SPI_NO_MEMORY},
        {"iftiff.spi", "strips that all point at the first one's data",
         FlatLzwPage(dir + "/shared.tif", true), SPI_NO_MEMORY},
        {"iftiff.spi", "the same page with strips of their own",
         FlatLzwPage(dir + "/own.tif", false), SPI_ALL_RIGHT},
        {"ifgif.spi", "a comment of 100 kB, a 40000 x 40000 screen", GifScreenWithComment(100000),
         SPI_NO_MEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.plugin << ", " << c.name);
        const FormatPlugin plugin(c.plugin);
        PictureInfo info{};
        const int32_t code = plugin.GetPictureInfo(c.file, info);
        EXPECT_EQ(code, c.code);
        // A decode would make the picture: only one that is refused is tried.
        if (code == c.code && c.code != SPI_ALL_RIGHT) {
            EXPECT_EQ(plugin.Decode(c.file).code, c.code);
        }
    }
}

} // namespace
