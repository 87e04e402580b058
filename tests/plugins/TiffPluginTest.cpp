// Our TIFF plug-in: pages written by libtiff in every colour model, depth, layout and
// compression it offers; the plug-in's DIB and the PNG the program writes must hold the
// samples the test wrote (16-bit ones rounded to 8, associated alpha made straight, CMYK
// through the ink formula), or for lossy and converted models exactly what libtiff's own
// RGBA interface decodes; turned by the Orientation tag.
#include "PluginTestSupport.h"

#include "TestBmp.h"

#include <tiffio.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// One page for WriteTiffPage and the expectation builders: by default 23 x 11, 8-bit, contiguous
// RGB in uncompressed strips of 4 rows, little-endian, with no orientation tag; each test
// overrides fields with designated initializers.
struct TiffLayout {
    uint32_t width = 23, height = 11;
    uint16_t bits = 8, samples = 3;
    uint16_t photometric = PHOTOMETRIC_RGB;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t extra = 0; // EXTRASAMPLE_* of one extra sample, when samples has one
    uint16_t compression = COMPRESSION_NONE;
    uint16_t predictor = 0;
    uint32_t tile = 0; // tile side; 0: strips
    // With the default height of 11 this gives strips of 4, 4 and 3 rows.
    uint32_t rowsPerStrip = 4;
    uint16_t orientation = 0; // 0: no tag
    bool bigEndian = false;
    uint16_t subsampling = 0; // YCbCr: both directions
    int seed = 0;
    uint32_t mapScale = 0; // palette: 0 for MapValue's map, else a map of MapByte × mapScale
};

uint32_t Max(int bits) {
    // Largest value of a sample: 1 for 1 bit, 15 for 4, 65535 for 16.
    return (1u << bits) - 1;
}

// Sample s of pixel (x, y); associated alpha pages keep colour at or below alpha.
uint32_t SampleOf(const TiffLayout& t, uint32_t x, uint32_t y, int s) {
    // A fixed pattern per sample; on 16-bit pages it is multiplied by 251 and 263 so values spread
    // over the whole range and their low bytes vary, and the modulo keeps it within max. For the
    // default 8-bit layout, pixel (1, 0) sample 0 is 7.
    const uint32_t max = Max(t.bits);
    const uint32_t spread = t.bits == 16 ? 251u : 1u;
    uint32_t v = ((x * (7 + 5 * s) + y * (3 + 2 * s) + (x * y) % 13 + s * 31 + t.seed) * spread *
                  (t.bits == 16 ? 263u : 1u)) %
                 (max + 1);
    const int alphaSample = t.samples - 1;
    // The alpha sample is a ramp across x, 0 at the left edge and max at the right; for width 1
    // the divisor is 1 and alpha is 0.
    if (t.extra != 0 && s == alphaSample) v = (x * max / (t.width > 1 ? t.width - 1 : 1));
    if (t.extra == EXTRASAMPLE_ASSOCALPHA && s < alphaSample) {
        // Associated colour is scaled by that ramp: the nested call, marked unassociated, returns
        // just the alpha for the same width, depth and sample count, and the 64-bit product keeps
        // 16-bit values from overflowing.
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
    // Wraps to 16 bits; channel 0 at index 1 gives 9001, whose low byte is neither 0 nor equal to
    // its high byte.
    return static_cast<uint16_t>((index * (9001 + channel * 77) + channel * 12345) % 65536);
}

// The 8-bit colours of the maps that writers scale by 256 or 257 (or leave at 8 bits).
uint8_t MapByte(int channel, uint32_t index) {
    // The cast wraps the value to one byte.
    return static_cast<uint8_t>(index * (31 + channel * 6) + channel * 70 + 3);
}

uint16_t MapEntry(const TiffLayout& t, int channel, uint32_t index) {
    // mapScale 256 gives byte x 256, 257 gives byte x 257, and 1 leaves the byte as the whole
    // 16-bit entry, so no entry exceeds 255.
    return t.mapScale == 0 ? MapValue(channel, index)
                           : static_cast<uint16_t>(MapByte(channel, index) * t.mapScale);
}

// What a colour map entry means at 8 bits.
uint8_t MapColor(const TiffLayout& t, int channel, uint32_t index) {
    // The high byte of MapValue; for a scaled map the byte itself, which for scale 1 is the
    // entry's low byte and for 256 or 257 its high byte.
    return t.mapScale == 0 ? static_cast<uint8_t>(MapValue(channel, index) >> 8)
                           : MapByte(channel, index);
}

void WriteTiffPage(TIFF* tiff, const TiffLayout& t) {
    // All fields are set before TIFFTileSize, TIFFScanlineSize and TIFFVStripSize are asked below,
    // since those sizes depend on depth, samples, planarity and subsampling.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, t.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, t.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, t.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, t.samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, t.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, t.planar);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, t.compression);
    if (t.predictor != 0) TIFFSetField(tiff, TIFFTAG_PREDICTOR, t.predictor);
    // WebP is made lossless so its page can be compared with the samples written; JPEG stays lossy
    // and is compared with libtiff's own decode.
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
        // With JPEGCOLORMODE_RGB libtiff takes RGB rows and does the YCbCr conversion itself,
        // which is why a JPEG YCbCr page is packed from SampleOf like an RGB one.
        if (t.compression == COMPRESSION_JPEG)
            TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    std::vector<uint16_t> map[3];
    if (t.photometric == PHOTOMETRIC_PALETTE) {
        // One entry per possible index in each of the three channels: 16 for a 4-bit page, 65536
        // for a 16-bit one.
        for (int c = 0; c < 3; ++c)
            for (uint32_t i = 0; i <= Max(t.bits); ++i)
                map[c].push_back(MapEntry(t, c, i));
        TIFFSetField(tiff, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    }
    // Separate planes hold one sample a pixel each, plane p giving sample p; a contiguous page is
    // one plane with every sample interleaved.
    const bool separate = t.planar == PLANARCONFIG_SEPARATE;
    const int planes = separate ? t.samples : 1;
    const int perPixel = separate ? 1 : t.samples;
    // One packed row of plane p, pixels [x0, x0 + count) of row y (0 past the page).
    auto packRow = [&](int p, uint32_t y, uint32_t x0, uint32_t count, uint8_t* out, size_t bytes) {
        // Zeroed first because depths below 8 OR their samples into shared bytes.
        std::fill(out, out + bytes, 0);
        for (uint32_t i = 0; i < count; ++i)
            for (int k = 0; k < perPixel; ++k) {
                const uint32_t x = x0 + i;
                const uint32_t v =
                    x < t.width && y < t.height ? SampleOf(t, x, y, separate ? p : k) : 0;
                const size_t index = static_cast<size_t>(i) * perPixel + k;
                if (t.bits == 16) {
                    const uint16_t v16 = static_cast<uint16_t>(v);
                    // 16-bit samples go in host byte order, as libtiff's write calls take them,
                    // whatever the file's byte order.
                    std::memcpy(out + 2 * index, &v16, 2);
                } else if (t.bits == 8) {
                    out[index] = static_cast<uint8_t>(v);
                } else {
                    // Sub-byte samples are packed from the high bit: at 2 bits, index 5 starts at
                    // bit 10 and goes into byte 1 shifted left by 4.
                    const size_t bit = index * t.bits;
                    out[bit / 8] |= static_cast<uint8_t>(v << (8 - t.bits - bit % 8));
                }
            }
    };
    if (t.tile != 0) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, t.tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, t.tile);
        // One tile buffer is reused for every tile; tiles crossing the right or bottom edge get
        // zeros past the page from packRow.
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tiff)));
        const size_t rowBytes = static_cast<size_t>(TIFFTileRowSize(tiff));
        // For 37 x 21 with 16-pixel tiles this writes 3 x 2 tiles per plane, each addressed by its
        // top-left pixel and plane.
        for (int p = 0; p < planes; ++p)
            for (uint32_t ty = 0; ty < t.height; ty += t.tile)
                for (uint32_t tx = 0; tx < t.width; tx += t.tile) {
                    for (uint32_t r = 0; r < t.tile; ++r)
                        packRow(p, ty + r, tx, t.tile, tile.data() + r * rowBytes, rowBytes);
                    // ASSERT_GE returns from this function when a write fails, leaving the rest of
                    // the page unwritten.
                    ASSERT_GE(TIFFWriteTile(tiff, tile.data(), tx, ty, 0, static_cast<uint16_t>(p)),
                              0);
                }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, t.rowsPerStrip);
        const size_t rowBytes = static_cast<size_t>(TIFFScanlineSize(tiff));
        for (int p = 0; p < planes; ++p)
            for (uint32_t y0 = 0; y0 < t.height; y0 += t.rowsPerStrip) {
                // The last strip may be shorter: 11 rows in strips of 4 end with 3.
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
                // TIFFComputeStrip turns the first row and the plane into the strip number, so
                // each plane's strips follow the previous plane's.
                ASSERT_GE(TIFFWriteEncodedStrip(
                              tiff, TIFFComputeStrip(tiff, y0, static_cast<uint16_t>(p)),
                              strip.data(), static_cast<tmsize_t>(strip.size())),
                          0);
            }
    }
}

std::vector<uint8_t> WriteTiff(const std::vector<TiffLayout>& pages, const std::string& path) {
    // The first page decides the byte order of the whole file: "wb" big-endian, "wl"
    // little-endian.
    TIFF* tiff = TIFFOpen(path.c_str(), pages[0].bigEndian ? "wb" : "wl");
    EXPECT_NE(tiff, nullptr);
    for (const TiffLayout& page : pages) {
        WriteTiffPage(tiff, page);
        // Each directory is written after its page, so the next page starts a new one.
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
    // The bytes returned are the file read back from path after closing.
    return ReadFile(path);
}

uint8_t To8(uint32_t v, int bits) {
    // 16-bit samples round to nearest, e.g. 128 gives 0 and 129 gives 1; smaller depths scale
    // exactly, as their maxima 1, 3, 15 and 255 all divide 255.
    return static_cast<uint8_t>(bits == 16 ? (v * 255 + 32767) / 65535 : v * 255 / Max(bits));
}

// What the written samples mean, as stored.
Picture Expected(const TiffLayout& t) {
    // Starts at 255 everywhere, so pages with no extra sample stay opaque.
    Picture picture(static_cast<int>(t.width), static_cast<int>(t.height));
    const uint32_t max = Max(t.bits);
    for (uint32_t y = 0; y < t.height; ++y)
        for (uint32_t x = 0; x < t.width; ++x) {
            uint8_t* out = picture.At(static_cast<int>(x), static_cast<int>(y));
            // Colour samples per pixel: 3 for RGB, 4 for CMYK, 1 for gray and palette; the alpha
            // sample, when there is one, comes right after them.
            const int colorSamples = t.photometric == PHOTOMETRIC_RGB         ? 3
                                     : t.photometric == PHOTOMETRIC_SEPARATED ? 4
                                                                              : 1;
            uint32_t c[4] = {};
            for (int s = 0; s < colorSamples; ++s)
                c[s] = SampleOf(t, x, y, s);
            if (t.extra != 0) {
                const uint32_t a = SampleOf(t, x, y, colorSamples);
                // Associated alpha is undone with rounding and clamped to max; a zero alpha gives
                // zero colour.
                if (t.extra == EXTRASAMPLE_ASSOCALPHA)
                    for (int s = 0; s < colorSamples; ++s)
                        c[s] = a == 0 ? 0 : std::min<uint32_t>(max, (c[s] * max + a / 2) / a);
                out[3] = To8(a, t.bits);
            }
            switch (t.photometric) {
            case PHOTOMETRIC_MINISBLACK:
            case PHOTOMETRIC_MINISWHITE: {
                // MinIsWhite is inverted at full depth, before the 8-bit reduction.
                const uint32_t v = t.photometric == PHOTOMETRIC_MINISWHITE ? max - c[0] : c[0];
                out[0] = out[1] = out[2] = To8(v, t.bits);
                break;
            }
            case PHOTOMETRIC_PALETTE:
                // Palette pixels look up their index in the 8-bit meaning of the map.
                for (int k = 0; k < 3; ++k)
                    out[k] = MapColor(t, k, c[0]);
                break;
            case PHOTOMETRIC_RGB:
                for (int k = 0; k < 3; ++k)
                    out[k] = To8(c[k], t.bits);
                break;
            case PHOTOMETRIC_SEPARATED: {
                // Ink formula: each of R, G, B is (255 - ink) x (255 - K) / 255, rounded; e.g. C =
                // 0 and K = 0 give 255, and K = 255 gives 0.
                const uint32_t k = 255 - To8(c[3], t.bits);
                for (int i = 0; i < 3; ++i)
                    out[i] = static_cast<uint8_t>(((255 - To8(c[i], t.bits)) * k + 127) / 255);
                break;
            }
            }
        }
    return picture;
}

// The deep samples a 16-bit gray or RGB page hands over: its samples as written (white at the
// top, alpha straight); none for other pages.
std::optional<DeepPicture> DeepExpected(const TiffLayout& t) {
    // Pages other than 16-bit gray or RGB return nullopt, so Check compares only their 8-bit
    // conversion.
    const bool gray =
        t.photometric == PHOTOMETRIC_MINISBLACK || t.photometric == PHOTOMETRIC_MINISWHITE;
    if (t.bits != 16 || !(gray || t.photometric == PHOTOMETRIC_RGB)) return std::nullopt;
    const int colorSamples = gray ? 1 : 3;
    DeepPicture deep;
    deep.width = static_cast<int>(t.width);
    deep.height = static_cast<int>(t.height);
    deep.channels = colorSamples + (t.extra != 0 ? 1 : 0);
    deep.samples.resize(static_cast<size_t>(deep.width) * deep.height * deep.channels);
    const uint32_t max = Max(16);
    for (int y = 0; y < deep.height; ++y)
        for (int x = 0; x < deep.width; ++x) {
            const auto ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
            // With no extra sample alpha is max and is not stored; the unassociation branch below
            // needs ASSOCALPHA anyway.
            const uint32_t a = t.extra != 0 ? SampleOf(t, ux, uy, colorSamples) : max;
            for (int s = 0; s < colorSamples; ++s) {
                uint32_t v = SampleOf(t, ux, uy, s);
                if (t.extra == EXTRASAMPLE_ASSOCALPHA)
                    v = a == 0 ? 0 : std::min<uint32_t>(max, (v * max + a / 2) / a);
                if (t.photometric == PHOTOMETRIC_MINISWHITE) v = max - v;
                deep.At(x, y, s) = static_cast<uint16_t>(v);
            }
            if (t.extra != 0) deep.At(x, y, colorSamples) = static_cast<uint16_t>(a);
        }
    return deep;
}

// libtiff's own RGBA decode of the first page, as stored.
Picture DecodeWithLibtiff(const std::string& path) {
    // Old-style JPEG pages come with a notice on every read.
    const TIFFErrorHandler warnings = TIFFSetWarningHandler(nullptr);
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    uint16_t photometric = 0, compression = 0;
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
    // JPEG-coded YCbCr pages are read back as RGB by libtiff's codec, matching how the writer was
    // set.
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG)
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    std::vector<uint32_t> raster(static_cast<size_t>(width) * height);
    TIFFRGBAImage image;
    char message[1024];
    EXPECT_TRUE(TIFFRGBAImageBegin(&image, tiff, 0, message)) << message;
    // Both orientations are forced to top-left, so the raster comes out top row first in stored
    // order with no turn applied, matching Expected before Oriented.
    image.orientation = image.req_orientation = ORIENTATION_TOPLEFT;
    EXPECT_TRUE(TIFFRGBAImageGet(&image, raster.data(), width, height));
    TIFFRGBAImageEnd(&image);
    TIFFClose(tiff);
    TIFFSetWarningHandler(warnings);
    Picture picture(static_cast<int>(width), static_cast<int>(height));
    // Only R, G and B are taken; alpha stays 255 from the constructor.
    for (size_t i = 0; i < raster.size(); ++i) {
        picture.rgba[4 * i] = static_cast<uint8_t>(TIFFGetR(raster[i]));
        picture.rgba[4 * i + 1] = static_cast<uint8_t>(TIFFGetG(raster[i]));
        picture.rgba[4 * i + 2] = static_cast<uint8_t>(TIFFGetB(raster[i]));
    }
    return picture;
}

// ---- Files laid out directory first ----
// Some writers put the directory before the strips, so that a cut file keeps it whole and
// libtiff opens it; libtiff itself writes the directory last.

struct Entry {
    uint16_t tag, type; // SHORT or LONG
    std::vector<uint32_t> values;
};

// A little-endian file of one page: its directory of `entries` (sorted by tag) and their
// values first, then the strips, whose offsets and byte counts it adds. A JPEGInterchange-
// Format entry is made to point at the first strip, and its length entry to hold its size.
std::vector<uint8_t> DirectoryFirstTiff(std::vector<Entry> entries,
                                        const std::vector<std::vector<uint8_t>>& strips) {
    // StripOffsets starts as a placeholder of the right count so its size is known for the layout;
    // its values are filled once the strip positions are known.
    entries.push_back({TIFFTAG_STRIPOFFSETS, TIFF_LONG, std::vector<uint32_t>(strips.size())});
    entries.push_back({TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {}});
    for (const auto& strip : strips)
        entries.back().values.push_back(static_cast<uint32_t>(strip.size()));
    // TIFF directories list entries in ascending tag order.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    auto bytes = [](const Entry& e) { return e.values.size() * (e.type == TIFF_SHORT ? 2u : 4u); };
    // The directory sits right after the 8-byte header: 2 bytes of count, 12 per entry, 4 for the
    // next offset; e.g. 9 entries put the out-of-line values at 122.
    const size_t directory = 8, valuesAt = directory + 2 + 12 * entries.size() + 4;
    size_t stripsAt = valuesAt;
    // Only values over 4 bytes live outside their entry, so only they push the strips further; a
    // 3-sample BitsPerSample of 6 bytes or StripOffsets for 4 strips of 16 bytes count.
    for (const Entry& e : entries)
        if (bytes(e) > 4) stripsAt += bytes(e);
    std::vector<uint32_t> offsets;
    for (size_t i = 0, at = stripsAt; i < strips.size(); at += strips[i].size(), ++i)
        offsets.push_back(static_cast<uint32_t>(at));
    for (Entry& e : entries) {
        if (e.tag == TIFFTAG_STRIPOFFSETS) e.values = offsets;
        // The JPEGInterchangeFormat pair points at the first strip and gives its size.
        if (e.tag == TIFFTAG_JPEGIFOFFSET) e.values = {offsets[0]};
        if (e.tag == TIFFTAG_JPEGIFBYTECOUNT) e.values = {static_cast<uint32_t>(strips[0].size())};
    }
    // Header: "II" for little-endian, 42, first directory at offset 8.
    std::vector<uint8_t> file = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // Writes the low size bytes of v, least significant first.
    auto put = [](std::vector<uint8_t>& out, uint32_t v, int size) {
        for (int i = 0; i < size; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    std::vector<uint8_t> values;
    put(file, static_cast<uint32_t>(entries.size()), 2);
    for (const Entry& e : entries) {
        put(file, e.tag, 2);
        put(file, e.type, 2);
        put(file, static_cast<uint32_t>(e.values.size()), 4);
        std::vector<uint8_t> packed;
        for (uint32_t v : e.values)
            put(packed, v, e.type == TIFF_SHORT ? 2 : 4);
        // Values of 4 bytes or fewer sit in the entry, left-aligned and zero-padded; longer ones
        // get an offset into the values area, laid out in entry order, which is why the offsets
        // match the stripsAt sum above.
        if (packed.size() <= 4) {
            packed.resize(4, 0);
            file.insert(file.end(), packed.begin(), packed.end());
        } else {
            put(file, static_cast<uint32_t>(valuesAt + values.size()), 4);
            values.insert(values.end(), packed.begin(), packed.end());
        }
    }
    put(file, 0, 4); // no next directory
    // The out-of-line values follow the directory, then the strips in order, at the offsets
    // computed above.
    file.insert(file.end(), values.begin(), values.end());
    for (const auto& strip : strips)
        file.insert(file.end(), strip.begin(), strip.end());
    return file;
}

// The entries every page has: its size, samples, colour model and compression.
std::vector<Entry> PageEntries(uint32_t width, uint32_t height, uint32_t rowsPerStrip,
                               uint16_t photometric, uint16_t compression, uint16_t samples = 3,
                               uint16_t bits = 8) {
    return {{TIFFTAG_IMAGEWIDTH, TIFF_LONG, {width}},
            {TIFFTAG_IMAGELENGTH, TIFF_LONG, {height}},
            {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, std::vector<uint32_t>(samples, bits)},
            {TIFFTAG_COMPRESSION, TIFF_SHORT, {compression}},
            {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {photometric}},
            {TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {samples}},
            {TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {rowsPerStrip}}};
}

// Bytes that vary everywhere: any of them make a YCbCr or L*a*b* picture.
std::vector<uint8_t> AnyBytes(size_t size, int seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 37 + (i / 97) * 11 + static_cast<size_t>(seed));
    return bytes;
}

// The fixture adds Check to the conversion helpers; each Check loads iftiff.spi afresh from beside
// the test program.
class TiffPlugin : public ConversionTest {
protected:
    // Decodes the page through the plug-in and converts it with the program; both must
    // equal `expected` turned by the page's orientation. A page with deep samples gives a
    // 16-bit PNG of them, and with /8 the PNG of its DIB.
    void Check(const TiffLayout& layout, const Picture& stored, const std::string& path, int bits,
               const std::optional<DeepPicture>& deep = std::nullopt) {
        // The plug-in is given the file's bytes, while Converted and ConvertedDeep convert the
        // same path.
        const auto file = ReadFile(path);
        const Picture expected = Oriented(stored, layout.orientation);
        const auto decoded = FormatPlugin("iftiff.spi").Decode(file);
        ASSERT_EQ(decoded.code, SPI_ALL_RIGHT);
        EXPECT_EQ(decoded.bits, bits);
        // Alpha transparency is expected exactly when the DIB is 32-bit.
        EXPECT_EQ(decoded.transparency,
                  bits == 32 ? SPI_TRANSPARENCY_ALPHA : SPI_TRANSPARENCY_NONE);
        EXPECT_TRUE(SamePixels(expected, decoded.picture));
        if (!deep) {
            EXPECT_TRUE(Converted(path, expected));
            return;
        }
        // Deep pages are checked twice: the default run must give their 16-bit samples turned the
        // same way, and a run with EightBitOption must give the DIB's picture.
        EXPECT_TRUE(ConvertedDeep(path, Oriented(*deep, layout.orientation)));
        ConversionSettings eightBit;
        eightBit.EightBitOption = true;
        EXPECT_TRUE(Converted(path, expected, eightBit));
    }
};

TEST_F(TiffPlugin, EveryColourModelDepthAndLayoutGivesTheSamplesWritten) {
    // The DIB depth follows from the page: 2-bit sources widen to 4, 16-bit gray narrows to 8,
    // 16-bit palettes and RGB or CMYK pages give 24, any alpha gives 32.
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
        {"gray with alpha, 16-bit",
         {.bits = 16,
          .samples = 2,
          .photometric = PHOTOMETRIC_MINISBLACK,
          .extra = EXTRASAMPLE_UNASSALPHA},
         32},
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
        {"RGB 16-bit, turned a quarter",
         {.width = 9, .height = 5, .bits = 16, .orientation = 6},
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
    // Each case rewrites page.tif, so each check reads the page of its own case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/page.tif";
        WriteTiff({c.layout}, path);
        // DeepExpected is nullopt except for the 16-bit gray and RGB cases.
        Check(c.layout, Expected(c.layout), path, c.bits, DeepExpected(c.layout));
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
            // A 16-bit palette has more colours than a DIB table holds, so its DIB is 24-bit; 4-
            // and 8-bit maps keep their depth.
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
        // Codecs absent from the linked libtiff are skipped; at least 10 of the 14 cases must
        // still run.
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
        // Fax and JBIG cases become 1-bit MinIsWhite pages, giving a 1-bit DIB; the rest stay
        // 8-bit RGB and give 24.
        if (c.bilevel)
            layout.bits = 1, layout.samples = 1, layout.photometric = PHOTOMETRIC_MINISWHITE;
        const std::string path = dir + "/packed.tif";
        WriteTiff({layout}, path);
        // The JPEG case is lossy, so its reference is libtiff's own decode of the written file.
        Check(layout, c.lossy ? DecodeWithLibtiff(path) : Expected(layout), path,
              c.bilevel ? 1 : 24);
    }
    EXPECT_GE(tried, 10);
}

TEST_F(TiffPlugin, ColourModelsThatLibtiffConverts) {
    // YCbCr pages (subsampled, and JPEG-compressed) come as libtiff decodes them.
    for (uint16_t compression : {COMPRESSION_NONE, COMPRESSION_JPEG}) {
        SCOPED_TRACE(compression);
        // 2 x 2 subsampling on a 32 x 16 page, in one strip of all 16 rows.
        const TiffLayout layout{.width = 32,
                                .height = 16,
                                .photometric = PHOTOMETRIC_YCBCR,
                                .compression = compression,
                                .rowsPerStrip = 16,
                                .subsampling = 2};
        const std::string path = dir + "/ycbcr.tif";
        WriteTiff({layout}, path);
        // The uncompressed page's bytes are arbitrary, so libtiff's decode is the only reference.
        Check(layout, DecodeWithLibtiff(path), path, 24);
    }
}

TEST_F(TiffPlugin, TheOrientationTagTurnsThePage) {
    // All eight values over three page kinds: 8-bit RGB strips, 1-bit gray, and tiled 4-bit
    // palette.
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
            // An 8-bit RGB base gives a 24-bit DIB; the others keep 1 and 4 bits.
            Check(layout, Expected(layout), path, base.bits == 8 ? 24 : base.bits);
            PictureInfo info{};
            ASSERT_EQ(FormatPlugin("iftiff.spi").GetPictureInfo(ReadFile(path), info),
                      SPI_ALL_RIGHT);
            // GetPictureInfo reports the turned width: for values 5 to 8, the page's height.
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
    // Only the first page is expected; the second, of another size and depth, must not show.
    Check(first, Expected(first), path, 24);
}

TEST_F(TiffPlugin, AFileWhoseDataEndsBeforeItsPictureIsBroken) {
    // Files whose directory comes first, cut short: libtiff reports a strip it cannot read
    // as an error, and libjpeg an early end inside a JPEG strip as a warning, both of which
    // the RGBA interface and libtiff's JPEG codecs would otherwise go past with a picture
    // that is partly gray or black.
    const uint32_t width = 48, height = 32;
    // One baseline JPEG per strip of the given rows, its seed the strip's first row so that strips
    // differ.
    auto jpegStrips = [&](uint32_t rows) {
        std::vector<std::vector<uint8_t>> strips;
        for (uint32_t y = 0; y < height; y += rows)
            strips.push_back(
                BaselineJpeg(static_cast<int>(width), static_cast<int>(rows), static_cast<int>(y)));
        return strips;
    };
    // All four pages are 48 x 32: YCbCr and L*a*b* in stored strips of 8 rows, JPEG strips of 16
    // rows, and an old-style JPEG of one strip holding the whole height.
    std::vector<Entry> ycbcr = PageEntries(width, height, 8, PHOTOMETRIC_YCBCR, COMPRESSION_NONE);
    std::vector<Entry> lab = PageEntries(width, height, 8, PHOTOMETRIC_CIELAB, COMPRESSION_NONE);
    std::vector<Entry> jpeg = PageEntries(width, height, 16, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG);
    std::vector<Entry> oldJpeg =
        PageEntries(width, height, height, PHOTOMETRIC_YCBCR, COMPRESSION_OJPEG);
    // Placeholder values; DirectoryFirstTiff points these at the first strip and gives its size.
    oldJpeg.push_back({TIFFTAG_JPEGIFOFFSET, TIFF_LONG, {0}});
    oldJpeg.push_back({TIFFTAG_JPEGIFBYTECOUNT, TIFF_LONG, {0}});
    std::vector<std::vector<uint8_t>> ycbcrStrips, labStrips;
    for (uint32_t y = 0; y < height; y += 8) {
        // With 2 x 2 units of four luma and two chroma bytes, 8 rows of 48 pixels take 48 x 8 x 3
        // / 2 = 576 bytes; L*a*b* takes 3 bytes a pixel, 1152.
        ycbcrStrips.push_back(AnyBytes(width * 8 * 3 / 2, static_cast<int>(y))); // 2 x 2 units
        labStrips.push_back(AnyBytes(width * 8 * 3, static_cast<int>(y)));
    }
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        bool rgba; // decoded through libtiff's RGBA interface
    } cases[] = {
        {"YCbCr, stored", DirectoryFirstTiff(ycbcr, ycbcrStrips), true},
        {"CIE L*a*b*, stored", DirectoryFirstTiff(lab, labStrips), true},
        {"JPEG strips", DirectoryFirstTiff(jpeg, jpegStrips(16)), false},
        {"old-style JPEG", DirectoryFirstTiff(oldJpeg, jpegStrips(height)), true},
    };
    const FormatPlugin plugin("iftiff.spi");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole, the file is the picture libtiff decodes.
        const std::string path = Put("whole.tif", c.file);
        const auto whole = plugin.Decode(c.file);
        ASSERT_EQ(whole.code, SPI_ALL_RIGHT);
        EXPECT_TRUE(SamePixels(DecodeWithLibtiff(path), whole.picture));
        for (const int percent : {60, 80, 95}) {
            // Each cut keeps the directory at the front and loses later strip data, and every cut
            // must be reported as SPI_OUT_OF_ORDER rather than decoded.
            const std::vector<uint8_t> cut(
                c.file.begin(), c.file.begin() + static_cast<long>(c.file.size() * percent / 100));
            EXPECT_EQ(plugin.Decode(cut).code, SPI_OUT_OF_ORDER) << "cut to " << percent << " %";
        }
    }
    // Strips whose coded data stops halfway, within the bytes the directory gives them: a
    // writer's cut, where libtiff reads every strip and only the codec can tell (libjpeg
    // and the fax decoder warn, and fill the rest).
    auto halved = [](std::vector<std::vector<uint8_t>> strips) {
        // Halving before DirectoryFirstTiff makes the byte counts in the directory match the
        // shortened strips.
        for (auto& strip : strips)
            strip.resize(strip.size() / 2);
        return strips;
    };
    // A real group 4 strip comes from libtiff: the page is written whole, then its coded strip is
    // read back raw.
    const TiffLayout faxLayout{.width = width,
                               .height = height,
                               .bits = 1,
                               .samples = 1,
                               .photometric = PHOTOMETRIC_MINISWHITE,
                               .compression = COMPRESSION_CCITTFAX4,
                               .rowsPerStrip = height};
    WriteTiff({faxLayout}, dir + "/fax.tif");
    TIFF* written = TIFFOpen((dir + "/fax.tif").c_str(), "r");
    // TIFFRawStripSize gives the coded size of strip 0, the only strip since rowsPerStrip is the
    // height.
    std::vector<uint8_t> faxStrip(static_cast<size_t>(TIFFRawStripSize(written, 0)));
    TIFFReadRawStrip(written, 0, faxStrip.data(), static_cast<tmsize_t>(faxStrip.size()));
    TIFFClose(written);
    const std::vector<Entry> fax =
        PageEntries(width, height, height, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 1, 1);
    for (const auto& [name, file] :
         {std::pair{"JPEG strips", DirectoryFirstTiff(jpeg, halved(jpegStrips(16)))},
          std::pair{"old-style JPEG", DirectoryFirstTiff(oldJpeg, halved(jpegStrips(height)))},
          std::pair{"CCITT group 4", DirectoryFirstTiff(fax, halved({faxStrip}))}}) {
        SCOPED_TRACE(name);
        // Each halved file must be reported broken, like the cut ones.
        EXPECT_EQ(plugin.Decode(file).code, SPI_OUT_OF_ORDER);
    }
}

} // namespace

// Three pages must convert without a failure and with one line on standard error naming the page
// count.
TEST_F(TiffPlugin, AFileOfSeveralPagesGivesItsFirstAndSaysSoInOneLineThatIsNoFailure) {
    const std::string path = dir + "/pages.tif";
    const TiffLayout first{.width = 9, .height = 5, .seed = 1};
    WriteTiff({first, {.width = 4, .height = 4, .seed = 2}, {.width = 6, .height = 3, .seed = 3}},
              path);
    const BatchResult result = ConvertInBatch(path, {});
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(result.said, path + ": it holds 3 pages: the PNG keeps the first\n");
    // The first page, as a file of it alone gives it.
    const std::string single = dir + "/single.tif";
    // single.tif holds only the first page, giving the reference PNG and no message at all.
    WriteTiff({first}, single);
    const BatchResult alone = ConvertInBatch(single, {});
    EXPECT_EQ(alone.said, "");
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> expected, got;
    std::string error;
    // w and h are overwritten by the second decode; both PNGs must hold the 9-pixel-wide first
    // page.
    ASSERT_TRUE(DecodeRgbaWithLibpng(alone.png, w, h, expected, error)) << error;
    ASSERT_TRUE(DecodeRgbaWithLibpng(result.png, w, h, got, error)) << error;
    EXPECT_EQ(got, expected);
    EXPECT_EQ(w, 9u);
}

std::vector<uint8_t> SampleTiff(const std::string& path) {
    // A 40 x 30 LZW-compressed RGB page of the default layout, written at path, its bytes
    // returned.
    return WriteTiff({{.width = 40, .height = 30, .compression = COMPRESSION_LZW}}, path);
}
