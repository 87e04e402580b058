// Our JPEG plug-in: files written by libjpeg's own encoder in every colour model, sampling
// and coding it offers, converted by the program's driver; the PNG must hold exactly what
// libjpeg decodes from the same file, turned by its EXIF orientation.
#include "PluginTestSupport.h"

#include "TestBmp.h"

#include <cstdio>
#include <jpeglib.h>

#include <gtest/gtest.h>

namespace {

struct JpegLayout {
    int width = 24, height = 16;
    int seed = 0;
    J_COLOR_SPACE space = JCS_YCbCr;  // the file's colour model
    int hSampling = 2, vSampling = 2; // of the first component
    bool progressive = false;
    bool arithmetic = false;
    bool adobeMarker = true;   // CMYK and YCCK: Adobe's marker (and its inverted inks)
    std::vector<uint8_t> exif; // an APP1 block, none when empty
    int restartRows = 0;
    int flatFrom = 1 << 30;     // the rows from here on are mid-gray
    bool separateScans = false; // sequential, each component in a scan of its own
};

// A picture with detail in every channel, different at every pixel.
uint8_t Sample(int x, int y, int channel) {
    return static_cast<uint8_t>(
        (x * (37 + channel * 11) + y * (23 + channel * 7) + channel * 50 + (x * y) % 29) & 255);
}

// An EXIF block whose first directory holds a tag before the orientation (of `type`:
// SHORT 3, LONG 4, SSHORT 8, SLONG 9, with `value`); `entries` and `directory` can be made
// to lie.
struct Exif {
    uint32_t value = 1;
    bool bigEndian = false;
    uint32_t type = 3;
    uint32_t entries = 2;
    uint32_t directory = 8;
    size_t keep = SIZE_MAX; // bytes kept of the block
};
std::vector<uint8_t> ExifBlock(const Exif& exif) {
    // The TIFF structure follows the six-byte name; its offsets count from its own start.
    std::vector<uint8_t> tiff = {'E', 'x', 'i', 'f', 0, 0};
    auto put16 = [&](uint32_t v) {
        if (exif.bigEndian) tiff.push_back(static_cast<uint8_t>(v >> 8));
        tiff.push_back(static_cast<uint8_t>(v));
        if (!exif.bigEndian) tiff.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto put32 = [&](uint32_t v) {
        if (exif.bigEndian)
            put16(v >> 16), put16(v & 0xFFFF);
        else
            put16(v & 0xFFFF), put16(v >> 16);
    };
    tiff.push_back(exif.bigEndian ? 'M' : 'I');
    tiff.push_back(exif.bigEndian ? 'M' : 'I');
    put16(42);
    put32(exif.directory);
    put16(exif.entries);
    put16(0x010F), put16(2), put32(4), put32(0x61626300); // Make, "abc"
    put16(0x0112), put16(exif.type), put32(1);
    if (exif.type == 4 || exif.type == 9)
        put32(exif.value);
    else
        put16(exif.value), put16(0);
    put32(0); // no next directory
    if (tiff.size() > exif.keep) tiff.resize(exif.keep);
    return tiff;
}

std::vector<uint8_t> WriteJpeg(const JpegLayout& layout) {
    jpeg_compress_struct jpeg{};
    jpeg_error_mgr errors{};
    jpeg.err = jpeg_std_error(&errors);
    jpeg_create_compress(&jpeg);
    unsigned char* memory = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&jpeg, &memory, &size);
    jpeg.image_width = static_cast<JDIMENSION>(layout.width);
    jpeg.image_height = static_cast<JDIMENSION>(layout.height);
    const bool gray = layout.space == JCS_GRAYSCALE;
    const bool cmyk = layout.space == JCS_CMYK || layout.space == JCS_YCCK;
    jpeg.input_components = gray ? 1 : cmyk ? 4 : 3;
    jpeg.in_color_space = gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&jpeg);
    jpeg_set_colorspace(&jpeg, layout.space);
    jpeg_set_quality(&jpeg, 90, TRUE);
    jpeg.comp_info[0].h_samp_factor = layout.hSampling;
    jpeg.comp_info[0].v_samp_factor = layout.vSampling;
    if (layout.progressive) jpeg_simple_progression(&jpeg);
    std::vector<jpeg_scan_info> scans;
    if (layout.separateScans) {
        for (int c = 0; c < jpeg.num_components; ++c)
            scans.push_back({1, {c}, 0, 63, 0, 0});
        jpeg.scan_info = scans.data();
        jpeg.num_scans = static_cast<int>(scans.size());
    }
    jpeg.arith_code = layout.arithmetic;
    jpeg.restart_in_rows = layout.restartRows;
    if (cmyk) jpeg.write_Adobe_marker = layout.adobeMarker;
    jpeg_start_compress(&jpeg, TRUE);
    if (!layout.exif.empty())
        jpeg_write_marker(&jpeg, JPEG_APP0 + 1, layout.exif.data(),
                          static_cast<unsigned>(layout.exif.size()));
    std::vector<JSAMPLE> row(static_cast<size_t>(layout.width) * jpeg.input_components);
    for (int y = 0; y < layout.height; ++y) {
        for (int x = 0; x < layout.width; ++x)
            for (int c = 0; c < jpeg.input_components; ++c)
                row[static_cast<size_t>(x * jpeg.input_components + c)] =
                    y >= layout.flatFrom ? 128 : Sample(x + layout.seed, y, c);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&jpeg, rows, 1);
    }
    jpeg_finish_compress(&jpeg);
    jpeg_destroy_compress(&jpeg);
    std::vector<uint8_t> bytes(memory, memory + size);
    free(memory);
    return bytes;
}

// libjpeg's own decode as stored; CMYK through the ink formula the plug-in documents.
Picture DecodeWithLibjpeg(const std::vector<uint8_t>& file) {
    jpeg_decompress_struct jpeg{};
    jpeg_error_mgr errors{};
    jpeg.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&jpeg);
    jpeg_mem_src(&jpeg, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&jpeg, TRUE);
    const bool cmyk = jpeg.jpeg_color_space == JCS_CMYK || jpeg.jpeg_color_space == JCS_YCCK;
    const bool inverted = jpeg.saw_Adobe_marker;
    if (!cmyk && jpeg.jpeg_color_space != JCS_GRAYSCALE) jpeg.out_color_space = JCS_RGB;
    jpeg_start_decompress(&jpeg);
    Picture picture(static_cast<int>(jpeg.output_width), static_cast<int>(jpeg.output_height));
    std::vector<JSAMPLE> row(static_cast<size_t>(jpeg.output_width) * jpeg.output_components);
    for (int y = 0; y < picture.height; ++y) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&jpeg, rows, 1);
        for (int x = 0; x < picture.width; ++x) {
            uint8_t* out = picture.At(x, y);
            const JSAMPLE* in = row.data() + static_cast<size_t>(x) * jpeg.output_components;
            if (jpeg.output_components == 1) {
                out[0] = out[1] = out[2] = in[0];
            } else if (!cmyk) {
                out[0] = in[0], out[1] = in[1], out[2] = in[2];
            } else {
                // Each ink lets 255 - ink through; an inverted file stores that already.
                const int k = inverted ? in[3] : 255 - in[3];
                for (int c = 0; c < 3; ++c) {
                    const int light = inverted ? in[c] : 255 - in[c];
                    out[c] = static_cast<uint8_t>((light * k + 127) / 255);
                }
            }
        }
    }
    jpeg_finish_decompress(&jpeg);
    jpeg_destroy_decompress(&jpeg);
    return picture;
}

class JpegPlugin : public ConversionTest {};

TEST_F(JpegPlugin, EveryColourModelAndCodingIsExactlyWhatLibjpegDecodes) {
    struct Case {
        const char* name;
        JpegLayout layout;
        int bits; // of the DIB
    } cases[] = {
        {"YCbCr 4:2:0 baseline", {}, 24},
        {"YCbCr 4:4:4 progressive, odd size",
         {.width = 37, .height = 23, .hSampling = 1, .vSampling = 1, .progressive = true},
         24},
        {"YCbCr 4:2:2 with restart markers",
         {.width = 33, .height = 17, .hSampling = 2, .vSampling = 1, .restartRows = 1},
         24},
        {"YCbCr arithmetic-coded progressive", {.progressive = true, .arithmetic = true}, 24},
        {"RGB", {.space = JCS_RGB, .hSampling = 1, .vSampling = 1}, 24},
        {"gray baseline",
         {.width = 19, .height = 11, .space = JCS_GRAYSCALE, .hSampling = 1, .vSampling = 1},
         8},
        {"gray progressive",
         {.space = JCS_GRAYSCALE, .hSampling = 1, .vSampling = 1, .progressive = true},
         8},
        {"CMYK, Adobe (inverted)", {.space = JCS_CMYK, .hSampling = 1, .vSampling = 1}, 24},
        {"CMYK without Adobe's marker",
         {.space = JCS_CMYK, .hSampling = 1, .vSampling = 1, .adobeMarker = false},
         24},
        {"YCCK progressive", {.space = JCS_YCCK, .progressive = true}, 24},
        {"components in scans of their own",
         {.width = 30, .height = 20, .separateScans = true},
         24},
        // An arithmetic coder leaves out the zero bytes that end a segment: a flat lower
        // half makes many of them in the DC refinement scan, a few in the others.
        {"arithmetic-coded, lower half flat",
         {.width = 320, .height = 240, .arithmetic = true, .flatFrom = 120},
         24},
        {"arithmetic-coded progressive, lower half flat",
         {.width = 320, .height = 240, .progressive = true, .arithmetic = true, .flatFrom = 120},
         24},
        {"1 x 1", {.width = 1, .height = 1}, 24},
    };
    FormatPlugin plugin("ifjpeg.spi");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = WriteJpeg(c.layout);
        const Picture expected = DecodeWithLibjpeg(file);
        const auto decoded = plugin.Decode(file);
        ASSERT_EQ(decoded.code, SPI_ALL_RIGHT);
        EXPECT_EQ(decoded.bits, c.bits);
        EXPECT_EQ(decoded.transparency, SPI_TRANSPARENCY_NONE);
        EXPECT_TRUE(SamePixels(expected, decoded.picture));

        EXPECT_TRUE(Converted(Put("picture.jpg", file), expected));
    }
}

TEST_F(JpegPlugin, TheExifOrientationTurnsThePicture) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
        for (bool progressive : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << "orientation " << orientation << (progressive ? ", progressive" : ""));
            const auto file =
                WriteJpeg({.width = 21,
                           .height = 13,
                           .progressive = progressive,
                           .exif = ExifBlock({.value = static_cast<uint32_t>(orientation),
                                              .bigEndian = progressive})});
            const Picture expected = Oriented(DecodeWithLibjpeg(file), orientation);
            PictureInfo info{};
            ASSERT_EQ(FormatPlugin("ifjpeg.spi").GetPictureInfo(file, info), SPI_ALL_RIGHT);
            EXPECT_EQ(info.width, expected.width);
            EXPECT_EQ(info.height, expected.height);
            EXPECT_TRUE(Converted(Put("turned.jpeg", file), expected));
        }
    }
    // Some writers store the value as a 32-bit integer, or as a signed one.
    for (const uint32_t type : {4u, 9u, 8u}) {
        for (bool bigEndian : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "type " << type << (bigEndian ? ", MM" : ", II"));
            const auto file =
                WriteJpeg({.width = 21,
                           .height = 13,
                           .exif = ExifBlock({.value = 6, .bigEndian = bigEndian, .type = type})});
            EXPECT_TRUE(Converted(Put("long.jpg", file), Oriented(DecodeWithLibjpeg(file), 6)));
        }
    }
    // A gray picture turned keeps its palette form.
    const auto gray = WriteJpeg({.width = 9,
                                 .height = 5,
                                 .space = JCS_GRAYSCALE,
                                 .hSampling = 1,
                                 .vSampling = 1,
                                 .exif = ExifBlock({.value = 6})});
    const auto decoded = FormatPlugin("ifjpeg.spi").Decode(gray);
    EXPECT_EQ(decoded.bits, 8);
    EXPECT_TRUE(SamePixels(Oriented(DecodeWithLibjpeg(gray), 6), decoded.picture));
}

TEST_F(JpegPlugin, AnExifBlockThatMakesNoSenseLeavesThePictureAsStored) {
    struct Case {
        const char* name;
        Exif exif;
    } cases[] = {
        {"value 0", {.value = 0}},
        {"value 9", {.value = 9, .bigEndian = true}},
        {"a RATIONAL, not an integer", {.value = 6, .type = 5}},
        {"a LONG above 8 whose low half is a valid value", {.value = 0x10006, .type = 4}},
        {"the directory past the block", {.value = 6, .directory = 0x7FFF}},
        {"the directory in the block's last two bytes", {.value = 6, .directory = 36}},
        {"entries claimed past the block, the orientation cut off",
         {.value = 6, .entries = 0xFFFF, .keep = 6 + 8 + 2 + 12 + 8}},
        {"the block cut inside the header", {.value = 6, .keep = 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = WriteJpeg({.width = 10, .height = 6, .exif = ExifBlock(c.exif)});
        const auto decoded = FormatPlugin("ifjpeg.spi").Decode(file);
        ASSERT_EQ(decoded.code, SPI_ALL_RIGHT);
        EXPECT_TRUE(SamePixels(DecodeWithLibjpeg(file), decoded.picture));
    }
}

TEST_F(JpegPlugin, AFileWhoseDataEndsBeforeItsPictureIsBroken) {
    // libjpeg fills what is missing with gray, warning only for Huffman-coded data cut
    // inside a scan. A cut file is no picture, with or without an end marker after the cut,
    // whatever its coding: cut inside a scan or after one.
    struct Case {
        const char* name;
        JpegLayout layout;
    } cases[] = {
        {"baseline", {}},
        {"progressive", {.progressive = true}},
        {"arithmetic-coded", {.arithmetic = true}},
        {"arithmetic-coded progressive", {.progressive = true, .arithmetic = true}},
        {"arithmetic-coded with restart markers", {.arithmetic = true, .restartRows = 1}},
        {"components in scans of their own", {.separateScans = true}},
        {"components in scans of their own, arithmetic-coded",
         {.arithmetic = true, .separateScans = true}},
    };
    const FormatPlugin plugin("ifjpeg.spi");
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.layout.width = 96;
        c.layout.height = 64;
        const auto file = WriteJpeg(c.layout);
        ASSERT_EQ(plugin.Decode(file).code, SPI_ALL_RIGHT);
        std::vector<size_t> cuts = {file.size() / 3, file.size() * 2 / 3};
        // After each scan but the last: at each start-of-scan marker but the first.
        for (size_t at = 4, seen = 0; at + 1 < file.size(); ++at)
            if (file[at] == 0xFF && file[at + 1] == 0xDA && seen++ > 0) cuts.push_back(at);
        for (const size_t length : cuts) {
            for (const bool endMarker : {false, true}) {
                std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<long>(length));
                if (endMarker) cut.insert(cut.end(), {0xFF, 0xD9});
                EXPECT_EQ(plugin.Decode(cut).code, SPI_OUT_OF_ORDER)
                    << "cut to " << length << " of " << file.size()
                    << (endMarker ? " bytes, with an end marker" : " bytes");
            }
        }
    }
    // Data lost between two restart markers: the decoder finds the next marker where it
    // wants the first and would go on from there, the rows between gray or shifted.
    for (const bool arithmetic : {false, true}) {
        SCOPED_TRACE(arithmetic ? "arithmetic-coded" : "Huffman-coded");
        auto file =
            WriteJpeg({.width = 64, .height = 64, .arithmetic = arithmetic, .restartRows = 1});
        std::vector<size_t> restarts;
        for (size_t at = 0; at + 1 < file.size(); ++at)
            if (file[at] == 0xFF && file[at + 1] >= 0xD0 && file[at + 1] <= 0xD7)
                restarts.push_back(at);
        ASSERT_GE(restarts.size(), 2u);
        file.erase(file.begin() + static_cast<long>(restarts[0]),
                   file.begin() + static_cast<long>(restarts[1]));
        EXPECT_EQ(plugin.Decode(file).code, SPI_OUT_OF_ORDER);
    }
}

// A flat progressive gray picture of side × side in `scans` scans: a DC scan of one bit a
// block, then AC scans that each skip every block in end-of-band runs of 16384 blocks,
// a few dozen bytes a scan.
std::vector<uint8_t> EndOfBandRunScans(int side, int scans) {
    std::vector<uint8_t> file = {0xFF, 0xD8};
    auto segment = [&](uint8_t code, std::vector<uint8_t> data) {
        file.insert(file.end(), {0xFF, code, static_cast<uint8_t>((data.size() + 2) >> 8),
                                 static_cast<uint8_t>(data.size() + 2)});
        file.insert(file.end(), data.begin(), data.end());
    };
    std::vector<uint8_t> table(65, 1);
    table[0] = 0;
    segment(0xDB, table);
    segment(0xC2, {8, static_cast<uint8_t>(side >> 8), static_cast<uint8_t>(side),
                   static_cast<uint8_t>(side >> 8), static_cast<uint8_t>(side), 1, 1, 0x11, 0});
    // One code of one bit in each table: DC difference 0, and an end-of-band run of 2^14
    // and more (14 bits follow it).
    std::vector<uint8_t> dc(18, 0), ac(18, 0);
    dc[1] = ac[1] = 1;
    ac[0] = 0x10;
    ac[17] = 0xE0;
    segment(0xC4, dc);
    segment(0xC4, ac);
    const size_t blocks = static_cast<size_t>((side + 7) / 8) * ((side + 7) / 8);
    segment(0xDA, {1, 1, 0x00, 0, 0, 0});
    file.insert(file.end(), (blocks + 7) / 8, 0);
    const size_t runBits = (blocks + 16383) / 16384 * 15;
    for (int i = 1; i < scans; ++i) {
        segment(0xDA, {1, 1, 0x00, 1, 63, 0});
        file.insert(file.end(), runBits / 8, 0);
        if (runBits % 8) file.push_back(static_cast<uint8_t>((1 << (8 - runBits % 8)) - 1));
    }
    file.insert(file.end(), {0xFF, 0xD9});
    return file;
}

TEST_F(JpegPlugin, TheWorkOfAllScansTogetherIsBounded) {
    // Each scan goes over the blocks of its components, however few bytes it has: a few
    // hundred end-of-band-run scans of a large picture would keep a decode busy for minutes.
    // 2^28 blocks in all are allowed, refused past them before any decoding.
    const FormatPlugin plugin("ifjpeg.spi");
    PictureInfo info{};
    // 750 x 750 blocks: 470 scans go over 264 million, 480 over 270 million.
    EXPECT_EQ(plugin.GetPictureInfo(EndOfBandRunScans(6000, 470), info), SPI_ALL_RIGHT);
    const auto tooMany = EndOfBandRunScans(6000, 480);
    ASSERT_EQ(plugin.GetPictureInfo(tooMany, info), SPI_NO_MEMORY);
    EXPECT_EQ(plugin.Decode(tooMany).code, SPI_NO_MEMORY);
    // A small picture may have as many scans as ever.
    const auto small = EndOfBandRunScans(64, 400);
    const auto decoded = plugin.Decode(small);
    ASSERT_EQ(decoded.code, SPI_ALL_RIGHT);
    EXPECT_TRUE(SamePixels(DecodeWithLibjpeg(small), decoded.picture));
}

} // namespace

std::vector<uint8_t> SampleJpeg() {
    return WriteJpeg({.width = 40, .height = 30, .progressive = true});
}

std::vector<uint8_t> BaselineJpeg(int width, int height, int seed) {
    return WriteJpeg({.width = width, .height = height, .seed = seed});
}
