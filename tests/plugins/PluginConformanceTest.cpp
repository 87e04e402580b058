// What every one of our format plug-ins must do through its C interface, whatever its
// format: its texts, a signature test that takes its own files and no other plug-in's,
// error codes (and no blocks) for every cut of a file and for damaged bytes, progress
// from nothing to all that can stop the decode, a transparency record written only as far
// as the host says, and the memory rule against forged sizes and PELLORIA_MAX_PIXELS.
#include "plugins/PluginTestSupport.h"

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

// Sizes forged into a small file's header: each claims a picture of gigabytes.
std::vector<uint8_t> ForgeJpeg(std::vector<uint8_t> file) {
    for (size_t i = 2; i + 9 < file.size(); ++i)
        if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC2)) {
            file[i + 5] = file[i + 7] = 0xFD; // height and width 65000 and more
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

std::vector<uint8_t> ForgeHeif(std::vector<uint8_t> file) {
    // Every image spatial extents property: version/flags, then 32-bit width and height.
    const std::vector<uint8_t> ispe = {'i', 's', 'p', 'e'};
    int found = 0;
    for (auto at = file.begin();
         (at = std::search(at, file.end(), ispe.begin(), ispe.end())) != file.end(); ++at) {
        if (file.end() - at < 16) break;
        for (int i = 8; i < 16; i += 4)
            at[i] = 0, at[i + 1] = 0, at[i + 2] = 0x75, at[i + 3] = 0x30; // 30000
        ++found;
    }
    EXPECT_GT(found, 0);
    return file;
}

std::vector<uint8_t> ForgeTiff(std::vector<uint8_t> file) {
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
            file[entry + 8] = 0x60, file[entry + 9] = 0xEA; // 60000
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

} // namespace
