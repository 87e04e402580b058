// What a file says about its colours and its picture travels through our plug-ins into the
// PNG, on the fixtures of tests/data/colour (made by the field's tools, see its README):
// each plug-in hands over its file's ICC profile, code points, EXIF and XMP in the record's
// second part, never past the size the host gives; the program's PNG (of those files, and
// of a BMP with a V5 header's embedded profile) carries the very profile, the code points,
// the EXIF tags with orientation 1 and the XMP packet; read through their profiles the PNG
// and the source show the same colours; a CMYK picture comes through its CMYK profile; /s
// leaves EXIF and XMP out and keeps the colours.
#include "PluginTestSupport.h"

#include "TestBmp.h"
#include "TestFiles.h"
#include "app/Driver.h"
#include "image/PictureMetadata.h"
#include "platform/LocalMemory.h"
#include "platform/Paths.h"

#include <jpeglib.h>
#include <lcms2.h>
#include <libheif/heif.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using ByteList = std::vector<uint8_t>;

ByteList Fixture(const std::string& name) {
    return ReadFile(std::string(PELLORIA_COLOUR_DATA_DIR) + "/" + name);
}

// What GetPictureEx handed over in the record's second part (its blocks freed).
struct Extras {
    int32_t code = -99;
    uint32_t colour = 0;
    uint8_t codePoints[4] = {};
    uint8_t intent = 0;
    ByteList icc, exif;
    std::string xmp;
};

ByteList TakeBlock(HLOCAL handle) {
    ByteList bytes;
    if (handle == nullptr) return bytes;
    const auto* data = static_cast<const uint8_t*>(LocalLock(handle));
    EXPECT_NE(data, nullptr);
    if (data != nullptr) bytes.assign(data, data + LocalSize(handle));
    LocalFree(handle);
    return bytes;
}

Extras DecodeExtras(const FormatPlugin& plugin, const ByteList& file) {
    SPI_PICTURE_EX record{};
    record.transparency.size = sizeof record;
    Extras extras;
    extras.code = plugin.DecodeWithRecord(file, record.transparency);
    extras.colour = record.colour;
    std::memcpy(extras.codePoints, &record.colourPrimaries, 4);
    extras.intent = record.renderingIntent;
    extras.icc = TakeBlock(record.iccProfile);
    extras.exif = TakeBlock(record.exif);
    const ByteList xmp = TakeBlock(record.xmp);
    extras.xmp.assign(xmp.begin(), xmp.end());
    return extras;
}

// The value of tag `tag` (an ASCII one) in the EXIF block's first directory, or its EXIF
// directory's; "" when there is none.
std::string ExifText(const ByteList& exif, uint16_t tag) {
    if (!IsExifBlock(exif)) return {};
    const bool big = exif[0] == 'M';
    const auto get = [&](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= uint32_t{exif[at + static_cast<size_t>(i)]} << (big ? 8 * (bytes - 1 - i) : 8 * i);
        return v;
    };
    std::vector<size_t> directories = {get(4, 4)};
    for (size_t d = 0; d < directories.size() && d < 4; ++d) {
        const size_t at = directories[d];
        if (at + 2 > exif.size()) continue;
        for (uint32_t i = 0; i < get(at, 2) && at + 2 + 12 * (i + 1) <= exif.size(); ++i) {
            const size_t entry = at + 2 + 12 * i;
            const uint32_t count = get(entry + 4, 4);
            if (get(entry, 2) == 0x8769) directories.push_back(get(entry + 8, 4));
            if (get(entry, 2) != tag || get(entry + 2, 2) != 2) continue;
            const size_t value = count <= 4 ? entry + 8 : get(entry + 8, 4);
            if (value + count > exif.size()) return {};
            return std::string(exif.begin() + static_cast<ptrdiff_t>(value),
                               exif.begin() + static_cast<ptrdiff_t>(value + count - 1));
        }
    }
    return {};
}

// The Orientation tag (a SHORT) of the EXIF block's first directory; 0 when there is none.
int ExifOrientation(const ByteList& exif) {
    if (!IsExifBlock(exif)) return 0;
    const bool big = exif[0] == 'M';
    const auto get16 = [&](size_t at) {
        return big ? exif[at] << 8 | exif[at + 1] : exif[at + 1] << 8 | exif[at];
    };
    const size_t high = static_cast<size_t>(get16(big ? 4 : 6)), low = get16(big ? 6 : 4);
    const size_t directory = high << 16 | low;
    for (int i = 0; i < get16(directory); ++i)
        if (get16(directory + 2 + 12 * i) == 0x0112) return get16(directory + 2 + 12 * i + 8);
    return 0;
}

struct Case {
    const char* file;
    const char* plugin;    // nullptr: the program's own BMP reader
    const char* profile;   // the fixture the ICC block must equal; nullptr: none
    uint32_t colour;       // SPI_COLOUR_*
    ByteList codePoints;   // with SPI_COLOUR_CODE_POINTS
    const char* make;      // the EXIF Make; nullptr: no EXIF
    const char* dateTaken; // the EXIF DateTimeOriginal; nullptr: not checked
    const char* xmpTitle;  // a text of the XMP packet; nullptr: no XMP
    int orientation;       // of the source's EXIF; 0: it has no such tag
};

const Case kCases[] = {
    {"p3.jpg", "ifjpeg.spi", "p3.icc", 0, {}, nullptr, nullptr, nullptr, 1},
    {"rgb1998.jpg", "ifjpeg.spi", "rgb1998.icc", 0, {}, nullptr, nullptr, nullptr, 1},
    {"exif-rotated.jpg",
     "ifjpeg.spi",
     nullptr,
     0,
     {},
     "Pelloria",
     "2024:05:06 07:08:09",
     "Colour test",
     6},
    {"cmyk.jpg", "ifjpeg.spi", nullptr, SPI_COLOUR_SRGB, {}, nullptr, nullptr, nullptr, 1},
    {"p3-nclx.heic",
     "ifheif.spi",
     nullptr,
     SPI_COLOUR_CODE_POINTS,
     {12, 13, 6, 1},
     nullptr,
     nullptr,
     nullptr,
     1},
    {"p3-icc.heic", "ifheif.spi", "p3.icc", 0, {}, nullptr, nullptr, nullptr, 1},
    {"p3-meta.webp", "ifwebp.spi", "p3.icc", 0, {}, "Pelloria", nullptr, "WebP colour test", 0},
    {"p3-exif.tif",
     "iftiff.spi",
     "p3.icc",
     0,
     {},
     "Pelloria",
     "2024:05:06 07:08:09",
     "TIFF colour test",
     1},
    {"p3-v5.bmp", nullptr, "p3.icc", 0, {}, nullptr, nullptr, nullptr, 0},
};

class ColourMetadata : public ConversionTest {
protected:
    // The fixture converted by the program's driver (a batch run of its own, with
    // `settings`): the PNG's bytes, which libpng must read without a warning.
    ByteList Convert(const std::string& name, const ConversionSettings& settings = {}) {
        const std::string path = Put(name, Fixture(name));
        ConversionRun run(ConversionRun::Mode::Batch, settings);
        run.ConvertFile(path);
        EXPECT_EQ(run.Failed(), 0) << name;
        const ByteList png = ReadFile(platform::ChangeFileExt(path, ".png"));
        ReferenceImage image;
        std::string error;
        EXPECT_TRUE(DecodeStrict(png, image, error)) << name << ": " << error;
        return png;
    }
};

TEST_F(ColourMetadata, EachPluginHandsOverWhatItsFileSaysBesideThePicture) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        if (c.plugin == nullptr) continue;
        const FormatPlugin plugin(c.plugin);
        const size_t blocks = platform::LiveLocalBlockCount();
        const Extras e = DecodeExtras(plugin, Fixture(c.file));
        ASSERT_EQ(e.code, SPI_ALL_RIGHT);
        EXPECT_EQ(platform::LiveLocalBlockCount(), blocks);
        EXPECT_EQ(e.icc, c.profile != nullptr ? Fixture(c.profile) : ByteList{});
        EXPECT_EQ(e.colour, c.colour);
        if ((c.colour & SPI_COLOUR_CODE_POINTS) != 0) {
            EXPECT_EQ(ByteList(e.codePoints, e.codePoints + 4), c.codePoints);
        }
        EXPECT_EQ(e.intent, 0);
        EXPECT_EQ(ExifText(e.exif, 0x010F), c.make != nullptr ? c.make : "");
        if (c.dateTaken != nullptr) {
            EXPECT_EQ(ExifText(e.exif, 0x9003), c.dateTaken);
        }
        if (c.xmpTitle != nullptr) {
            EXPECT_NE(e.xmp.find(c.xmpTitle), std::string::npos) << e.xmp;
        } else {
            EXPECT_EQ(e.xmp, "");
        }
        // Every block holds bytes of the file, and no more than it.
        const size_t size = Fixture(c.file).size();
        EXPECT_LE(e.icc.size(), size);
        EXPECT_LE(e.exif.size(), size);
        EXPECT_LE(e.xmp.size(), size);
    }
}

TEST_F(ColourMetadata, TheRecordIsWrittenOnlyAsFarAsTheHostSaysAndBlocksItHasNoRoomForAreFreed) {
    // Every size from the first part's to the whole record, byte by byte: whatever a host
    // knows, nothing past it is touched, and no block is left behind.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        if (c.plugin == nullptr) continue;
        const FormatPlugin plugin(c.plugin);
        const ByteList file = Fixture(c.file);
        for (uint32_t size = sizeof(SPI_TRANSPARENCY); size <= sizeof(SPI_PICTURE_EX); ++size) {
            SCOPED_TRACE(size);
            const size_t blocks = platform::LiveLocalBlockCount();
            SPI_PICTURE_EX record;
            std::memset(&record, 0xAB, sizeof record);
            std::memset(&record, 0, sizeof(SPI_TRANSPARENCY));
            record.transparency.size = size;
            ASSERT_EQ(plugin.DecodeWithRecord(file, record.transparency), SPI_ALL_RIGHT);
            const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
            for (size_t i = size; i < sizeof record; ++i)
                ASSERT_EQ(bytes[i], 0xAB) << "byte " << i;
            if (SPI_RECORD_HAS(&record.transparency, iccProfile)) LocalFree(record.iccProfile);
            if (SPI_RECORD_HAS(&record.transparency, exif)) LocalFree(record.exif);
            if (SPI_RECORD_HAS(&record.transparency, xmp)) LocalFree(record.xmp);
            if (SPI_RECORD_HAS(&record.transparency, deepSamples)) LocalFree(record.deepSamples);
            ASSERT_EQ(platform::LiveLocalBlockCount(), blocks);
        }
    }
}

TEST_F(ColourMetadata, ThePngCarriesTheProfileTheCodePointsAndTheMetadataUpright) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        const std::vector<Chunk> chunks = ParseChunks(Convert(c.file));
        const std::vector<std::string> types = ChunkTypes(chunks);
        const auto at = [&](const char* type) {
            return std::find(types.begin(), types.end(), type) - types.begin();
        };
        const auto idat = at("IDAT");
        if (c.profile != nullptr) {
            const ByteList& iccp = FindChunk(chunks, "iCCP").data;
            const auto name = std::find(iccp.begin(), iccp.end(), 0);
            ASSERT_LT(name + 2, iccp.end());
            EXPECT_EQ(Inflate(ByteList(name + 2, iccp.end())), Fixture(c.profile));
        }
        if ((c.colour & SPI_COLOUR_CODE_POINTS) != 0) {
            // The rows are full-range RGB: matrix 0, full range 1.
            EXPECT_EQ(FindChunk(chunks, "cICP").data,
                      (ByteList{c.codePoints[0], c.codePoints[1], 0, 1}));
            EXPECT_TRUE(HasChunk(chunks, "iCCP")); // for viewers without cICP
        }
        EXPECT_EQ(HasChunk(chunks, "sRGB"), (c.colour & SPI_COLOUR_SRGB) != 0);
        EXPECT_FALSE(HasChunk(chunks, "sRGB") && HasChunk(chunks, "iCCP"));
        for (const char* colourChunk : {"cICP", "iCCP", "sRGB"}) {
            if (HasChunk(chunks, colourChunk)) {
                EXPECT_LT(at(colourChunk), idat) << colourChunk;
            }
        }
        if (c.make != nullptr) {
            const ByteList& exif = FindChunk(chunks, "eXIf").data;
            EXPECT_LT(at("eXIf"), idat);
            EXPECT_EQ(ExifText(exif, 0x010F), c.make);
            // The source's block with Orientation 1, every other byte as it was.
            const Extras source = DecodeExtras(FormatPlugin(c.plugin), Fixture(c.file));
            EXPECT_EQ(ExifOrientation(source.exif), c.orientation);
            EXPECT_EQ(ExifOrientation(exif), c.orientation != 0 ? 1 : 0);
            EXPECT_EQ(exif, ExifWithUprightOrientation(source.exif));
        } else {
            EXPECT_FALSE(HasChunk(chunks, "eXIf"));
        }
        if (c.xmpTitle != nullptr) {
            const ByteList& itxt = FindChunk(chunks, "iTXt").data;
            const std::string text(itxt.begin(), itxt.end());
            EXPECT_EQ(text.rfind("XML:com.adobe.xmp", 0), 0u);
            EXPECT_NE(text.find(c.xmpTitle), std::string::npos);
            EXPECT_EQ(text.find("Orientation>6<"), std::string::npos);
            EXPECT_EQ(text.find("Orientation=\"6\""), std::string::npos);
        }
    }
}

// ---- the colours, read through the profiles ----

// 8-bit samples as libjpeg decodes them: RGB, or CMYK inks as stored.
ByteList DecodeJpeg(const ByteList& file, bool& cmyk, bool& inverted, int& width, int& height) {
    jpeg_decompress_struct jpeg{};
    jpeg_error_mgr errors{};
    jpeg.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&jpeg);
    jpeg_mem_src(&jpeg, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&jpeg, TRUE);
    cmyk = jpeg.jpeg_color_space == JCS_CMYK || jpeg.jpeg_color_space == JCS_YCCK;
    inverted = jpeg.saw_Adobe_marker;
    jpeg.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&jpeg);
    width = static_cast<int>(jpeg.output_width);
    height = static_cast<int>(jpeg.output_height);
    ByteList samples(static_cast<size_t>(width) * height * jpeg.output_components);
    while (jpeg.output_scanline < jpeg.output_height) {
        JSAMPROW row = samples.data() +
                       static_cast<size_t>(jpeg.output_scanline) * width * jpeg.output_components;
        jpeg_read_scanlines(&jpeg, &row, 1);
    }
    jpeg_finish_decompress(&jpeg);
    jpeg_destroy_decompress(&jpeg);
    return samples;
}

ByteList DecodeHeif(const ByteList& file) {
    heif_context* context = heif_context_alloc();
    heif_context_read_from_memory_without_copy(context, file.data(), file.size(), nullptr);
    heif_image_handle* handle = nullptr;
    heif_context_get_primary_image_handle(context, &handle);
    heif_image* image = nullptr;
    heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
    const int width = heif_image_get_width(image, heif_channel_interleaved);
    const int height = heif_image_get_height(image, heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    ByteList rgb;
    for (int y = 0; y < height; ++y)
        rgb.insert(rgb.end(), plane + static_cast<size_t>(y) * stride,
                   plane + static_cast<size_t>(y) * stride + 3 * width);
    heif_image_release(image);
    heif_image_handle_release(handle);
    heif_context_free(context);
    return rgb;
}

// Samples of `format` through `profile` into sRGB, 8-bit RGB.
ByteList ToSrgb(const ByteList& samples, const ByteList& profile, cmsUInt32Number format) {
    cmsHPROFILE source =
        cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    EXPECT_NE(source, nullptr);
    cmsHTRANSFORM transform =
        cmsCreateTransform(source, format, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    const size_t pixels = samples.size() / T_BYTES(format) / (T_CHANNELS(format) + T_EXTRA(format));
    ByteList out(pixels * 3);
    cmsDoTransform(transform, samples.data(), out.data(), static_cast<cmsUInt32Number>(pixels));
    cmsDeleteTransform(transform);
    cmsCloseProfile(source);
    cmsCloseProfile(srgb);
    return out;
}

// The PNG's pixels through its own profile (iCCP), or as they are (sRGB chunk), into sRGB.
ByteList PngInSrgb(const ByteList& png) {
    uint32_t width = 0, height = 0;
    ByteList rgba;
    std::string error;
    EXPECT_TRUE(DecodeRgbaWithLibpng(png, width, height, rgba, error)) << error;
    ByteList rgb;
    for (size_t i = 0; i < rgba.size(); i += 4)
        rgb.insert(rgb.end(), rgba.begin() + static_cast<ptrdiff_t>(i),
                   rgba.begin() + static_cast<ptrdiff_t>(i) + 3);
    const std::vector<Chunk> chunks = ParseChunks(png);
    if (!HasChunk(chunks, "iCCP")) return rgb;
    const ByteList& iccp = FindChunk(chunks, "iCCP").data;
    const auto name = std::find(iccp.begin(), iccp.end(), 0);
    return ToSrgb(rgb, Inflate(ByteList(name + 2, iccp.end())), TYPE_RGB_8);
}

int LargestDifference(const ByteList& a, const ByteList& b) {
    EXPECT_EQ(a.size(), b.size());
    int largest = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        largest = std::max(largest, std::abs(int{a[i]} - int{b[i]}));
    return largest;
}

TEST_F(ColourMetadata, ThroughTheirProfilesThePngAndTheSourceShowTheSameColours) {
    bool cmyk = false, inverted = false;
    int width = 0, height = 0;
    for (const auto& [file, profile] :
         {std::pair{"p3.jpg", "p3.icc"}, std::pair{"rgb1998.jpg", "rgb1998.icc"}}) {
        SCOPED_TRACE(file);
        const ByteList source = ToSrgb(DecodeJpeg(Fixture(file), cmyk, inverted, width, height),
                                       Fixture(profile), TYPE_RGB_8);
        EXPECT_LE(LargestDifference(PngInSrgb(Convert(file)), source), 1);
    }
    // The code points' profile, made by the writer, means what a P3 profile means.
    const ByteList heif =
        ToSrgb(DecodeHeif(Fixture("p3-nclx.heic")), Fixture("p3.icc"), TYPE_RGB_8);
    EXPECT_LE(LargestDifference(PngInSrgb(Convert("p3-nclx.heic")), heif), 1);
}

TEST_F(ColourMetadata, ACmykPictureComesThroughItsCmykProfileNotTheInkFormula) {
    bool cmyk = false, inverted = false;
    int width = 0, height = 0;
    const ByteList inks = DecodeJpeg(Fixture("cmyk.jpg"), cmyk, inverted, width, height);
    ASSERT_TRUE(cmyk && inverted);
    const ByteList expected = ToSrgb(inks, Fixture("cmyk.icc"), TYPE_CMYK_8_REV);
    const ByteList png = PngInSrgb(Convert("cmyk.jpg"));
    EXPECT_LE(LargestDifference(png, expected), 1);
    // The formula gives other colours: a picture read by it would not pass the above.
    ByteList formula;
    for (size_t i = 0; i < inks.size(); i += 4) {
        const int k = inks[i + 3];
        for (int c = 0; c < 3; ++c)
            formula.push_back(static_cast<uint8_t>((inks[i + c] * k + 127) / 255));
    }
    EXPECT_GT(LargestDifference(formula, expected), 10);
}

TEST_F(ColourMetadata, StripLeavesOutExifAndXmpAndKeepsTheColours) {
    ConversionSettings strip;
    strip.StripMetadata = true;
    const std::vector<Chunk> chunks = ParseChunks(Convert("p3-meta.webp", strip));
    EXPECT_TRUE(HasChunk(chunks, "iCCP"));
    EXPECT_FALSE(HasChunk(chunks, "eXIf"));
    EXPECT_FALSE(HasChunk(chunks, "iTXt"));
    const std::vector<Chunk> nclx = ParseChunks(Convert("p3-nclx.heic", strip));
    EXPECT_TRUE(HasChunk(nclx, "cICP"));
    EXPECT_TRUE(HasChunk(nclx, "iCCP"));
}

// p3.jpg with `profile` in its ICC_PROFILE segment instead of its own.
ByteList JpegWithProfile(const ByteList& profile) {
    const ByteList jpeg = Fixture("p3.jpg");
    ByteList out(jpeg.begin(), jpeg.begin() + 2);
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        const size_t length = size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        if (jpeg[at + 1] == 0xE2 && std::memcmp(&jpeg[at + 4], "ICC_PROFILE", 12) == 0) {
            const size_t newLength = 2 + 14 + profile.size();
            out.insert(out.end(), {0xFF, 0xE2, static_cast<uint8_t>(newLength >> 8),
                                   static_cast<uint8_t>(newLength)});
            out.insert(out.end(), jpeg.begin() + static_cast<ptrdiff_t>(at + 4),
                       jpeg.begin() + static_cast<ptrdiff_t>(at + 4 + 14));
            out.insert(out.end(), profile.begin(), profile.end());
        } else {
            out.insert(out.end(), jpeg.begin() + static_cast<ptrdiff_t>(at),
                       jpeg.begin() + static_cast<ptrdiff_t>(at + 2 + length));
        }
        at += 2 + length;
    }
    out.insert(out.end(), jpeg.begin() + static_cast<ptrdiff_t>(at), jpeg.end());
    return out;
}

TEST_F(ColourMetadata, AProfileLeftOutIsOneNoticeNotAFailureAndQuietSilencesIt) {
    // A gray profile in a colour JPEG: a PNG decoder would refuse it beside RGB samples.
    const std::string path = Put("gray-profile.jpg", JpegWithProfile(Fixture("gray.icc")));
    const std::string png = platform::ChangeFileExt(path, ".png");
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet);
        std::remove(png.c_str());
        std::FILE* err = std::tmpfile();
        ASSERT_NE(err, nullptr);
        RunConsole console;
        console.err = err;
        ConversionSettings settings;
        if (quiet) settings.verbosity = Verbosity::Quiet;
        {
            ConversionRun run(ConversionRun::Mode::Batch, settings, console);
            run.ConvertFile(path);
            EXPECT_EQ(run.Failed(), 0);
            EXPECT_EQ(run.Converted(), 1);
        }
        std::rewind(err);
        std::string said;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, err) != nullptr)
            said += buffer;
        std::fclose(err);
        if (quiet) {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_EQ(said.rfind(path + ": the colour profile was left out: ", 0), 0u) << said;
            EXPECT_NE(said.find("gray"), std::string::npos) << said;
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        }
        const std::vector<Chunk> chunks = ParseChunks(ReadFile(png));
        EXPECT_FALSE(HasChunk(chunks, "iCCP"));
        EXPECT_FALSE(HasChunk(chunks, "sRGB"));
    }
}

TEST_F(ColourMetadata, PngcheckFindsNothingButTheChunkItPredates) {
    // Debian 12's pngcheck (3.0.3) predates cICP and calls it illegal; anything else it says
    // is a fault of ours.
    if (std::system("pngcheck -h > /dev/null 2>&1") != 0) GTEST_SKIP() << "no pngcheck";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        Convert(c.file);
        const std::string png = platform::ChangeFileExt(dir + "/" + c.file, ".png");
        FILE* pipe = popen(("pngcheck -v '" + png + "' 2>&1").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        const int status = pclose(pipe);
        const bool cicp = out.find("chunk cICP") != std::string::npos;
        if (!cicp) {
            EXPECT_EQ(status, 0) << out;
            EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
            continue;
        }
        // Only the cICP line is in error.
        size_t errors = 0;
        for (size_t at = 0; (at = out.find("illegal", at)) != std::string::npos; ++at)
            ++errors;
        EXPECT_EQ(errors, 1u) << out;
        EXPECT_NE(out.find("length 4:  illegal (unless recently approved) unknown, public chunk"),
                  std::string::npos)
            << out;
    }
}

} // namespace
