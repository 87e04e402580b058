// Our TIFF plug-in: pages written by libtiff in every colour model, depth, layout and
// compression it offers; the plug-in's DIB and the PNG the program writes must hold the
// samples the test wrote (16-bit ones rounded to 8, associated alpha made straight, CMYK
// through the ink formula), or for lossy and converted models exactly what libtiff's own
// RGBA interface decodes; turned by the Orientation tag.
#include "plugins/PluginTestSupport.h"

#include "TestBmp.h"

#include <tiffio.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

struct TiffLayout {
    uint32_t width = 23, height = 11;
    uint16_t bits = 8, samples = 3;
    uint16_t photometric = PHOTOMETRIC_RGB;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t extra = 0; // EXTRASAMPLE_* of one extra sample, when samples has one
    uint16_t compression = COMPRESSION_NONE;
    uint16_t predictor = 0;
    uint32_t tile = 0; // tile side; 0: strips
    uint32_t rowsPerStrip = 4;
    uint16_t orientation = 0; // 0: no tag
    bool bigEndian = false;
    uint16_t subsampling = 0; // YCbCr: both directions
    int seed = 0;
    uint32_t mapScale = 0; // palette: 0 for MapValue's map, else a map of MapByte × mapScale
};

uint32_t Max(int bits) {
    return (1u << bits) - 1;
}

// Sample s of pixel (x, y); associated alpha pages keep colour at or below alpha.
uint32_t SampleOf(const TiffLayout& t, uint32_t x, uint32_t y, int s) {
    const uint32_t max = Max(t.bits);
    const uint32_t spread = t.bits == 16 ? 251u : 1u;
    uint32_t v = ((x * (7 + 5 * s) + y * (3 + 2 * s) + (x * y) % 13 + s * 31 + t.seed) * spread *
                  (t.bits == 16 ? 263u : 1u)) %
                 (max + 1);
    const int alphaSample = t.samples - 1;
    if (t.extra != 0 && s == alphaSample) v = (x * max / (t.width > 1 ? t.width - 1 : 1));
    if (t.extra == EXTRASAMPLE_ASSOCALPHA && s < alphaSample) {
        const uint32_t alpha = SampleOf({.width = t.width,
                                         .bits = t.bits,
                                         .samples = t.samples,
                                         .extra = EXTRASAMPLE_UNASSALPHA},
                                        x, y, alphaSample);
        v = static_cast<uint32_t>(static_cast<uint64_t>(v) * alpha / max);
    }
    return v;
}

// A colour map whose 16-bit values are not all multiples of 257 nor of 256, so any
// reduction but the high byte shows.
uint16_t MapValue(int channel, uint32_t index) {
    return static_cast<uint16_t>((index * (9001 + channel * 77) + channel * 12345) % 65536);
}

// The 8-bit colours of the maps that writers scale by 256 or 257 (or leave at 8 bits).
uint8_t MapByte(int channel, uint32_t index) {
    return static_cast<uint8_t>(index * (31 + channel * 6) + channel * 70 + 3);
}

uint16_t MapEntry(const TiffLayout& t, int channel, uint32_t index) {
    return t.mapScale == 0 ? MapValue(channel, index)
                           : static_cast<uint16_t>(MapByte(channel, index) * t.mapScale);
}

// What a colour map entry means at 8 bits.
uint8_t MapColor(const TiffLayout& t, int channel, uint32_t index) {
    return t.mapScale == 0 ? static_cast<uint8_t>(MapValue(channel, index) >> 8)
                           : MapByte(channel, index);
}

void WriteTiffPage(TIFF* tiff, const TiffLayout& t) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, t.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, t.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, t.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, t.samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, t.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, t.planar);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, t.compression);
    if (t.predictor != 0) TIFFSetField(tiff, TIFFTAG_PREDICTOR, t.predictor);
    if (t.compression == COMPRESSION_WEBP) TIFFSetField(tiff, TIFFTAG_WEBP_LOSSLESS, 1);
    if (t.compression == COMPRESSION_JPEG) TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 85);
    if (t.orientation != 0) TIFFSetField(tiff, TIFFTAG_ORIENTATION, t.orientation);
    if (t.extra != 0) {
        const uint16_t types[1] = {t.extra};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, types);
    }
    if (t.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
    if (t.photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, t.subsampling, t.subsampling);
        if (t.compression == COMPRESSION_JPEG)
            TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    std::vector<uint16_t> map[3];
    if (t.photometric == PHOTOMETRIC_PALETTE) {
        for (int c = 0; c < 3; ++c)
            for (uint32_t i = 0; i <= Max(t.bits); ++i)
                map[c].push_back(MapEntry(t, c, i));
        TIFFSetField(tiff, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    }
    const bool separate = t.planar == PLANARCONFIG_SEPARATE;
    const int planes = separate ? t.samples : 1;
    const int perPixel = separate ? 1 : t.samples;
    // One packed row of plane p, pixels [x0, x0 + count) of row y (0 past the page).
    auto packRow = [&](int p, uint32_t y, uint32_t x0, uint32_t count, uint8_t* out, size_t bytes) {
        std::fill(out, out + bytes, 0);
        for (uint32_t i = 0; i < count; ++i)
            for (int k = 0; k < perPixel; ++k) {
                const uint32_t x = x0 + i;
                const uint32_t v =
                    x < t.width && y < t.height ? SampleOf(t, x, y, separate ? p : k) : 0;
                const size_t index = static_cast<size_t>(i) * perPixel + k;
                if (t.bits == 16) {
                    const uint16_t v16 = static_cast<uint16_t>(v);
                    std::memcpy(out + 2 * index, &v16, 2);
                } else if (t.bits == 8) {
                    out[index] = static_cast<uint8_t>(v);
                } else {
                    const size_t bit = index * t.bits;
                    out[bit / 8] |= static_cast<uint8_t>(v << (8 - t.bits - bit % 8));
                }
            }
    };
    if (t.tile != 0) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, t.tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, t.tile);
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tiff)));
        const size_t rowBytes = static_cast<size_t>(TIFFTileRowSize(tiff));
        for (int p = 0; p < planes; ++p)
            for (uint32_t ty = 0; ty < t.height; ty += t.tile)
                for (uint32_t tx = 0; tx < t.width; tx += t.tile) {
                    for (uint32_t r = 0; r < t.tile; ++r)
                        packRow(p, ty + r, tx, t.tile, tile.data() + r * rowBytes, rowBytes);
                    ASSERT_GE(TIFFWriteTile(tiff, tile.data(), tx, ty, 0, static_cast<uint16_t>(p)),
                              0);
                }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, t.rowsPerStrip);
        const size_t rowBytes = static_cast<size_t>(TIFFScanlineSize(tiff));
        for (int p = 0; p < planes; ++p)
            for (uint32_t y0 = 0; y0 < t.height; y0 += t.rowsPerStrip) {
                const uint32_t rows = std::min(t.rowsPerStrip, t.height - y0);
                std::vector<uint8_t> strip(rowBytes * rows);
                if (t.photometric == PHOTOMETRIC_YCBCR && t.compression != COMPRESSION_JPEG) {
                    // Subsampled units of luma and chroma: any bytes make a picture.
                    strip.resize(static_cast<size_t>(TIFFVStripSize(tiff, rows)));
                    for (size_t i = 0; i < strip.size(); ++i)
                        strip[i] = static_cast<uint8_t>(i * 37 + y0 * 11);
                } else {
                    for (uint32_t r = 0; r < rows; ++r)
                        packRow(p, y0 + r, 0, t.width, strip.data() + r * rowBytes, rowBytes);
                }
                ASSERT_GE(TIFFWriteEncodedStrip(
                              tiff, TIFFComputeStrip(tiff, y0, static_cast<uint16_t>(p)),
                              strip.data(), static_cast<tmsize_t>(strip.size())),
                          0);
            }
    }
}

std::vector<uint8_t> WriteTiff(const std::vector<TiffLayout>& pages, const std::string& path) {
    TIFF* tiff = TIFFOpen(path.c_str(), pages[0].bigEndian ? "wb" : "wl");
    EXPECT_NE(tiff, nullptr);
    for (const TiffLayout& page : pages) {
        WriteTiffPage(tiff, page);
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
    return ReadFile(path);
}

uint8_t To8(uint32_t v, int bits) {
    return static_cast<uint8_t>(bits == 16 ? (v * 255 + 32767) / 65535 : v * 255 / Max(bits));
}

// What the written samples mean, as stored.
Picture Expected(const TiffLayout& t) {
    Picture picture(static_cast<int>(t.width), static_cast<int>(t.height));
    const uint32_t max = Max(t.bits);
    for (uint32_t y = 0; y < t.height; ++y)
        for (uint32_t x = 0; x < t.width; ++x) {
            uint8_t* out = picture.At(static_cast<int>(x), static_cast<int>(y));
            const int colorSamples = t.photometric == PHOTOMETRIC_RGB         ? 3
                                     : t.photometric == PHOTOMETRIC_SEPARATED ? 4
                                                                              : 1;
            uint32_t c[4] = {};
            for (int s = 0; s < colorSamples; ++s)
                c[s] = SampleOf(t, x, y, s);
            if (t.extra != 0) {
                const uint32_t a = SampleOf(t, x, y, colorSamples);
                if (t.extra == EXTRASAMPLE_ASSOCALPHA)
                    for (int s = 0; s < colorSamples; ++s)
                        c[s] = a == 0 ? 0 : std::min<uint32_t>(max, (c[s] * max + a / 2) / a);
                out[3] = To8(a, t.bits);
            }
            switch (t.photometric) {
            case PHOTOMETRIC_MINISBLACK:
            case PHOTOMETRIC_MINISWHITE: {
                const uint32_t v = t.photometric == PHOTOMETRIC_MINISWHITE ? max - c[0] : c[0];
                out[0] = out[1] = out[2] = To8(v, t.bits);
                break;
            }
            case PHOTOMETRIC_PALETTE:
                for (int k = 0; k < 3; ++k)
                    out[k] = MapColor(t, k, c[0]);
                break;
            case PHOTOMETRIC_RGB:
                for (int k = 0; k < 3; ++k)
                    out[k] = To8(c[k], t.bits);
                break;
            case PHOTOMETRIC_SEPARATED: {
                const uint32_t k = 255 - To8(c[3], t.bits);
                for (int i = 0; i < 3; ++i)
                    out[i] = static_cast<uint8_t>(((255 - To8(c[i], t.bits)) * k + 127) / 255);
                break;
            }
            }
        }
    return picture;
}

// libtiff's own RGBA decode of the first page, as stored.
Picture DecodeWithLibtiff(const std::string& path) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    uint16_t photometric = 0, compression = 0;
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG)
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    std::vector<uint32_t> raster(static_cast<size_t>(width) * height);
    TIFFRGBAImage image;
    char message[1024];
    EXPECT_TRUE(TIFFRGBAImageBegin(&image, tiff, 0, message)) << message;
    image.orientation = image.req_orientation = ORIENTATION_TOPLEFT;
    EXPECT_TRUE(TIFFRGBAImageGet(&image, raster.data(), width, height));
    TIFFRGBAImageEnd(&image);
    TIFFClose(tiff);
    Picture picture(static_cast<int>(width), static_cast<int>(height));
    for (size_t i = 0; i < raster.size(); ++i) {
        picture.rgba[4 * i] = static_cast<uint8_t>(TIFFGetR(raster[i]));
        picture.rgba[4 * i + 1] = static_cast<uint8_t>(TIFFGetG(raster[i]));
        picture.rgba[4 * i + 2] = static_cast<uint8_t>(TIFFGetB(raster[i]));
    }
    return picture;
}

class TiffPlugin : public ConversionTest {
protected:
    // Decodes the page through the plug-in and converts it with the program; both must
    // equal `expected` turned by the page's orientation.
    void Check(const TiffLayout& layout, const Picture& stored, const std::string& path, int bits) {
        const auto file = ReadFile(path);
        const Picture expected = Oriented(stored, layout.orientation);
        const auto decoded = FormatPlugin("iftiff.spi").Decode(file);
        ASSERT_EQ(decoded.code, SPI_ALL_RIGHT);
        EXPECT_EQ(decoded.bits, bits);
        EXPECT_EQ(decoded.transparency,
                  bits == 32 ? SPI_TRANSPARENCY_ALPHA : SPI_TRANSPARENCY_NONE);
        EXPECT_TRUE(SamePixels(expected, decoded.picture));
        EXPECT_TRUE(Converted(path, expected));
    }
};

TEST_F(TiffPlugin, EveryColourModelDepthAndLayoutGivesTheSamplesWritten) {
    struct Case {
        const char* name;
        TiffLayout layout;
        int bits; // of the DIB
    } cases[] = {
        {"gray 1-bit", {.bits = 1, .samples = 1, .photometric = PHOTOMETRIC_MINISBLACK}, 1},
        {"gray 1-bit, white is zero",
         {.bits = 1, .samples = 1, .photometric = PHOTOMETRIC_MINISWHITE},
         1},
        {"gray 2-bit", {.bits = 2, .samples = 1, .photometric = PHOTOMETRIC_MINISBLACK}, 4},
        {"gray 4-bit", {.bits = 4, .samples = 1, .photometric = PHOTOMETRIC_MINISBLACK}, 4},
        {"gray 8-bit, tiles",
         {.width = 37,
          .height = 21,
          .bits = 8,
          .samples = 1,
          .photometric = PHOTOMETRIC_MINISBLACK,
          .tile = 16},
         8},
        {"gray 16-bit, big-endian",
         {.bits = 16, .samples = 1, .photometric = PHOTOMETRIC_MINISBLACK, .bigEndian = true},
         8},
        {"gray 16-bit, white is zero",
         {.bits = 16, .samples = 1, .photometric = PHOTOMETRIC_MINISWHITE},
         8},
        {"palette 1-bit", {.bits = 1, .samples = 1, .photometric = PHOTOMETRIC_PALETTE}, 1},
        {"palette 2-bit", {.bits = 2, .samples = 1, .photometric = PHOTOMETRIC_PALETTE}, 4},
        {"palette 4-bit, tiles",
         {.width = 40,
          .height = 17,
          .bits = 4,
          .samples = 1,
          .photometric = PHOTOMETRIC_PALETTE,
          .tile = 16},
         4},
        {"palette 8-bit", {.bits = 8, .samples = 1, .photometric = PHOTOMETRIC_PALETTE}, 8},
        {"palette 16-bit", {.bits = 16, .samples = 1, .photometric = PHOTOMETRIC_PALETTE}, 24},
        {"RGB 8-bit, one strip", {.rowsPerStrip = 1000}, 24},
        {"RGB 8-bit, separate planes", {.planar = PLANARCONFIG_SEPARATE}, 24},
        {"RGB 16-bit, big-endian", {.bits = 16, .bigEndian = true}, 24},
        {"RGB 16-bit, tiles in separate planes",
         {.width = 35, .height = 18, .bits = 16, .planar = PLANARCONFIG_SEPARATE, .tile = 16},
         24},
        {"RGBA unassociated", {.samples = 4, .extra = EXTRASAMPLE_UNASSALPHA}, 32},
        {"RGBA associated", {.samples = 4, .extra = EXTRASAMPLE_ASSOCALPHA}, 32},
        {"RGBA 16-bit associated, separate planes",
         {.bits = 16,
          .samples = 4,
          .planar = PLANARCONFIG_SEPARATE,
          .extra = EXTRASAMPLE_ASSOCALPHA},
         32},
        {"gray with alpha",
         {.samples = 2, .photometric = PHOTOMETRIC_MINISBLACK, .extra = EXTRASAMPLE_UNASSALPHA},
         32},
        {"CMYK 8-bit", {.samples = 4, .photometric = PHOTOMETRIC_SEPARATED}, 24},
        {"CMYK 16-bit, tiles",
         {.bits = 16, .samples = 4, .photometric = PHOTOMETRIC_SEPARATED, .tile = 16},
         24},
        {"1 x 1", {.width = 1, .height = 1}, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/page.tif";
        WriteTiff({c.layout}, path);
        Check(c.layout, Expected(c.layout), path, c.bits);
    }
}

TEST_F(TiffPlugin, ColourMapsScaledBy256Or257OrLeftAt8BitsGiveTheirColours) {
    // A 16-bit map entry is cut to its high byte: rounding would turn v × 256 into v - 1
    // wherever v > 127. A map without a value above 255 holds 8-bit colours.
    for (const uint32_t scale : {256u, 257u, 1u}) {
        for (const uint16_t bits : {uint16_t{4}, uint16_t{8}, uint16_t{16}}) {
            SCOPED_TRACE(::testing::Message() << bits << "-bit map scaled by " << scale);
            const TiffLayout layout{.width = 29,
                                    .height = 13,
                                    .bits = bits,
                                    .samples = 1,
                                    .photometric = PHOTOMETRIC_PALETTE,
                                    .mapScale = scale};
            const std::string path = dir + "/map.tif";
            WriteTiff({layout}, path);
            Check(layout, Expected(layout), path, bits == 16 ? 24 : bits);
        }
    }
}

TEST_F(TiffPlugin, EveryCompressionLibtiffReads) {
    struct Case {
        uint16_t compression;
        uint16_t predictor;
        bool bilevel; // the fax and JBIG codes take 1-bit pages only
        bool lossy;
    } cases[] = {
        {COMPRESSION_NONE, 0, false, false},
        {COMPRESSION_LZW, 0, false, false},
        {COMPRESSION_LZW, PREDICTOR_HORIZONTAL, false, false},
        {COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, false, false},
        {COMPRESSION_DEFLATE, 0, false, false},
        {COMPRESSION_PACKBITS, 0, false, false},
        {COMPRESSION_LZMA, 0, false, false},
        {COMPRESSION_ZSTD, 0, false, false},
        {COMPRESSION_WEBP, 0, false, false},
        {COMPRESSION_JPEG, 0, false, true},
        {COMPRESSION_CCITTRLE, 0, true, false},
        {COMPRESSION_CCITTFAX3, 0, true, false},
        {COMPRESSION_CCITTFAX4, 0, true, false},
        {COMPRESSION_JBIG, 0, true, false},
    };
    int tried = 0;
    for (const Case& c : cases) {
        if (!TIFFIsCODECConfigured(c.compression)) continue;
        ++tried;
        SCOPED_TRACE(::testing::Message()
                     << "compression " << c.compression << " predictor " << c.predictor);
        // JPEG codes whole blocks of 8 rows a strip; JBIG takes one strip.
        TiffLayout layout{.width = 45,
                          .height = 19,
                          .compression = c.compression,
                          .predictor = c.predictor,
                          .rowsPerStrip = c.compression == COMPRESSION_JPEG   ? 8u
                                          : c.compression == COMPRESSION_JBIG ? 19u
                                                                              : 4u};
        if (c.bilevel)
            layout.bits = 1, layout.samples = 1, layout.photometric = PHOTOMETRIC_MINISWHITE;
        const std::string path = dir + "/packed.tif";
        WriteTiff({layout}, path);
        Check(layout, c.lossy ? DecodeWithLibtiff(path) : Expected(layout), path,
              c.bilevel ? 1 : 24);
    }
    EXPECT_GE(tried, 10);
}

TEST_F(TiffPlugin, ColourModelsThatLibtiffConverts) {
    // YCbCr pages (subsampled, and JPEG-compressed) come as libtiff decodes them.
    for (uint16_t compression : {COMPRESSION_NONE, COMPRESSION_JPEG}) {
        SCOPED_TRACE(compression);
        const TiffLayout layout{.width = 32,
                                .height = 16,
                                .photometric = PHOTOMETRIC_YCBCR,
                                .compression = compression,
                                .rowsPerStrip = 16,
                                .subsampling = 2};
        const std::string path = dir + "/ycbcr.tif";
        WriteTiff({layout}, path);
        Check(layout, DecodeWithLibtiff(path), path, 24);
    }
}

TEST_F(TiffPlugin, TheOrientationTagTurnsThePage) {
    for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
        for (const TiffLayout& base : {TiffLayout{.width = 14, .height = 5},
                                       TiffLayout{.width = 19,
                                       .height = 6,
                                       .bits = 1,
                                       .samples = 1,
                                       .photometric = PHOTOMETRIC_MINISBLACK},
                                       TiffLayout{.width = 9,
                                       .height = 12,
                                       .bits = 4,
                                       .samples = 1,
                                       .photometric = PHOTOMETRIC_PALETTE,
                                       .tile = 16}}) {
            SCOPED_TRACE(::testing::Message()
                         << "orientation " << orientation << ", " << base.bits << "-bit");
            TiffLayout layout = base;
            layout.orientation = orientation;
            const std::string path = dir + "/turned.tiff";
            WriteTiff({layout}, path);
            Check(layout, Expected(layout), path, base.bits == 8 ? 24 : base.bits);
            PictureInfo info{};
            ASSERT_EQ(FormatPlugin("iftiff.spi").GetPictureInfo(ReadFile(path), info),
                      SPI_ALL_RIGHT);
            EXPECT_EQ(static_cast<uint32_t>(info.width),
                      orientation >= 5 ? layout.height : layout.width);
        }
    }
}

TEST_F(TiffPlugin, AMultiPageFileGivesItsFirstPage) {
    const TiffLayout first{.width = 20, .height = 10, .seed = 1};
    const TiffLayout second{.width = 31,
                            .height = 7,
                            .bits = 16,
                            .samples = 1,
                            .photometric = PHOTOMETRIC_MINISBLACK,
                            .seed = 2};
    const std::string path = dir + "/pages.tif";
    WriteTiff({first, second}, path);
    Check(first, Expected(first), path, 24);
}

} // namespace

std::vector<uint8_t> SampleTiff(const std::string& path) {
    return WriteTiff({{.width = 40, .height = 30, .compression = COMPRESSION_LZW}}, path);
}
